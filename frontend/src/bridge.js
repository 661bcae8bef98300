// The bridge to whichever shell holds the page. Both shells offer the same
// three operations:
//   call(method, args)  resolves with the method's JSON result, rejects with
//                       an Error whose message is the error text;
//   on(name, handler)   handler(payload) for every event of that name, in the
//                       order the program emitted them, each once; besides
//                       the program's events, "events-lost" when the shell
//                       could not deliver some of them (browser shell only);
//   openURL(url)        opens url in the user's default browser.
//
// connectBridge() gives the bridge of the shell that holds this page.

import { eventListeners } from "./queue.js";

// The native window: a WebKit script message handler carries JSON texts to
// the program, which answers by calling window.__sizemole.reply and .event.
function webkitBridge(handler) {
  const pending = new Map();
  const events = eventListeners();
  let nextId = 0;
  window.__sizemole = {
    reply(id, result, error) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (typeof error === "string" && error !== "") call.reject(new Error(error));
      else call.resolve(result);
    },
    event(name, payload) {
      events.push(name, () => payload);
    },
  };
  return {
    call(method, args = []) {
      return new Promise((resolve, reject) => {
        const id = ++nextId;
        pending.set(id, { resolve, reject });
        handler.postMessage(JSON.stringify({ id, method, args }));
      });
    },
    on(name, listener) {
      events.on(name, listener);
    },
    openURL(url) {
      handler.postMessage(JSON.stringify({ openURL: url }));
    },
  };
}

// The browser shell: method calls are POST /call/<Method> with the arguments
// as a JSON array, events one Server-Sent Events stream.
//
// The secret. Everything that acts or tells (calls, the event stream, the
// goodbye) carries it in the header field X-Sizemole-Secret; the page's own
// files need none. It comes in the fragment of the address sizemole printed
// (#token=..., which the browser never sends anywhere; a ?token=... query
// is taken too), is kept in this tab's memory and sessionStorage (a reload
// of the tab still works), and leaves the address bar at once. Never a
// cookie: a browser sends the cookies of 127.0.0.1 to every one of its
// ports, to whatever other local server it visits.
//
// The server numbers its events. When the stream drops, the page opens it
// again with the number of the last event it got, and the server first sends
// the ones missed since; where it no longer has them all it sends
// "events-lost" instead, with the newest number.
//
// The stream is read with fetch rather than EventSource, and away from the
// page's thread: 100,000 results are some 18 MB of events, which took
// EventSource about 0.9 s of the page's thread to take apart, and decoding
// and splitting them here still some 0.4 s. A worker running this
// same module does it (`readEvents` below) and hands the page the events of
// each network read at once; where no worker can start, the page reads the
// stream itself. The reading follows EventSource: fields "event", "data",
// "id" and "retry", comments ignored, and a new connection after a drop,
// which sends the last "id" back as Last-Event-ID.
//
// eventStream calls deliver([[name, data, id], ...]) with the events of each
// read, `id` the last event number seen (empty before the first); it
// resolves once the stream is open, or once it has given up on opening it.
function eventStream(deliver, secret) {
  let lastId = "";
  let retryMs = 1000;
  let opened;
  const ready = new Promise((resolve) => (opened = resolve));

  // One event: its lines, without the blank line that ended it.
  function take(frame, out) {
    let name = "message";
    let data = null;
    for (const line of frame.split("\n")) {
      if (line === "" || line[0] === ":") continue;
      const colon = line.indexOf(":");
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? "" : line.slice(colon + 1);
      if (value[0] === " ") value = value.slice(1);
      if (field === "event") name = value;
      else if (field === "data") data = data === null ? value : `${data}\n${value}`;
      else if (field === "id" && !value.includes("\0")) lastId = value;
      else if (field === "retry" && /^\d+$/.test(value)) retryMs = Number(value);
    }
    if (data !== null) out.push([name, data, lastId]);
  }

  // Reads one connection to its end: false when the answer is no event
  // stream (as EventSource, no new attempt then), true when it ended later.
  async function readOnce() {
    const headers = { Accept: "text/event-stream", [SECRET_FIELD]: secret };
    if (lastId !== "") headers["Last-Event-ID"] = lastId;
    const response = await fetch("/events", { headers, credentials: "omit", cache: "no-store" });
    if (!response.ok || !response.headers.get("Content-Type")?.startsWith("text/event-stream")) return false;
    opened();
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return true;
      // The server ends its lines with LF alone; an event ends at a blank line.
      const from = Math.max(0, buffer.length - 1);
      buffer += decoder.decode(value, { stream: true });
      const events = [];
      let start = 0;
      let end = buffer.indexOf("\n\n", from);
      while (end >= 0) {
        take(buffer.slice(start, end), events);
        start = end + 2;
        end = buffer.indexOf("\n\n", start);
      }
      if (start > 0) buffer = buffer.slice(start);
      if (events.length > 0) deliver(events);
    }
  }

  (async () => {
    for (;;) {
      let again;
      try {
        again = await readOnce();
      } catch {
        // The connection failed or dropped. Calls waiting for the stream go
        // out now and fail or not on their own.
        again = true;
        opened();
      }
      if (!again) break;
      await new Promise((resolve) => setTimeout(resolve, retryMs));
    }
    opened();
  })();
  return ready;
}

// The worker's side: waits for the secret, which the page sends by message
// (never in the worker's address), then reads the stream and posts {events}
// for each read and {ready} once it is open (or given up on).
export function readEvents() {
  addEventListener("message", function start({ data }) {
    if (typeof data?.secret !== "string") return;
    removeEventListener("message", start);
    eventStream((events) => postMessage({ events }), data.secret).then(() => postMessage({ ready: true }));
  });
}

// The page's side: the stream read by a worker, or here where none starts.
function pageEventStream(deliver, secret) {
  return new Promise((resolve) => {
    let worker;
    let readHere = () => {
      readHere = () => {};
      worker?.terminate();
      eventStream(deliver, secret).then(resolve);
    };
    try {
      // The joined script module the page loaded (scripts/join_page.py),
      // which in a worker starts only readEvents.
      worker = new Worker(import.meta.url, { type: "module", name: "sizemole events" });
      worker.postMessage({ secret });
    } catch {
      readHere();
      return;
    }
    let started = false;
    worker.addEventListener("message", ({ data }) => {
      started = true;
      if (data.events) deliver(data.events);
      else if (data.ready) resolve();
    });
    worker.addEventListener("error", () => {
      if (!started) readHere();
    });
  });
}

const SECRET_FIELD = "X-Sizemole-Secret";
const SECRET_KEY = "sizemole-secret";

// The secret from the page's address, else the one this tab kept; the
// address loses it. "" when there is none.
function takeSecret() {
  const url = new URL(location.href);
  const fragment = new URLSearchParams(url.hash.slice(1));
  const secret = fragment.get("token") ?? url.searchParams.get("token");
  if (secret !== null) {
    fragment.delete("token");
    url.searchParams.delete("token");
    url.hash = fragment.toString();
    history.replaceState(history.state, "", url.href.endsWith("#") ? url.href.slice(0, -1) : url.href);
  }
  try {
    if (secret) sessionStorage.setItem(SECRET_KEY, secret);
    return secret || (sessionStorage.getItem(SECRET_KEY) ?? "");
  } catch {
    // No storage for this page: the secret lives as long as the page.
    return secret ?? "";
  }
}

const NO_SECRET = "this page was opened without its key: open the address that sizemole printed";

function httpBridge() {
  const events = eventListeners();
  const secret = takeSecret();
  // The number of the last event passed on: one at or below it has been
  // passed on already and is not passed on again.
  let lastId = 0;
  function isNew(name, idText) {
    const id = Number(idText);
    if (idText === "" || !Number.isSafeInteger(id)) return true;
    if (name === "events-lost") {
      lastId = id;
      return true;
    }
    if (id <= lastId) return false;
    lastId = id;
    return true;
  }
  // Calls wait until the stream is open: an event emitted before it opens is
  // lost, and a search's first events may follow its Start at once. A stream
  // that cannot open lets the calls go out and fail on their own.
  const streamReady =
    secret === ""
      ? Promise.resolve()
      : pageEventStream((list) => {
          for (const [name, data, idText] of list) {
            if (isNew(name, idText)) events.push(name, () => JSON.parse(data));
          }
        }, secret);
  // The server of the Windows build ends when its page is gone. A beacon
  // cannot carry the secret's field; a fetch kept alive past the page can.
  window.addEventListener("pagehide", () => {
    if (secret === "") return;
    const bye = { method: "POST", keepalive: true, credentials: "omit", headers: { [SECRET_FIELD]: secret } };
    fetch("/bye", bye).catch(() => {});
  });
  return {
    async call(method, args = []) {
      if (secret === "") throw new Error(NO_SECRET);
      await streamReady;
      let response;
      try {
        response = await fetch(`/call/${encodeURIComponent(method)}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", [SECRET_FIELD]: secret },
          credentials: "omit",
          body: JSON.stringify(args),
        });
      } catch {
        throw new Error("sizemole does not answer");
      }
      if (response.status === 403) throw new Error("sizemole refused this page's key: open the address that sizemole printed");
      let reply = null;
      try {
        reply = await response.json();
      } catch {
        // Not JSON: reported by its status below.
      }
      if (typeof reply?.error === "string" && reply.error !== "") throw new Error(reply.error);
      if (!response.ok || reply === null) throw new Error(`sizemole answered HTTP ${response.status}`);
      return reply.result ?? null;
    },
    on(name, listener) {
      events.on(name, listener);
    },
    openURL(url) {
      window.open(url, "_blank", "noopener");
    },
  };
}

export function connectBridge() {
  const webkitHandler = window.webkit?.messageHandlers?.sizemole;
  return webkitHandler ? webkitBridge(webkitHandler) : httpBridge();
}

// Joined by scripts/join_page.py from frontend/src; edit the modules there.

// --- queue.js

// The page's work queue, and event listeners that run from it.

// The page's work queue: events and the removal of old rows run from it in
// order, in slices of some 50 milliseconds. A burst of result batches
// (100,000 results are 500 events, often hundreds in one network read) or
// a list of 100,000 rows to remove then never makes one long task, and the
// page is painted between the slices. Every frame drawn while a long list
// fills costs the list's layout and layers again, so the slices are no
// shorter than the page needs to stay responsive.
function workQueue() {
  const SLICE_MS = 50;
  const jobs = [];
  let head = 0;
  let scheduled = false;
  const wakeup = new MessageChannel();

  function drain() {
    scheduled = false;
    const end = performance.now() + SLICE_MS;
    while (head < jobs.length) {
      const job = jobs[head];
      jobs[head++] = undefined;
      job();
      if (performance.now() >= end) break;
    }
    if (head < jobs.length) {
      schedule();
    } else {
      jobs.length = 0;
      head = 0;
    }
  }

  function schedule() {
    if (scheduled) return;
    scheduled = true;
    wakeup.port2.postMessage(null);
  }
  wakeup.port1.onmessage = drain;

  return {
    push(job) {
      jobs.push(job);
      schedule();
    },
  };
}

export const work = workQueue();

// Event listeners by name. An event goes through the work queue and its
// payload is read (parsed) only when its turn comes.
export function eventListeners() {
  const listeners = new Map();
  return {
    // Whether `name` had no listener before.
    on(name, handler) {
      const first = !listeners.has(name);
      if (first) listeners.set(name, []);
      listeners.get(name).push(handler);
      return first;
    },
    push(name, read) {
      work.push(() => {
        const handlers = listeners.get(name);
        if (!handlers) return;
        const payload = read();
        for (const handler of handlers) handler(payload);
      });
    },
  };
}

// --- bridge.js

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

// --- clipboard.js

// Putting a text on the clipboard: the clipboard API where the page may use
// it, else the older copy command on a hidden field. Resolves with whether
// it worked.
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Refused (not allowed here, or no clipboard API): the copy command.
  }
  const field = document.createElement("textarea");
  field.className = "copy-field";
  field.value = text;
  field.readOnly = true;
  field.setAttribute("aria-hidden", "true");
  const focused = document.activeElement;
  document.body.append(field);
  field.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  }
  field.remove();
  if (focused instanceof HTMLElement) focused.focus({ preventScroll: true });
  return copied;
}

// --- export.js

// The "Export" control: the results of the page's last search as the
// command line writes them (CSV, JSON, HTML report), rendered by the
// program. In the window the desktop's save dialog asks where to write
// them; in a browser they come as a download.

const FORMATS = [
  ["csv", "CSV"],
  ["json", "JSON"],
  ["html", "HTML"],
];

// `button` opens the menu `menu`; search() gives the id of the search to
// export (null: none); saveDialog() whether the shell has a save dialog;
// say(text) tells the user how it went.
export function exportControl({ button, menu, bridge, search, saveDialog, say }) {
  const items = FORMATS.map(([format, label]) => {
    const item = document.createElement("button");
    item.type = "button";
    item.setAttribute("role", "menuitem");
    item.tabIndex = -1;
    item.dataset.format = format;
    item.textContent = label;
    item.addEventListener("click", () => {
      close(true);
      run(format);
    });
    return item;
  });
  menu.replaceChildren(...items);

  function open() {
    menu.hidden = false;
    button.setAttribute("aria-expanded", "true");
    items[0].focus();
  }

  function close(refocus) {
    if (menu.hidden) return;
    menu.hidden = true;
    button.setAttribute("aria-expanded", "false");
    if (refocus) button.focus();
  }

  async function run(format) {
    const id = search();
    if (id === null) return;
    say("");
    try {
      if (saveDialog()) {
        const path = await bridge.call("SaveExport", [id, format]);
        if (typeof path === "string" && path !== "") say(`Saved: ${path}`);
        return;
      }
      const file = await bridge.call("Export", [id, format]);
      download(file);
      say(`Exported: ${file.fileName}`);
    } catch (error) {
      say(`Could not export: ${error.message}`);
    }
  }

  // The file's bytes (Base64 in the reply) as a download of its name.
  function download({ fileName, mediaType, data }) {
    const text = atob(data);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    const url = URL.createObjectURL(new Blob([bytes], { type: mediaType }));
    const link = document.createElement("a");
    link.href = url;
    link.download = fileName;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    // The download has taken the bytes once the click's task is over.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }

  button.addEventListener("click", () => (menu.hidden ? open() : close(true)));
  button.addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown" && menu.hidden && !button.disabled) {
      event.preventDefault();
      open();
    }
  });
  menu.addEventListener("keydown", (event) => {
    const at = items.indexOf(document.activeElement);
    let to = null;
    if (event.key === "ArrowDown") to = (at + 1) % items.length;
    else if (event.key === "ArrowUp") to = (at - 1 + items.length) % items.length;
    else if (event.key === "Home") to = 0;
    else if (event.key === "End") to = items.length - 1;
    else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close(true);
      return;
    } else if (event.key === "Tab") {
      close(false);
      return;
    }
    if (to === null) return;
    event.preventDefault();
    items[to].focus();
  });
  // A press anywhere else closes the menu.
  document.addEventListener("mousedown", (event) => {
    if (!menu.contains(event.target) && event.target !== button) close(false);
  });

  return {
    // Whether there is something to export.
    enable(on) {
      button.disabled = !on;
      if (!on) close(false);
    },
  };
}

// --- format.js

// Text forms: sizes, counts and paths as the page shows them.

const SIZE_UNITS = ["KB", "MB", "GB", "TB"];

// The page's size text: "n B" below 1024, else one decimal of KB to TB (no
// PB), rounded from the exact value with ties going up, in integer
// arithmetic throughout.
export function sizeLabel(n) {
  if (!(n >= 1024)) return `${n} B`;
  let unit = 0;
  let divisor = 1024;
  while (unit < SIZE_UNITS.length - 1 && n >= divisor * 1024) {
    divisor *= 1024;
    unit++;
  }
  // tenths = floor((20n + divisor) / (2 divisor)): exact in doubles while
  // 20n + divisor stays an integer below 2^53 (sizes below 400 TB).
  const scaled = n * 20 + divisor;
  if (Number.isSafeInteger(scaled)) {
    const tenths = Math.floor(scaled / (divisor * 2));
    return `${Math.floor(tenths / 10)}.${tenths % 10} ${SIZE_UNITS[unit]}`;
  }
  const big = BigInt(Math.trunc(n));
  const bigDivisor = BigInt(divisor);
  const tenths = (big * 20n + bigDivisor) / (bigDivisor * 2n);
  return `${tenths / 10n}.${tenths % 10n} ${SIZE_UNITS[unit]}`;
}

export const countFormat = new Intl.NumberFormat();

// A result's path as the page shows it and names it to the program: the
// escaped form where the program sent one (control and format characters,
// bytes that are not UTF-8 and stray backslashes as visible escapes), else
// the path itself.
export function shownPath(result) {
  return typeof result.escaped === "string" ? result.escaped : String(result.path);
}

// The separators of a shown path: [start, length] of each, in order.
// `separator` is the platform's ("/" or "\\"), null when unknown (then both
// count, as on Windows). Where the separator is "\\" and the path is in its
// escaped form, every backslash starts an escape and a separator is the
// escape "\\\\"; where it is "/", a backslash is never a separator.
function separators(text, separator, escaped) {
  const found = [];
  const backslash = separator !== "/";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "/") {
      found.push([i, 1]);
    } else if (c === "\\" && backslash) {
      if (!escaped) {
        found.push([i, 1]);
      } else {
        if (text[i + 1] === "\\") found.push([i, 2]);
        i++;
      }
    }
  }
  return found;
}

// Splits a shown path into the folder it is in and its last element: the
// folder keeps its separator where it is a root ("/", "C:\\"). A path that
// ends in a separator (a root) is all name.
export function splitPath(text, separator, escaped = false) {
  if (separator === "/") {
    // The usual case, without listing every separator.
    const at = text.lastIndexOf("/");
    if (at < 0 || at === text.length - 1) return { folder: "", name: text };
    return { folder: text.slice(0, text.indexOf("/") < at ? at : at + 1), name: text.slice(at + 1) };
  }
  const seps = separators(text, separator, escaped);
  const last = seps.at(-1);
  if (!last) return { folder: "", name: text };
  const [at, length] = last;
  if (at + length === text.length) return { folder: "", name: text };
  const folder = seps.length > 1 ? text.slice(0, at) : text.slice(0, at + length);
  return { folder, name: text.slice(at + length) };
}

// Where a folder's text is cut in two for showing it shortened in the
// middle: the start of the separator nearest to three fifths of the way,
// so the end, which tells folders of the same name apart, stays in sight.
// 0 when it has no separator past its start.
export function folderCut(folder, separator, escaped = false) {
  const target = folder.length * 0.6;
  if (separator === "/") {
    const before = folder.lastIndexOf("/", Math.floor(target));
    const after = folder.indexOf("/", Math.ceil(target));
    const candidates = [before, after].filter((at) => at > 0);
    if (candidates.length === 0) return 0;
    return candidates.reduce((best, at) => (Math.abs(at - target) < Math.abs(best - target) ? at : best));
  }
  let best = 0;
  for (const [at] of separators(folder, separator, escaped)) {
    if (at > 0 && (best === 0 || Math.abs(at - target) < Math.abs(best - target))) best = at;
  }
  return best;
}

// Letters of right-to-left scripts: a text with one needs each path element
// isolated, or the elements around it would be shown in another order.
export const rightToLeft = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;

// --- list.js

// The results list: a listbox of result rows. It holds the rows of one
// search in blocks of one batch each (a preview is one block of its own),
// keeps one row current, the only one reachable with Tab (roving tabindex),
// and moves it with the keyboard.
//
// actions: reveal(row), open(row), copy(row), each called with the row the
// user acted on; a row's full path (as shown) is its title.
//
// Until multiSelect(true), the current row is the selected one
// (aria-selected follows it); after, rows are selected apart from it (see
// selection.js) and the list says it takes several.
//
// A long list is placed before it is built: the first EAGER_BLOCKS blocks of
// a search (5,000 rows, so a list of that many or fewer is whole when the
// search ends) get their rows at once, later ones only their results, with the
// class "unbuilt" (the style sheet gives such a block the height of its
// rows). A block gets its rows when it comes near the list's view, when
// anything here walks through it (the keyboard, the selection), or in the
// page's idle time once the search has ended, so every row is soon in the
// document (for finding in the page) without holding up what comes after
// the results: "Done in" and the summary show as soon as the list is placed.


const EAGER_BLOCKS = 25;
const IDLE_SLICE_MS = 20;

// Runs fn when the page is idle, within a second at the latest.
const whenIdle =
  typeof requestIdleCallback === "function" ? (fn) => requestIdleCallback(fn, { timeout: 1000 }) : (fn) => setTimeout(fn, 1);

export function resultsList(list, actions) {
  let current = null; // the current row, or null
  let pointed = null; // the row under the pointer, or null
  let largest = 0; // the size a full bar stands for
  let preview = null; // the block of preview rows, while one is shown
  let multi = false; // selection is apart from the current row
  let builtBlocks = 0; // blocks of the search shown that got their rows when added
  const unbuilt = new Map(); // block -> [results, largest, makeRow], in list order
  let onBuilt = () => {};
  let idleAsked = false;

  // Gives a block its rows if it has not got them yet; returns it.
  function build(block) {
    const waiting = unbuilt.get(block);
    if (!waiting) return block;
    unbuilt.delete(block);
    nearView.unobserve(block);
    const [results, top, makeRow] = waiting;
    const rows = document.createDocumentFragment();
    for (const result of results) rows.append(makeRow(result, top));
    block.append(rows);
    block.classList.remove("unbuilt");
    onBuilt(block);
    return block;
  }

  const nearView =
    typeof IntersectionObserver === "function"
      ? new IntersectionObserver(
          (entries) => {
            for (const entry of entries) if (entry.isIntersecting) build(entry.target);
          },
          { root: list, rootMargin: "100% 0px" },
        )
      : { observe: build, unobserve() {} };

  // Builds the waiting blocks, in order, once the page has nothing else to
  // do: some IDLE_SLICE_MS of blocks a turn, at least one, whatever the
  // browser's idle period (a frame's leftover would build a block or two a
  // frame, and 100,000 rows would take seconds more).
  function buildWhenIdle() {
    if (idleAsked || unbuilt.size === 0) return;
    idleAsked = true;
    whenIdle(() => {
      idleAsked = false;
      const end = performance.now() + IDLE_SLICE_MS;
      for (const block of unbuilt.keys()) {
        build(block);
        if (performance.now() >= end) break;
      }
      buildWhenIdle();
    });
  }

  function forget(block) {
    if (!unbuilt.delete(block)) return;
    nearView.unobserve(block);
  }

  function firstRow() {
    for (const block of list.children) if (!block.hidden && build(block).firstElementChild) return block.firstElementChild;
    return null;
  }

  function lastRow() {
    for (let block = list.lastElementChild; block; block = block.previousElementSibling) {
      if (!block.hidden && build(block).lastElementChild) return block.lastElementChild;
    }
    return null;
  }

  function nextRow(row) {
    if (row.nextElementSibling) return row.nextElementSibling;
    for (let block = row.parentElement.nextElementSibling; block; block = block.nextElementSibling) {
      if (build(block).firstElementChild) return block.firstElementChild;
    }
    return null;
  }

  function previousRow(row) {
    if (row.previousElementSibling) return row.previousElementSibling;
    for (let block = row.parentElement.previousElementSibling; block; block = block.previousElementSibling) {
      if (build(block).lastElementChild) return block.lastElementChild;
    }
    return null;
  }

  // Makes `row` the current one; with `focus`, moves the focus to it.
  function setCurrent(row, focus = false) {
    if (row !== current) {
      if (current) {
        current.removeAttribute("tabindex");
        if (!multi) current.removeAttribute("aria-selected");
      }
      current = row;
      if (row) {
        row.tabIndex = 0;
        if (!multi) row.setAttribute("aria-selected", "true");
      }
      placeCopy();
    }
    if (row && focus) {
      row.focus({ preventScroll: true });
      row.scrollIntoView({ block: "nearest" });
    }
  }

  const focusInside = () => list.contains(document.activeElement);

  // The "Copy path" action: one, shown on the row under the pointer, else
  // on the current row. The keyboard has Ctrl+C.
  const copyAction = document.createElement("span");
  copyAction.className = "row-copy";
  copyAction.setAttribute("aria-hidden", "true");
  copyAction.title = "Copy the full path";
  function placeCopy() {
    const row = pointed?.isConnected ? pointed : current;
    if (row) {
      if (copyAction.parentElement !== row) row.append(copyAction);
    } else {
      copyAction.remove();
    }
  }
  list.addEventListener("mouseover", (event) => {
    const row = event.target.closest(".row");
    if (row === pointed) return;
    pointed = row;
    placeCopy();
  });
  list.addEventListener("mouseleave", () => {
    pointed = null;
    placeCopy();
  });

  // Rows that fit in the list's height, for PageUp and PageDown.
  function pageRows() {
    const height = current?.offsetHeight || 1;
    return Math.max(1, Math.floor(list.clientHeight / height) - 1);
  }

  function step(from, count, move) {
    let row = from;
    for (let i = 0; i < count; i++) {
      const next = move(row);
      if (!next) break;
      row = next;
    }
    return row;
  }

  list.addEventListener("keydown", (event) => {
    const row = event.target.closest?.(".row");
    if (!row || !current) return;
    const plain = !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
    let to = null;
    switch (event.key) {
      case "ArrowDown":
        if (plain) to = nextRow(current) ?? current;
        break;
      case "ArrowUp":
        if (plain) to = previousRow(current) ?? current;
        break;
      case "Home":
        if (plain) to = firstRow();
        break;
      case "End":
        if (plain) to = lastRow();
        break;
      case "PageDown":
        if (plain) to = step(current, pageRows(), nextRow);
        break;
      case "PageUp":
        if (plain) to = step(current, pageRows(), previousRow);
        break;
      case "Enter":
        if (plain) {
          event.preventDefault();
          actions.reveal(current);
        }
        return;
      default:
        // Ctrl+C (Cmd+C): the path, unless text of the list is selected.
        if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "c") {
          if (String(getSelection()) !== "") return;
          event.preventDefault();
          actions.copy(current);
        }
        return;
    }
    if (!to) return;
    event.preventDefault();
    setCurrent(to, true);
  });

  // A press on a row makes it current (a touch too); a double press selects
  // no text, as it reveals the entry.
  list.addEventListener("mousedown", (event) => {
    const row = event.target.closest(".row");
    if (!row) return;
    if (event.detail > 1) event.preventDefault();
    setCurrent(row);
  });

  // A click on a directory's name opens it; on the copy action, copies the
  // path; a double-click anywhere on a row reveals the entry. The second
  // click of a double-click does nothing more.
  list.addEventListener("click", (event) => {
    const row = event.target.closest(".row");
    if (!row || event.detail > 1) return;
    if (event.target.closest(".row-copy")) {
      actions.copy(row);
    } else if (event.target.closest(".row-name") && row.classList.contains("dir")) {
      actions.open(row);
    }
  });
  list.addEventListener("dblclick", (event) => {
    const row = event.target.closest(".row");
    if (!row || event.target.closest(".row-copy, .row-check")) return;
    actions.reveal(row);
  });

  function dropPreview() {
    if (!preview) return;
    preview.remove();
    preview = null;
    list.classList.remove("preview");
  }

  // After the rows changed under it, the current row is the one of the same
  // path if there is one, else the first; the focus follows where it was in
  // the list.
  function keepCurrent(path, hadFocus) {
    let row = null;
    for (const block of path === null ? [] : list.children) {
      if (block.hidden) continue;
      for (const candidate of build(block).children) {
        if (candidate.title === path) row = candidate;
      }
      if (row) break;
    }
    current = null;
    setCurrent(row ?? firstRow(), hadFocus);
    if (hadFocus && !current) list.focus();
  }

  return {
    // Empties the list at once to the eye: the rows leave the document a
    // few blocks at a time from the work queue, ahead of any later event.
    clear() {
      const hadFocus = focusInside();
      dropPreview();
      const blocks = [...list.children];
      for (const block of blocks) {
        block.hidden = true;
        forget(block);
      }
      builtBlocks = 0;
      for (let i = 0; i < blocks.length; i += 25) {
        const some = blocks.slice(i, i + 25);
        work.push(() => {
          for (const block of some) block.remove();
        });
      }
      current = null;
      largest = 0;
      placeCopy();
      this.multiSelect(false);
      if (hadFocus) list.focus();
    },

    // Selection apart from the current row (on), or following it (off).
    multiSelect(on) {
      if (on === multi) return;
      multi = on;
      list.classList.toggle("selectable", on);
      if (on) {
        list.setAttribute("aria-multiselectable", "true");
        current?.removeAttribute("aria-selected");
      } else {
        list.removeAttribute("aria-multiselectable");
        current?.setAttribute("aria-selected", "true");
      }
    },

    // The rows shown, in order (every block gets its rows).
    *rows() {
      for (const block of list.children) {
        if (!block.hidden) yield* build(block).children;
      }
    },

    // Calls fn(block) for every block that gets its rows after it was added.
    onBuilt(fn) {
      onBuilt = fn;
    },

    nextRow,
    previousRow,

    // Makes `row` current and gives it the focus.
    moveTo(row) {
      setCurrent(row, true);
    },

    // Shows a search's biggest results so far in place of the last ones.
    showPreview(results, makeRow) {
      const hadFocus = focusInside();
      const path = current?.title ?? null;
      const block = document.createElement("div");
      const top = results.length > 0 ? results[0].size : 0;
      for (const result of results) block.append(makeRow(result, top));
      if (preview) preview.replaceWith(block);
      else list.append(block);
      preview = block;
      list.classList.add("preview");
      keepCurrent(path, hadFocus);
    },

    // Appends one batch of a search's results, built off-screen and put in
    // in one step; the first batch takes the place of a preview. Its rows
    // stay together in a plain block of their own, which the style sheet
    // lets the browser skip while it is out of sight: adding a batch to a
    // list of 100,000 rows then costs the layout of that batch, not of every
    // row.
    append(results, makeRow) {
      const replacing = preview !== null;
      const hadFocus = replacing && focusInside();
      const path = replacing ? current?.title ?? null : null;
      if (replacing) {
        dropPreview();
        current = null;
        largest = 0;
      }
      if (largest === 0 && results.length > 0) largest = results[0].size;
      const block = document.createElement("div");
      if (builtBlocks < EAGER_BLOCKS) {
        builtBlocks++;
        for (const result of results) block.append(makeRow(result, largest));
        list.append(block);
      } else {
        block.className = "unbuilt";
        unbuilt.set(block, [results, largest, makeRow]);
        list.append(block);
        nearView.observe(block);
      }
      if (replacing) keepCurrent(path, hadFocus);
      else if (!current) setCurrent(block.firstElementChild);
    },

    // Ends a search: a preview still shown (no results came) goes, and the
    // blocks still waiting for their rows get them in the page's idle time
    // (not while results come in, which that would slow).
    ended() {
      buildWhenIdle();
      if (!preview) return;
      const hadFocus = focusInside();
      dropPreview();
      current = null;
      placeCopy();
      if (hadFocus) list.focus();
    },

    get current() {
      return current;
    },
  };
}

// --- options.js

// The "More options" panel: the command line's reporting options as fields
// of the search request, folded by default. The program's own parser judges
// each text (CheckFilter) as the user types, and its message shows beside
// the field.

// The text fields: element id, request member.
const FILTER_FIELDS = [
  ["min-size", "minSize"],
  ["ext", "ext"],
  ["newer", "newer"],
  ["older", "older"],
];
// The check boxes: element id, request member.
const FILTER_BOXES = [
  ["allocated", "allocated"],
  ["xdev", "xdev"],
];

// A text is checked once the typing pauses this long.
const CHECK_AFTER_MS = 150;

// `toggle` folds and unfolds `panel`; `bridge` reaches the program.
export function moreOptions({ toggle, panel, count, bridge }) {
  const $ = (id) => document.getElementById(id);
  const fields = FILTER_FIELDS.map(([id, member]) => {
    const input = $(id);
    const error = $(`${id}-error`);
    // The texts found good so far (the program's parser does not change
    // while the page lives); a refused text is asked about again, as its
    // refusal may have come from a call that did not reach the program.
    const good = new Set();
    return { id, member, input, error, good, pending: null, timer: 0 };
  });
  const boxes = FILTER_BOXES.map(([id, member]) => ({ member, box: $(id) }));

  function setOpen(open) {
    panel.hidden = !open;
    toggle.setAttribute("aria-expanded", String(open));
  }

  // How many options are in use, on the toggle: a folded panel hides none.
  function showCount() {
    const used = fields.filter((f) => f.input.value.trim() !== "").length + boxes.filter((b) => b.box.checked).length;
    count.textContent = used > 0 ? `(${used} in use)` : "";
  }

  function showVerdict(field, message) {
    field.error.textContent = message ?? "";
    if (message) field.input.setAttribute("aria-invalid", "true");
    else field.input.removeAttribute("aria-invalid");
  }

  // The verdict on the field's current text: null (good or empty) or the
  // program's message.
  function check(field) {
    clearTimeout(field.timer);
    const text = field.input.value;
    if (text.trim() === "" || field.good.has(text)) {
      showVerdict(field, null);
      return Promise.resolve(null);
    }
    if (field.pending?.text === text) return field.pending.verdict;
    const pending = { text };
    pending.verdict = bridge.call("CheckFilter", [field.member, text]).then(
      () => null,
      (error) => error.message,
    ).then((message) => {
      if (field.pending === pending) field.pending = null;
      if (message === null) field.good.add(text);
      // An answer for a text the field no longer holds shows nothing.
      if (field.input.value === text) showVerdict(field, message);
      return message;
    });
    field.pending = pending;
    return pending.verdict;
  }

  for (const field of fields) {
    field.input.addEventListener("input", () => {
      showCount();
      clearTimeout(field.timer);
      const text = field.input.value;
      // A known verdict shows at once; a new text waits for a pause.
      if (text.trim() === "" || field.good.has(text)) check(field);
      else field.timer = setTimeout(() => check(field), CHECK_AFTER_MS);
    });
    field.input.addEventListener("change", () => check(field));
  }
  for (const { box } of boxes) box.addEventListener("change", showCount);
  toggle.addEventListener("click", () => setOpen(panel.hidden));
  setOpen(false);
  showCount();

  return {
    inputs: fields.map((f) => f.input),

    // Checks every field: resolves with the first bad field's message, or
    // null when all are good. The panel opens on a bad field, which gets
    // the focus.
    async verify() {
      const verdicts = await Promise.all(fields.map(check));
      const bad = verdicts.findIndex((message) => message);
      if (bad < 0) return null;
      setOpen(true);
      fields[bad].input.focus();
      return verdicts[bad];
    },

    // The request's members for the options in use: an empty field or an
    // unticked box sends none.
    members() {
      const out = {};
      for (const { member, input } of fields) if (input.value.trim() !== "") out[member] = input.value;
      for (const { member, box } of boxes) if (box.checked) out[member] = true;
      return out;
    },

    // Puts an extension into the Extensions field, as if typed there.
    setExtension(ext) {
      const field = fields.find((f) => f.member === "ext");
      setOpen(true);
      field.input.value = ext;
      showCount();
      check(field);
      field.input.focus();
    },
  };
}

// --- rows.js

// Result rows: one option of the results list per result, with its name,
// size, the folder it is in and a bar for its share of the largest.


// The result each row was made for: resultOf(row). Kept on the row itself
// (a weak map of 100,000 rows costs the collector far more).
const RESULT = Symbol("result");
export function resultOf(row) {
  return row[RESULT];
}

// What the rows need to know of the shell: the path separator ("/" or "\\",
// null while unknown) and whether folders can be opened and entries shown
// in a file manager.
export function rowMaker(platform) {
  const separator = platform.separator;
  const windows = separator === "\\";
  const openHint = platform.fileManager
    ? windows
      ? "(click to open in Explorer)"
      : "(click to open in the file manager)"
    : "(cannot be opened here: no desktop session to open it in)";

  // The two shapes of a row, cloned for every result: one native clone costs
  // far less than making the row's elements one by one. In document order:
  // the bar (drawn behind the rest), name, size and folder; the style sheet
  // shows the folder between the name and the size. The
  // bar's width is an attribute of its own (the script sets no inline
  // style), a share of the row's width: a rule's width attribute, which
  // takes a percentage and costs nothing more than a plain element.
  function template(isDir) {
    const row = document.createElement("div");
    row.className = isDir ? "row dir" : "row";
    row.setAttribute("role", "option");
    const bar = document.createElement("hr");
    bar.className = "row-bar";
    bar.setAttribute("aria-hidden", "true");
    const name = document.createElement("span");
    name.className = isDir && platform.fileManager ? "row-name clickable" : "row-name";
    name.append("");
    const meta = document.createElement("span");
    meta.className = "row-meta";
    meta.append("");
    const path = document.createElement("span");
    path.className = "row-path";
    // The folder's start, which gives way first, and its end, a text of
    // its own beside it that keeps its width.
    const head = document.createElement("span");
    head.className = "row-path-head";
    head.append("");
    path.append(head, "");
    row.append(bar, name, meta, path);
    // A file's check box, drawn only while its rows can be selected (the
    // row's aria-selected tells it to assistive technology).
    if (!isDir) {
      const check = document.createElement("span");
      check.className = "row-check";
      check.setAttribute("aria-hidden", "true");
      row.append(check);
    }
    return row;
  }
  const fileRow = template(false);
  const dirRow = template(true);

  // Fills a folder's two parts; a folder with right-to-left letters gets
  // each element isolated, so that its elements keep their order.
  function fillFolder(path, folder, escaped) {
    const cut = folderCut(folder, separator, escaped);
    const parts = [folder.slice(0, cut), folder.slice(cut)];
    const head = path.firstChild;
    if (!rightToLeft.test(folder)) {
      head.firstChild.data = parts[0];
      path.lastChild.data = parts[1];
      return;
    }
    const tail = document.createElement("span");
    tail.className = "row-path-tail";
    path.lastChild.replaceWith(tail);
    [head, tail].forEach((part, i) => {
      part.replaceChildren();
      for (const piece of parts[i].split(/([\\/])/)) {
        if (piece === "") continue;
        if (piece === "/" || piece === "\\") {
          part.append(piece);
        } else {
          const isolated = document.createElement("bdi");
          isolated.textContent = piece;
          part.append(isolated);
        }
      }
    });
  }

  // One row; `largest` is the size that a full bar stands for.
  return function resultRow(result, largest) {
    const text = shownPath(result);
    const escaped = typeof result.escaped === "string";
    const isDir = result.is_dir === true;
    const row = (isDir ? dirRow : fileRow).cloneNode(true);
    row.title = text;
    const bar = row.firstChild;
    const name = bar.nextSibling;
    const meta = name.nextSibling;
    const path = meta.nextSibling;
    const share = largest > 0 ? Math.min(1, Math.max(0, result.size / largest)) : 0;
    bar.setAttribute("width", `${(share * 100).toFixed(3)}%`);
    name.title = isDir ? `${text}\n${openHint}` : text;
    const parts = splitPath(text, separator, escaped);
    // Text nodes' data: never markup.
    const size = isDir ? `${sizeLabel(result.size)} · dir contents` : sizeLabel(result.size);
    name.firstChild.data = parts.name;
    meta.firstChild.data = size;
    if (parts.folder !== "") fillFolder(path, parts.folder, escaped);
    row[RESULT] = result;
    return row;
  };
}

// --- selection.js

// Selecting file results: a check box per row (or Space on the current
// row) toggles one, Shift+click and Shift+arrows select a range from the
// row toggled last, Ctrl/Cmd+A selects every row shown. Only the file rows
// of a search that ended can be selected (the program acts only on those),
// never directories nor rows already moved to the trash.
//
// list: the results list (list.js); changed() after every change of the
// selection; remove() on the Delete key.


export function rowSelection(listElement, list, { changed, remove }) {
  let enabled = false;
  const chosen = new Set(); // selected rows
  let bytes = 0; // their sizes, as the search saw them
  let anchor = null; // where a range starts: the row toggled last
  let range = new Set(); // rows the range being extended selected

  const selectable = (row) =>
    enabled && row.isConnected && !row.classList.contains("dir") && !row.classList.contains("trashed");

  function set(row, on) {
    if (on === chosen.has(row) || (on && !selectable(row))) return;
    const size = resultOf(row)?.size ?? 0;
    if (on) {
      chosen.add(row);
      bytes += size;
    } else {
      chosen.delete(row);
      bytes -= size;
    }
    row.classList.toggle("selected", on);
    row.setAttribute("aria-selected", on ? "true" : "false");
  }

  function toggle(row) {
    if (!selectable(row)) return;
    set(row, !chosen.has(row));
    anchor = row;
    range = new Set();
    changed();
  }

  // The rows from a to b, both included, in the list's order.
  function between(a, b) {
    const forward = a === b || a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING;
    const rows = [a];
    for (let row = a; row !== b; ) {
      row = forward ? list.nextRow(row) : list.previousRow(row);
      if (!row) break;
      rows.push(row);
    }
    return rows;
  }

  // Selects the rows from the anchor to `row`; rows the same range selected
  // before and no longer covers are let go.
  function extendTo(row) {
    if (!anchor || !anchor.isConnected) anchor = list.current ?? row;
    const now = new Set(between(anchor, row));
    for (const old of range) if (!now.has(old)) set(old, false);
    const added = new Set();
    for (const r of now) {
      if (range.has(r) || !chosen.has(r)) {
        set(r, true);
        if (chosen.has(r)) added.add(r);
      }
    }
    range = added;
    changed();
  }

  function selectAll() {
    for (const row of list.rows()) set(row, true);
    anchor = null;
    range = new Set();
    changed();
  }

  // A Shift+press on a row selects no text.
  listElement.addEventListener("mousedown", (event) => {
    if (enabled && event.shiftKey && event.target.closest(".row")) event.preventDefault();
  });
  listElement.addEventListener("click", (event) => {
    const row = event.target.closest(".row");
    if (!enabled || !row || event.detail > 1) return;
    if (event.shiftKey) extendTo(row);
    else if (event.target.closest(".row-check")) toggle(row);
  });
  listElement.addEventListener("keydown", (event) => {
    const current = list.current;
    if (!enabled || !current || !event.target.closest?.(".row")) return;
    const command = (event.ctrlKey || event.metaKey) && !event.altKey;
    const plain = !event.altKey && !event.ctrlKey && !event.metaKey;
    if (event.key === " " && plain && !event.shiftKey) {
      event.preventDefault();
      toggle(current);
    } else if ((event.key === "ArrowDown" || event.key === "ArrowUp") && plain && event.shiftKey) {
      event.preventDefault();
      const to = event.key === "ArrowDown" ? list.nextRow(current) : list.previousRow(current);
      if (!to) return;
      if (!anchor || !anchor.isConnected || !chosen.has(anchor)) {
        anchor = current;
        range = new Set();
      }
      extendTo(to);
      list.moveTo(to);
    } else if (command && !event.shiftKey && event.key.toLowerCase() === "a") {
      event.preventDefault();
      selectAll();
    } else if (event.key === "Delete" && plain && !event.shiftKey) {
      event.preventDefault();
      remove();
    }
  });

  return {
    // Rows can be selected (the file results of a search that ended), or
    // no longer: the selection is emptied.
    enable(on) {
      this.clear();
      enabled = on;
      if (!on) return;
      // Every row that can be selected says it is not, a block at a time.
      for (const block of listElement.children) work.push(() => this.built(block));
    },

    // A block of rows was built, or was there when rows became selectable.
    built(block) {
      if (!enabled || !block.isConnected) return;
      for (const row of block.children) if (selectable(row)) row.setAttribute("aria-selected", "false");
    },

    clear() {
      for (const row of chosen) {
        row.classList.remove("selected");
        if (row.isConnected) row.setAttribute("aria-selected", "false");
      }
      chosen.clear();
      bytes = 0;
      anchor = null;
      range = new Set();
      changed();
    },

    // Rows that were acted on are let go; `gone` ones (moved to the trash)
    // can no longer be selected.
    release(rows, gone) {
      rows.forEach((row, i) => {
        set(row, false);
        if (gone(row, i)) row.removeAttribute("aria-selected");
        range.delete(row);
        if (anchor === row) anchor = null;
      });
      changed();
    },

    // The selected rows, in the list's order.
    rows() {
      return [...list.rows()].filter((row) => chosen.has(row));
    },

    get count() {
      return chosen.size;
    },

    get bytes() {
      return bytes;
    },
  };
}

// --- status.js

// The status bar and the note under it: what a search is doing, what the
// scan saw, and what the page has to say about a search or an action.


export const STOPPED_NOTE = "Stopped early: these are the biggest found so far, not of the whole tree";
export const DISK_NOTE = "these files take less space on disk; tick Size on disk to rank by it";

// Progress changes ten times a second; the status is a live region, so
// while a search runs it is marked busy and read out only now and then.
const ANNOUNCE_EVERY_MS = 5000;

// The counts of a search's final progress event, as the command line's
// summary gives them: "1,234 files, 56 dirs, 7.8 MB scanned" ("on disk" in
// place of "scanned" when the sizes are space on disk), the entries that
// matched the filters where "search-done" tells them, then the skipped and
// unreadable counts where they are not zero.
export function summaryText(p, done = {}) {
  const bytes = done.sizeKind === "allocated" ? "on disk" : "scanned";
  let text = `${countFormat.format(p.files)} files, ${countFormat.format(p.dirs)} dirs, ${sizeLabel(p.bytes)} ${bytes}`;
  if (typeof done.matched === "number") text += `, ${countFormat.format(done.matched)} matched`;
  if (p.skipped > 0) text += `, ${countFormat.format(p.skipped)} skipped`;
  if (p.errors > 0) text += `, ${countFormat.format(p.errors)} unreadable`;
  return text;
}

export function statusBar({ status, summary, count, note, sizeKind }) {
  const message = document.createElement("p");
  message.className = "note-message";
  const stopped = document.createElement("p");
  stopped.className = "note-stopped";
  const disk = document.createElement("p");
  disk.className = "note-disk";
  let lastAnnounced = 0;

  function show(element, text) {
    element.textContent = text;
    if (element.parentElement !== note && text !== "") note.append(element);
    else if (text === "") element.remove();
  }

  return {
    // The status text; `progress` marks a running search's counters, which
    // are read out at most every few seconds.
    set(text, { progress = false } = {}) {
      const now = performance.now();
      if (progress && now - lastAnnounced < ANNOUNCE_EVERY_MS) {
        status.setAttribute("aria-busy", "true");
      } else {
        status.removeAttribute("aria-busy");
        if (progress) lastAnnounced = now;
      }
      status.textContent = text;
    },
    // Starts a search's story afresh.
    begin(text) {
      lastAnnounced = performance.now();
      status.removeAttribute("aria-busy");
      status.textContent = text;
      summary.textContent = "";
      count.textContent = "";
      show(message, "");
      show(stopped, "");
      show(disk, "");
    },
    summary(text) {
      summary.textContent = text;
    },
    count(text) {
      count.textContent = text;
    },
    stopped(on) {
      show(stopped, on ? STOPPED_NOTE : "");
    },
    // The results' listed sizes are much larger than the space they take.
    lessOnDisk(on) {
      show(disk, on ? DISK_NOTE : "");
    },
    // Whether the sizes shown are space on disk.
    onDisk(on) {
      sizeKind.textContent = on ? "size on disk" : "";
    },
    // A message about an action (empty: none), shown until the next one or
    // the next search.
    message(text) {
      show(message, text);
    },
  };
}

// --- types.js

// The results pane's two views: the list of results ("Files") and the
// search's bytes by extension ("Types"), a table with the files, the size
// and the share of the bytes scanned of each extension, largest first.


const shareFormat = new Intl.NumberFormat(undefined, {
  style: "percent",
  minimumFractionDigits: 1,
  maximumFractionDigits: 1,
});

// `filesButton` and `typesButton` switch between `list` and `table`;
// pick(ext) is called with the extension of a row the user clicked.
export function resultViews({ filesButton, typesButton, list, table, pick }) {
  const body = table.querySelector("tbody");
  const empty = document.getElementById("types-empty");

  function show(types) {
    filesButton.setAttribute("aria-pressed", String(!types));
    typesButton.setAttribute("aria-pressed", String(types));
    list.hidden = types;
    table.parentElement.hidden = !types;
  }

  // One row: the extension (a button that picks it, where it names one),
  // the files, the size and the share with its bar.
  function typeRow(row) {
    const tr = document.createElement("tr");
    const name = document.createElement("th");
    name.scope = "row";
    const label = typeof row.label === "string" ? row.label : String(row.ext);
    if (typeof row.ext === "string" && row.ext !== "") {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "type-pick";
      button.textContent = label;
      button.title = `Search only .${row.ext} files`;
      button.addEventListener("click", () => pick(row.ext));
      name.append(button);
    } else {
      name.textContent = label;
    }
    const files = document.createElement("td");
    files.textContent = countFormat.format(row.files);
    const size = document.createElement("td");
    size.textContent = sizeLabel(row.bytes);
    const share = document.createElement("td");
    share.className = "type-share";
    // As in the result rows, the bar's width is an attribute of its own.
    const part = Math.min(1, Math.max(0, Number(row.share) || 0));
    const bar = document.createElement("hr");
    bar.className = "type-bar";
    bar.setAttribute("aria-hidden", "true");
    bar.setAttribute("width", `${(part * 100).toFixed(3)}%`);
    const track = document.createElement("span");
    track.className = "type-track";
    track.append(bar);
    const text = document.createElement("span");
    text.className = "type-percent";
    text.textContent = shareFormat.format(part);
    share.append(text, track);
    tr.append(name, files, size, share);
    return tr;
  }

  filesButton.addEventListener("click", () => show(false));
  typesButton.addEventListener("click", () => show(true));
  show(false);

  return {
    // Whether the table is the view shown.
    showingTypes() {
      return list.hidden;
    },

    // The table of a search: rows as the program sent them; null while
    // there is none (a search runs, or it ended without them).
    fill(rows, why = "") {
      body.replaceChildren(...(Array.isArray(rows) ? rows.map(typeRow) : []));
      empty.textContent = Array.isArray(rows) && rows.length > 0 ? "" : why;
    },
  };
}

// --- trash.js

// Moving selected file results to the trash: the button and the Delete
// key ask first in a dialog (Cancel has the focus; Escape cancels), then
// the program's Trash method moves what is still the file the search saw
// and says, path by path, what it did. Moved rows stay in the list, struck
// through, with "in Trash" beside their size; rows left alone show why.
// The search's figures (bars, summary) stay what the search saw.


// Paths the dialog names before "and N more".
const NAMED_PATHS = 5;

const files = (n) => `${countFormat.format(n)} ${n === 1 ? "file" : "files"}`;

// A note of the row's own beside its size: "in Trash", or why it was left
// alone.
function rowNote(row, text, className) {
  const meta = row.querySelector(".row-meta");
  meta.querySelector(".row-note")?.remove();
  const note = document.createElement("span");
  note.className = `row-note ${className}`;
  note.textContent = text;
  meta.append(note);
}

// The status text after a move: what was moved, then how many were left
// alone and why, the most frequent reason first.
export function movedText(answer, sent, place) {
  const moved = Number(answer?.moved) || 0;
  let text =
    moved > 0
      ? `Moved ${files(moved)} (${sizeLabel(Number(answer?.bytes) || 0)}) to the ${place}`
      : `Nothing was moved to the ${place}`;
  const reasons = new Map();
  const items = Array.isArray(answer?.items) ? answer.items : [];
  for (const item of items) {
    if (item?.moved === true) continue;
    const reason = typeof item?.reason === "string" && item.reason !== "" ? item.reason : "not moved";
    reasons.set(reason, (reasons.get(reason) ?? 0) + 1);
  }
  const left = sent - moved;
  if (left > 0) {
    const why = [...reasons].sort((a, b) => b[1] - a[1]).map(([reason, n]) => `${reason} (${countFormat.format(n)})`);
    text += `; ${countFormat.format(left)} left alone: ${why.join(", ")}`;
  }
  return text;
}

// bridge: the shell's bridge; selection: rowSelection; status: statusBar;
// button: the "Move to Trash" button; dialog: the <dialog> that asks.
export function trashAction({ bridge, selection, status, button, dialog }) {
  let place = "Trash"; // what the platform calls it
  let searchId = null; // the search whose rows can be moved
  let moving = false;
  const heading = dialog.querySelector(".confirm-heading");
  const named = dialog.querySelector(".confirm-paths");
  const more = dialog.querySelector(".confirm-more");
  const confirm = dialog.querySelector("#confirm");
  const cancel = dialog.querySelector(".confirm-cancel");
  let asked = []; // the rows the open dialog is about
  let returnFocus = null;

  function update() {
    button.disabled = moving || selection.count === 0;
  }

  function ask() {
    if (moving || selection.count === 0 || dialog.open) return;
    asked = selection.rows();
    returnFocus = document.activeElement;
    heading.textContent = `Move ${files(asked.length)} (${sizeLabel(selection.bytes)}) to the ${place}?`;
    named.replaceChildren(
      ...asked.slice(0, NAMED_PATHS).map((row) => {
        const item = document.createElement("li");
        item.textContent = row.title;
        return item;
      }),
    );
    const rest = asked.length - NAMED_PATHS;
    more.textContent = rest > 0 ? `and ${files(rest)} more` : "";
    dialog.showModal();
    cancel.focus();
  }

  async function move(rows) {
    const id = searchId;
    moving = true;
    update();
    status.message("");
    status.set(`Moving ${files(rows.length)} to the ${place}…`);
    const paths = rows.map((row) => row.title);
    let answer;
    try {
      answer = await bridge.call("Trash", [id, paths]);
    } catch (error) {
      moving = false;
      update();
      if (id !== searchId) return;
      status.set(`Could not move to the ${place}: ${error.message}`);
      return;
    }
    moving = false;
    // A new search replaced the rows meanwhile: only the status tells.
    if (id === searchId) {
      const items = Array.isArray(answer?.items) ? answer.items : [];
      const moved = (row, i) => items[i]?.moved === true;
      rows.forEach((row, i) => {
        if (moved(row, i)) {
          row.classList.add("trashed");
          rowNote(row, `in ${place}`, "moved");
        } else {
          const reason = items[i]?.reason;
          rowNote(row, typeof reason === "string" && reason !== "" ? reason : "not moved", "left-alone");
        }
      });
      selection.release(rows, moved);
    }
    status.set(movedText(answer, rows.length, place));
    update();
  }

  function close(confirmed) {
    if (!dialog.open) return;
    const rows = asked;
    asked = [];
    dialog.close();
    if (returnFocus?.isConnected) returnFocus.focus();
    if (confirmed) move(rows);
  }

  button.addEventListener("click", ask);
  confirm.addEventListener("click", () => close(true));
  cancel.addEventListener("click", () => close(false));
  // Escape: the dialog's own cancel, which closes it.
  dialog.addEventListener("cancel", (event) => {
    event.preventDefault();
    close(false);
  });

  return {
    ask,
    // The selection changed.
    update,
    // "Trash", or "Recycle Bin" on Windows.
    setPlace(name) {
      if (typeof name !== "string" || name === "") return;
      place = name;
      button.textContent = `Move to ${place}`;
      confirm.textContent = `Move to ${place}`;
    },
    // A search starts: nothing can be moved until its end; in directory
    // mode nothing at all.
    begin(dirSizes) {
      searchId = null;
      button.hidden = dirSizes;
      update();
    },
    // The search `id` ended with file results that can be moved.
    ended(id) {
      searchId = id;
      update();
    },
  };
}

// --- page.js

// The page: search form, live progress and preview, the results list, what
// the scan saw, the actions on a result, footer.


// Why the browse button does nothing where no folder picker can be shown.
const NO_PICKER = "Browse... (not available in a browser: type the folder's path)";
const NO_FILE_MANAGER = "no desktop session to open it in";

// The page, in the window; in the event-reading worker, only readEvents.
export function startPage() {
  const bridge = connectBridge();

  const $ = (id) => document.getElementById(id);
  const rootInput = $("root");
  const topInput = $("top");
  const goButton = $("go");
  const stopButton = $("stop");
  const browseButton = $("browse");
  const dirsBox = $("dirs");
  const workersInput = $("workers");
  const excludeInput = $("exclude");
  const skipHiddenBox = $("skip-hidden");
  const followBox = $("follow");
  const footer = $("app-footer");
  const status = statusBar({
    status: $("status"),
    summary: $("summary"),
    count: $("count"),
    note: $("note"),
    sizeKind: $("size-kind"),
  });

  let currentId = null; // the running search of this page, or null
  let shownRows = 0;
  let idCounter = 0;
  let rootEdited = false;
  let stopAsked = false; // this page asked to stop the running search
  let lastProgress = null; // the running search's latest counters
  let resultsCame = false; // the running search's results began to come
  let checking = false; // Scan waits for the options' verdicts
  let exportable = null; // the id of the last search that ended without an error
  let searchDirs = false; // the running search lists directories

  // What the shell can do; until it has said, paths split at either
  // separator and every action is tried.
  let platform = { separator: null, fileManager: true, folderPicker: true, saveDialog: false };
  let makeRow = rowMaker(platform);
  const platformKnown = bridge.call("Platform").then(
    (answer) => {
      platform = {
        separator: answer?.separator === "\\" ? "\\" : answer?.separator === "/" ? "/" : null,
        fileManager: answer?.fileManager !== false,
        folderPicker: answer?.folderPicker !== false,
        saveDialog: answer?.saveDialog === true,
      };
      makeRow = rowMaker(platform);
      trash.setPlace(answer?.trash);
      if (!platform.folderPicker) {
        browseButton.setAttribute("aria-disabled", "true");
        browseButton.title = NO_PICKER;
      }
    },
    () => {},
  );

  const list = resultsList($("results"), {
    reveal(row) {
      const path = row.title;
      if (!platform.fileManager) {
        status.message(`Cannot show ${path} in a file manager: ${NO_FILE_MANAGER}`);
        return;
      }
      act("RevealInExplorer", path, `Could not show ${path} in the file manager`);
    },
    open(row) {
      if (!row.querySelector(".row-name.clickable")) return;
      const path = row.title;
      act("OpenInExplorer", path, `Could not open ${path}`);
    },
    async copy(row) {
      const path = row.title;
      if (await copyText(path)) status.message(`Copied: ${path}`);
      else status.message(`Could not copy (the clipboard was refused); the path is ${path}`);
    },
  });

  const options = moreOptions({ toggle: $("more-toggle"), panel: $("more-options"), count: $("more-count"), bridge });
  const views = resultViews({
    filesButton: $("view-files"),
    typesButton: $("view-types"),
    list: $("results"),
    table: $("types-table"),
    pick: (ext) => options.setExtension(ext),
  });
  const exporter = exportControl({
    button: $("export"),
    menu: $("export-menu"),
    bridge,
    search: () => exportable,
    saveDialog: () => platform.saveDialog,
    say: (text) => status.message(text),
  });

  // File results of a search that ended can be selected and moved to the
  // trash.
  const selectionText = $("selection");
  const selection = rowSelection($("results"), list, {
    changed() {
      selectionText.textContent =
        selection.count > 0 ? `${countFormat.format(selection.count)} selected · ${sizeLabel(selection.bytes)}` : "";
      trash.update();
    },
    remove: () => trash.ask(),
  });
  list.onBuilt((block) => selection.built(block));
  const trash = trashAction({
    bridge,
    selection,
    status,
    button: $("trash"),
    dialog: $("confirm-trash"),
  });

  // An action on a result: its failure is said in the note.
  function act(method, path, failure) {
    status.message("");
    bridge.call(method, [path]).catch((error) => status.message(`${failure}: ${error.message}`));
  }

  function setRunning(running) {
    // A button that is disabled loses the focus: it goes where the
    // keyboard user would press next.
    const from = document.activeElement;
    goButton.disabled = running;
    stopButton.disabled = !running;
    if (running && from === goButton) stopButton.focus();
    if (!running && from === stopButton) goButton.focus();
  }

  // A number field as an integer, NaN when it holds no number.
  function readInteger(input) {
    const value = input.valueAsNumber;
    return Number.isFinite(value) ? Math.trunc(value) : NaN;
  }

  function searchRequest(id) {
    const top = readInteger(topInput);
    const workers = readInteger(workersInput);
    return {
      root: rootInput.value,
      top: top ? top : 15,
      dirSizes: dirsBox.checked,
      workers: Number.isNaN(workers) ? 0 : workers,
      skipHidden: skipHiddenBox.checked,
      follow: followBox.checked,
      exclude: excludeInput.value,
      id,
      ...options.members(),
      // With the table by type in view, it comes with "search-done" rather
      // than a call after it.
      ...(views.showingTypes() ? { extensions: true } : {}),
    };
  }

  async function scan() {
    if (currentId !== null || checking) return;
    // A text the program refuses starts nothing; its message stands beside
    // its field, and the last search's results stay.
    checking = true;
    const refused = await options.verify();
    checking = false;
    if (currentId !== null) return;
    if (refused) {
      status.set(`Error: ${refused}`);
      return;
    }
    list.clear();
    selection.enable(false);
    searchDirs = dirsBox.checked;
    trash.begin(searchDirs);
    shownRows = 0;
    stopAsked = false;
    lastProgress = null;
    resultsCame = false;
    status.begin("Scanning…");
    const id = `s${Date.now()}-${++idCounter}`;
    currentId = id;
    setRunning(true);
    const request = searchRequest(id);
    exportable = null;
    exporter.enable(false);
    views.fill(null, "Scanning…");
    status.onDisk(request.allocated === true);
    // The rows need the platform's separator.
    await platformKnown;
    try {
      await bridge.call("Start", [request]);
    } catch (error) {
      if (currentId !== id) return;
      end();
      status.set(`Error: ${error.message}`);
      views.fill(null, "");
    }
  }

  function stop() {
    if (currentId === null) return;
    stopAsked = true;
    bridge.call("Cancel", [currentId]).catch(() => {});
  }

  function end() {
    currentId = null;
    setRunning(false);
    list.ended();
  }

  async function browse() {
    if (browseButton.getAttribute("aria-disabled") === "true") return;
    status.message("");
    try {
      const chosen = await bridge.call("PickRoot", [rootInput.value]);
      if (typeof chosen === "string" && chosen !== "") {
        rootInput.value = chosen;
        rootEdited = true;
      }
    } catch (error) {
      // The field stays as it is.
      status.message(`Could not show the folder picker: ${error.message}`);
    }
  }

  function onProgress(p) {
    if (p.id !== currentId) return;
    lastProgress = p;
    status.set(
      `Scanned ${countFormat.format(p.files)} files in ${countFormat.format(p.dirs)} dirs · ` +
        `${sizeLabel(p.bytes)} · ${p.elapsed}`,
      { progress: true },
    );
  }

  // The biggest results so far, until the search's own results come.
  function onPreview(p) {
    if (p.id !== currentId || resultsCame || !Array.isArray(p.results)) return;
    list.showPreview(p.results, makeRow);
    status.count(`top ${countFormat.format(p.results.length)} so far`);
  }

  function onResults(p) {
    if (p.id !== currentId) return;
    resultsCame = true;
    list.append(p.results, makeRow);
    shownRows += p.results.length;
    status.count(`top ${countFormat.format(shownRows)}`);
  }

  function onDone(p) {
    if (p.id !== currentId) return;
    const stopped = stopAsked;
    end();
    if (!resultsCame) status.count("");
    if (p.error) {
      status.set(`Error: ${p.error}`);
      views.fill(null, "");
      return;
    }
    status.set(`Done in ${p.elapsed}`);
    if (lastProgress) status.summary(summaryText(lastProgress, p));
    status.stopped(stopped);
    status.onDisk(p.sizeKind === "allocated");
    status.lessOnDisk(p.lessOnDisk === true && p.sizeKind !== "allocated");
    exportable = p.id;
    exporter.enable(true);
    if (resultsCame && !searchDirs) {
      list.multiSelect(true);
      selection.enable(true);
      trash.ended(p.id);
    }
    showTypes(p);
  }

  // The search's bytes by extension: in its "search-done" where it asked
  // for them, else kept by the program for the asking.
  async function showTypes(p) {
    if (Array.isArray(p.extensions)) {
      views.fill(p.extensions, "No files.");
      return;
    }
    try {
      const rows = await bridge.call("Extensions", [p.id]);
      if (exportable === p.id) views.fill(rows, "No files.");
    } catch (error) {
      if (exportable === p.id) views.fill(null, `Could not total the bytes by extension: ${error.message}`);
    }
  }

  // The event stream missed events that cannot be sent again (the page was
  // away too long): the running search can no longer end correctly here, so
  // it is stopped and reported rather than left waiting.
  function onEventsLost() {
    if (currentId === null) return;
    bridge.call("Cancel", [currentId]).catch(() => {});
    end();
    status.set("Error: the page lost contact with this search; scan again");
    views.fill(null, "");
  }

  function showAbout(info) {
    const text = (value) => (typeof value === "string" ? value : "");
    const url = text(info?.url);
    footer.replaceChildren(
      `${text(info?.name)} ${text(info?.version)} · ${text(info?.copyright).replace("(c)", "©")} · `,
    );
    const link = document.createElement("a");
    link.href = url;
    link.textContent = url.replace(/^https?:\/\//, "");
    // The page stays; the shell opens the address in the default browser.
    link.addEventListener("click", (event) => {
      event.preventDefault();
      bridge.openURL(url);
    });
    footer.append(link);
  }

  bridge.on("search-progress", onProgress);
  bridge.on("search-preview", onPreview);
  bridge.on("search-results", onResults);
  bridge.on("search-done", onDone);
  bridge.on("events-lost", onEventsLost);

  goButton.addEventListener("click", scan);
  stopButton.addEventListener("click", stop);
  browseButton.addEventListener("click", browse);
  rootInput.addEventListener("input", () => (rootEdited = true));

  // Enter in a field of the form starts a scan, as a click on Scan would.
  for (const input of [rootInput, topInput, workersInput, excludeInput, ...options.inputs]) {
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !goButton.disabled) scan();
    });
  }
  // Escape anywhere stops the running search.
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || currentId === null) return;
    event.preventDefault();
    stop();
  });

  bridge.call("DefaultWorkers").then(
    (workers) => {
      if (workers > 0) workersInput.value = String(workers);
    },
    () => {},
  );
  bridge.call("About").then(showAbout, () => {});
  // Until the answer is there the field shows the page's own default.
  bridge.call("DefaultRoot").then(
    (root) => {
      if (typeof root !== "string" || root === "") return;
      rootInput.placeholder = root;
      if (!rootEdited) rootInput.value = root;
    },
    () => {},
  );
}

// --- main.js

// The search page's script, one module: in the page it runs the page; in the
// worker that the page starts from this same module to read its event
// stream, only the reader.


if (typeof document !== "undefined") startPage();
else readEvents();

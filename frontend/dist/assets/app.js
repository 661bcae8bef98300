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
// as a JSON array, events one Server-Sent Events stream. The secret travels
// in the cookie the server set when the printed URL was opened.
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
function eventStream(deliver) {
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
    const headers = { Accept: "text/event-stream" };
    if (lastId !== "") headers["Last-Event-ID"] = lastId;
    const response = await fetch("/events", { headers, credentials: "same-origin", cache: "no-store" });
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

// The worker's side: reads the stream and posts {events} for each read and
// {ready} once it is open (or given up on).
export function readEvents() {
  eventStream((events) => postMessage({ events })).then(() => postMessage({ ready: true }));
}

// The page's side: the stream read by a worker, or here where none starts.
function pageEventStream(deliver) {
  return new Promise((resolve) => {
    let worker;
    let readHere = () => {
      readHere = () => {};
      worker?.terminate();
      eventStream(deliver).then(resolve);
    };
    try {
      // The joined script module the page loaded (scripts/join_page.py),
      // which in a worker starts only readEvents.
      worker = new Worker(import.meta.url, { type: "module", name: "sizemole events" });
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

function httpBridge() {
  const events = eventListeners();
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
  const streamReady = pageEventStream((list) => {
    for (const [name, data, idText] of list) {
      if (isNew(name, idText)) events.push(name, () => JSON.parse(data));
    }
  });
  // The server of the Windows build ends when its page is gone.
  window.addEventListener("pagehide", () => navigator.sendBeacon("/bye"));
  return {
    async call(method, args = []) {
      await streamReady;
      let response;
      try {
        response = await fetch(`/call/${encodeURIComponent(method)}`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          credentials: "same-origin",
          body: JSON.stringify(args),
        });
      } catch {
        throw new Error("sizemole does not answer");
      }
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

// The last element of a path split at either separator; the whole path when
// that element is empty (a path ending in a separator, such as a drive root).
export function baseName(path) {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut === path.length - 1 ? path : path.slice(cut + 1);
}

// --- page.js

// The page: search form, live progress, result rows, footer.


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
  const statusText = $("status");
  const countText = $("count");
  const resultsList = $("results");
  const footer = $("app-footer");

  let currentId = null; // the running search of this page, or null
  let shownRows = 0;
  let idCounter = 0;
  let rootEdited = false;

  function setRunning(running) {
    goButton.disabled = running;
    stopButton.disabled = !running;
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
    };
  }

  // Empties the results list at once to the eye: the rows leave the document
  // a few batches at a time from the work queue, ahead of any later event.
  function clearResults() {
    const batches = [...resultsList.children];
    for (const batch of batches) batch.hidden = true;
    for (let i = 0; i < batches.length; i += 25) {
      const some = batches.slice(i, i + 25);
      work.push(() => {
        for (const batch of some) batch.remove();
      });
    }
  }

  async function scan() {
    if (currentId !== null) return;
    clearResults();
    shownRows = 0;
    countText.textContent = "";
    statusText.textContent = "Scanning…";
    const id = `s${Date.now()}-${++idCounter}`;
    currentId = id;
    setRunning(true);
    try {
      await bridge.call("Start", [searchRequest(id)]);
    } catch (error) {
      if (currentId !== id) return;
      currentId = null;
      setRunning(false);
      statusText.textContent = `Error: ${error.message}`;
    }
  }

  function stop() {
    if (currentId === null) return;
    bridge.call("Cancel", [currentId]).catch(() => {});
  }

  async function browse() {
    try {
      const chosen = await bridge.call("PickRoot", [rootInput.value]);
      if (typeof chosen === "string" && chosen !== "") {
        rootInput.value = chosen;
        rootEdited = true;
      }
    } catch {
      // No picker (the browser shell) or a failed one: the field stays as it is.
    }
  }

  // The two shapes of a row, cloned for every result: one native clone costs
  // far less than making the row's three elements one by one.
  function rowTemplate(isDir) {
    const row = document.createElement("div");
    row.className = isDir ? "row dir" : "row";
    const name = document.createElement("span");
    name.className = isDir ? "row-name clickable" : "row-name";
    name.append("");
    const meta = document.createElement("span");
    meta.className = "row-meta";
    meta.append("");
    row.append(name, meta);
    return row;
  }
  const fileRow = rowTemplate(false);
  const dirRow = rowTemplate(true);

  function resultRow(result) {
    const path = result.path;
    const isDir = result.is_dir === true;
    const row = (isDir ? dirRow : fileRow).cloneNode(true);
    row.title = path;
    const name = row.firstChild;
    name.title = isDir ? `${path}\n(click to open in Explorer)` : path;
    // Text nodes' data: never markup.
    name.firstChild.data = baseName(path);
    row.lastChild.firstChild.data = isDir ? `${sizeLabel(result.size)} · dir contents` : sizeLabel(result.size);
    return row;
  }

  function onProgress(p) {
    if (p.id !== currentId) return;
    statusText.textContent =
      `Scanned ${countFormat.format(p.files)} files in ${countFormat.format(p.dirs)} dirs · ` +
      `${sizeLabel(p.bytes)} · ${p.elapsed}`;
  }

  // One batch is built off-screen and enters the list in one step. Its rows
  // stay together in a plain block of their own, which the style sheet lets
  // the browser skip while it is out of sight: adding a batch to a list of
  // 100,000 rows then costs the layout of that batch, not of every row.
  function onResults(p) {
    if (p.id !== currentId) return;
    const batch = document.createElement("div");
    for (const result of p.results) batch.append(resultRow(result));
    resultsList.append(batch);
    shownRows += p.results.length;
    countText.textContent = `top ${countFormat.format(shownRows)}`;
  }

  function onDone(p) {
    if (p.id !== currentId) return;
    statusText.textContent = p.error ? `Error: ${p.error}` : `Done in ${p.elapsed}`;
    setRunning(false);
    currentId = null;
  }

  // The event stream missed events that cannot be sent again (the page was
  // away too long): the running search can no longer end correctly here, so
  // it is stopped and reported rather than left waiting.
  function onEventsLost() {
    if (currentId === null) return;
    bridge.call("Cancel", [currentId]).catch(() => {});
    statusText.textContent = "Error: the page lost contact with this search; scan again";
    setRunning(false);
    currentId = null;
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
  bridge.on("search-results", onResults);
  bridge.on("search-done", onDone);
  bridge.on("events-lost", onEventsLost);

  goButton.addEventListener("click", scan);
  stopButton.addEventListener("click", stop);
  browseButton.addEventListener("click", browse);
  rootInput.addEventListener("input", () => (rootEdited = true));

  // Enter in a field of the form starts a scan, as a click on Scan would.
  for (const input of [rootInput, topInput, workersInput, excludeInput]) {
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !goButton.disabled) scan();
    });
  }

  // A click on a directory's name opens it; a double-click anywhere on a row
  // reveals the entry. The second click of a double-click opens nothing more.
  resultsList.addEventListener("click", (event) => {
    const name = event.target.closest(".row-name.clickable");
    if (!name || event.detail > 1) return;
    bridge.call("OpenInExplorer", [name.parentElement.title]).catch(() => {});
  });
  resultsList.addEventListener("dblclick", (event) => {
    const row = event.target.closest(".row");
    if (!row) return;
    bridge.call("RevealInExplorer", [row.title]).catch(() => {});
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

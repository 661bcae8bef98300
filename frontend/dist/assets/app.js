// The search page's script: the bridge to whichever shell holds the page, and
// the page logic (search form, live progress, result rows, footer).

// ---------------------------------------------------------------------------
// Bridge. Both shells offer the same three operations:
//   call(method, args)  resolves with the method's JSON result, rejects with
//                       an Error whose message is the error text;
//   on(name, handler)   handler(payload) for every event of that name, in the
//                       order the program emitted them;
//   openURL(url)        opens url in the user's default browser.

// The native window: a WebKit script message handler carries JSON texts to
// the program, which answers by calling window.__sizemole.reply and .event.
function webkitBridge(handler) {
  const pending = new Map();
  const listeners = new Map();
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
      for (const listener of listeners.get(name) ?? []) listener(payload);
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
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(listener);
    },
    openURL(url) {
      handler.postMessage(JSON.stringify({ openURL: url }));
    },
  };
}

// The browser shell: method calls are POST /call/<Method> with the arguments
// as a JSON array, events one Server-Sent Events stream. The secret travels
// in the cookie the server set when the printed URL was opened.
function httpBridge() {
  const events = new EventSource("/events");
  // Calls wait until the stream is open: an event emitted before it opens is
  // lost, and a search's first events may follow its Start at once. A stream
  // that cannot open lets the calls go out and fail on their own.
  const streamReady = new Promise((resolve) => {
    events.addEventListener("open", resolve, { once: true });
    events.addEventListener("error", resolve, { once: true });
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
      events.addEventListener(name, (message) => listener(JSON.parse(message.data)));
    },
    openURL(url) {
      window.open(url, "_blank", "noopener");
    },
  };
}

const webkitHandler = window.webkit?.messageHandlers?.sizemole;
const bridge = webkitHandler ? webkitBridge(webkitHandler) : httpBridge();

// ---------------------------------------------------------------------------
// Text forms.

const SIZE_UNITS = ["KB", "MB", "GB", "TB"];

// The page's size text: "n B" below 1024, else one decimal of KB to TB (no
// PB), rounded from the exact value with ties going up. Integer arithmetic,
// since binary fractions would round some exact ties down.
export function sizeLabel(n) {
  if (!(n >= 1024)) return `${n} B`;
  const bytes = BigInt(Math.trunc(n));
  let unit = 0;
  let divisor = 1024n;
  while (unit < SIZE_UNITS.length - 1 && bytes >= divisor * 1024n) {
    divisor *= 1024n;
    unit++;
  }
  const tenths = (bytes * 20n + divisor) / (divisor * 2n);
  return `${tenths / 10n}.${tenths % 10n} ${SIZE_UNITS[unit]}`;
}

const countFormat = new Intl.NumberFormat();

// The last element of a path split at either separator; the whole path when
// that element is empty (a path ending in a separator, such as a drive root).
function baseName(path) {
  const last = path.split(/[\\/]/).pop();
  return last === "" ? path : last;
}

// ---------------------------------------------------------------------------
// Page.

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

async function scan() {
  if (currentId !== null) return;
  resultsList.replaceChildren();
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

function resultRow(result) {
  const row = document.createElement("div");
  row.className = result.is_dir ? "row dir" : "row";
  row.setAttribute("role", "option");
  row.title = result.path;
  const name = document.createElement("span");
  name.className = result.is_dir ? "row-name clickable" : "row-name";
  name.textContent = baseName(result.path);
  name.title = result.is_dir ? `${result.path}\n(click to open in Explorer)` : result.path;
  const meta = document.createElement("span");
  meta.className = "row-meta";
  meta.textContent = result.is_dir ? `${sizeLabel(result.size)} · dir contents` : sizeLabel(result.size);
  row.append(name, meta);
  return row;
}

function onProgress(p) {
  if (p.id !== currentId) return;
  statusText.textContent =
    `Scanned ${countFormat.format(p.files)} files in ${countFormat.format(p.dirs)} dirs · ` +
    `${sizeLabel(p.bytes)} · ${p.elapsed}`;
}

// One batch is built off-screen and enters the list in one step.
function onResults(p) {
  if (p.id !== currentId) return;
  const batch = document.createDocumentFragment();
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

// Events are handled in arrival order from one queue, drained in slices of a
// few milliseconds: a burst of result batches (100,000 results come as 500
// events, often many in one network read) then never makes one long task,
// and the list is painted while it fills.
const SLICE_MS = 8;
const pendingEvents = [];
let pendingHead = 0;
const wakeup = new MessageChannel();
let drainScheduled = false;

function drainEvents() {
  drainScheduled = false;
  const end = performance.now() + SLICE_MS;
  while (pendingHead < pendingEvents.length) {
    const [handler, payload] = pendingEvents[pendingHead];
    pendingEvents[pendingHead++] = undefined;
    handler(payload);
    if (performance.now() >= end) break;
  }
  if (pendingHead < pendingEvents.length) {
    scheduleDrain();
  } else {
    pendingEvents.length = 0;
    pendingHead = 0;
  }
}

function scheduleDrain() {
  if (drainScheduled) return;
  drainScheduled = true;
  wakeup.port2.postMessage(null);
}
wakeup.port1.onmessage = drainEvents;

function listen(name, handler) {
  bridge.on(name, (payload) => {
    pendingEvents.push([handler, payload]);
    scheduleDrain();
  });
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

listen("search-progress", onProgress);
listen("search-results", onResults);
listen("search-done", onDone);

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

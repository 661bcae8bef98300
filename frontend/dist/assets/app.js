// The search page's script: the bridge to whichever shell holds the page, and
// the page logic (search form, live progress, result rows, footer).

// ---------------------------------------------------------------------------
// Bridge. Both shells offer the same three operations:
//   call(method, args)  resolves with the method's JSON result, rejects with
//                       an Error whose message is the error text;
//   on(name, handler)   handler(payload) for every event of that name, in the
//                       order the program emitted them;
//   openURL(url)        opens url in the user's default browser.

// The page's work queue: events and the removal of old rows run from it in
// order, in slices of some 25 milliseconds. A burst of result batches
// (100,000 results are 500 events, often hundreds in one network read) or
// a list of 100,000 rows to remove then never makes one long task, and the
// page is painted between the slices.
function workQueue() {
  const SLICE_MS = 25;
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

const work = workQueue();

// Event listeners by name. An event goes through the work queue and its
// payload is read (parsed) only when its turn comes.
function eventListeners() {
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
function httpBridge() {
  const stream = new EventSource("/events");
  const events = eventListeners();
  // Calls wait until the stream is open: an event emitted before it opens is
  // lost, and a search's first events may follow its Start at once. A stream
  // that cannot open lets the calls go out and fail on their own.
  const streamReady = new Promise((resolve) => {
    stream.addEventListener("open", resolve, { once: true });
    stream.addEventListener("error", resolve, { once: true });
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
      if (!events.on(name, listener)) return;
      stream.addEventListener(name, (message) => {
        const data = message.data;
        events.push(name, () => JSON.parse(data));
      });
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

const countFormat = new Intl.NumberFormat();

// The last element of a path split at either separator; the whole path when
// that element is empty (a path ending in a separator, such as a drive root).
function baseName(path) {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut === path.length - 1 ? path : path.slice(cut + 1);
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

function resultRow(result) {
  const path = result.path;
  const row = document.createElement("div");
  row.className = result.is_dir ? "row dir" : "row";
  row.title = path;
  const name = document.createElement("span");
  name.className = result.is_dir ? "row-name clickable" : "row-name";
  name.title = result.is_dir ? `${path}\n(click to open in Explorer)` : path;
  name.textContent = baseName(path);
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

// The page: search form, live progress, result rows, footer.

import { connectBridge } from "./bridge.js";
import { baseName, countFormat, sizeLabel } from "./format.js";
import { work } from "./queue.js";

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


// The page: search form, live progress and preview, the results list, what
// the scan saw, the actions on a result, footer.

import { connectBridge } from "./bridge.js";
import { copyText } from "./clipboard.js";
import { exportControl } from "./export.js";
import { countFormat, sizeLabel } from "./format.js";
import { resultsList } from "./list.js";
import { moreOptions } from "./options.js";
import { rowMaker } from "./rows.js";
import { rowSelection } from "./selection.js";
import { statusBar, summaryText } from "./status.js";
import { resultViews } from "./types.js";
import { trashAction } from "./trash.js";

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

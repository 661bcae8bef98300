// The status bar and the note under it: what a search is doing, what the
// scan saw, and what the page has to say about a search or an action.

import { countFormat, sizeLabel } from "./format.js";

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

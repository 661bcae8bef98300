// Selecting file results: a check box per row (or Space on the current
// row) toggles one, Shift+click and Shift+arrows select a range from the
// row toggled last, Ctrl/Cmd+A selects every row shown. Only the file rows
// of a search that ended can be selected (the program acts only on those),
// never directories nor rows already moved to the trash.
//
// list: the results list (list.js); changed() after every change of the
// selection; remove() on the Delete key.

import { work } from "./queue.js";
import { resultOf } from "./rows.js";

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

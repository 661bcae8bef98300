// Moving selected file results to the trash: the button and the Delete
// key ask first in a dialog (Cancel has the focus; Escape cancels), then
// the program's Trash method moves what is still the file the search saw
// and says, path by path, what it did. Moved rows stay in the list, struck
// through, with "in Trash" beside their size; rows left alone show why.
// The search's figures (bars, summary) stay what the search saw.

import { countFormat, sizeLabel } from "./format.js";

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

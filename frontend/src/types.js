// The results pane's two views: the list of results ("Files") and the
// search's bytes by extension ("Types"), a table with the files, the size
// and the share of the bytes scanned of each extension, largest first.

import { countFormat, sizeLabel } from "./format.js";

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

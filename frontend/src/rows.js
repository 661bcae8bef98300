// Result rows: one option of the results list per result, with its name,
// size, the folder it is in and a bar for its share of the largest.

import { folderCut, rightToLeft, shownPath, sizeLabel, splitPath } from "./format.js";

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

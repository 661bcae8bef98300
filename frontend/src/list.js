// The results list: a listbox of result rows. It holds the rows of one
// search in blocks of one batch each (a preview is one block of its own),
// keeps one row current, the only one reachable with Tab (roving tabindex),
// and moves it with the keyboard.
//
// actions: reveal(row), open(row), copy(row), each called with the row the
// user acted on; a row's full path (as shown) is its title.
//
// Until multiSelect(true), the current row is the selected one
// (aria-selected follows it); after, rows are selected apart from it (see
// selection.js) and the list says it takes several.
//
// A long list is placed before it is built: the first EAGER_BLOCKS blocks of
// a search (5,000 rows, so a list of that many or fewer is whole when the
// search ends) get their rows at once, later ones only their results, with the
// class "unbuilt" (the style sheet gives such a block the height of its
// rows). A block gets its rows when it comes near the list's view, when
// anything here walks through it (the keyboard, the selection), or in the
// page's idle time once the search has ended, so every row is soon in the
// document (for finding in the page) without holding up what comes after
// the results: "Done in" and the summary show as soon as the list is placed.

import { work } from "./queue.js";

const EAGER_BLOCKS = 25;
const IDLE_SLICE_MS = 20;

// Runs fn when the page is idle, within a second at the latest.
const whenIdle =
  typeof requestIdleCallback === "function" ? (fn) => requestIdleCallback(fn, { timeout: 1000 }) : (fn) => setTimeout(fn, 1);

export function resultsList(list, actions) {
  let current = null; // the current row, or null
  let pointed = null; // the row under the pointer, or null
  let largest = 0; // the size a full bar stands for
  let preview = null; // the block of preview rows, while one is shown
  let multi = false; // selection is apart from the current row
  let builtBlocks = 0; // blocks of the search shown that got their rows when added
  const unbuilt = new Map(); // block -> [results, largest, makeRow], in list order
  let onBuilt = () => {};
  let idleAsked = false;

  // Gives a block its rows if it has not got them yet; returns it.
  function build(block) {
    const waiting = unbuilt.get(block);
    if (!waiting) return block;
    unbuilt.delete(block);
    nearView.unobserve(block);
    const [results, top, makeRow] = waiting;
    const rows = document.createDocumentFragment();
    for (const result of results) rows.append(makeRow(result, top));
    block.append(rows);
    block.classList.remove("unbuilt");
    onBuilt(block);
    return block;
  }

  const nearView =
    typeof IntersectionObserver === "function"
      ? new IntersectionObserver(
          (entries) => {
            for (const entry of entries) if (entry.isIntersecting) build(entry.target);
          },
          { root: list, rootMargin: "100% 0px" },
        )
      : { observe: build, unobserve() {} };

  // Builds the waiting blocks, in order, once the page has nothing else to
  // do: some IDLE_SLICE_MS of blocks a turn, at least one, whatever the
  // browser's idle period (a frame's leftover would build a block or two a
  // frame, and 100,000 rows would take seconds more).
  function buildWhenIdle() {
    if (idleAsked || unbuilt.size === 0) return;
    idleAsked = true;
    whenIdle(() => {
      idleAsked = false;
      const end = performance.now() + IDLE_SLICE_MS;
      for (const block of unbuilt.keys()) {
        build(block);
        if (performance.now() >= end) break;
      }
      buildWhenIdle();
    });
  }

  function forget(block) {
    if (!unbuilt.delete(block)) return;
    nearView.unobserve(block);
  }

  function firstRow() {
    for (const block of list.children) if (!block.hidden && build(block).firstElementChild) return block.firstElementChild;
    return null;
  }

  function lastRow() {
    for (let block = list.lastElementChild; block; block = block.previousElementSibling) {
      if (!block.hidden && build(block).lastElementChild) return block.lastElementChild;
    }
    return null;
  }

  function nextRow(row) {
    if (row.nextElementSibling) return row.nextElementSibling;
    for (let block = row.parentElement.nextElementSibling; block; block = block.nextElementSibling) {
      if (build(block).firstElementChild) return block.firstElementChild;
    }
    return null;
  }

  function previousRow(row) {
    if (row.previousElementSibling) return row.previousElementSibling;
    for (let block = row.parentElement.previousElementSibling; block; block = block.previousElementSibling) {
      if (build(block).lastElementChild) return block.lastElementChild;
    }
    return null;
  }

  // Makes `row` the current one; with `focus`, moves the focus to it.
  function setCurrent(row, focus = false) {
    if (row !== current) {
      if (current) {
        current.removeAttribute("tabindex");
        if (!multi) current.removeAttribute("aria-selected");
      }
      current = row;
      if (row) {
        row.tabIndex = 0;
        if (!multi) row.setAttribute("aria-selected", "true");
      }
      placeCopy();
    }
    if (row && focus) {
      row.focus({ preventScroll: true });
      row.scrollIntoView({ block: "nearest" });
    }
  }

  const focusInside = () => list.contains(document.activeElement);

  // The "Copy path" action: one, shown on the row under the pointer, else
  // on the current row. The keyboard has Ctrl+C.
  const copyAction = document.createElement("span");
  copyAction.className = "row-copy";
  copyAction.setAttribute("aria-hidden", "true");
  copyAction.title = "Copy the full path";
  function placeCopy() {
    const row = pointed?.isConnected ? pointed : current;
    if (row) {
      if (copyAction.parentElement !== row) row.append(copyAction);
    } else {
      copyAction.remove();
    }
  }
  list.addEventListener("mouseover", (event) => {
    const row = event.target.closest(".row");
    if (row === pointed) return;
    pointed = row;
    placeCopy();
  });
  list.addEventListener("mouseleave", () => {
    pointed = null;
    placeCopy();
  });

  // Rows that fit in the list's height, for PageUp and PageDown.
  function pageRows() {
    const height = current?.offsetHeight || 1;
    return Math.max(1, Math.floor(list.clientHeight / height) - 1);
  }

  function step(from, count, move) {
    let row = from;
    for (let i = 0; i < count; i++) {
      const next = move(row);
      if (!next) break;
      row = next;
    }
    return row;
  }

  list.addEventListener("keydown", (event) => {
    const row = event.target.closest?.(".row");
    if (!row || !current) return;
    const plain = !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
    let to = null;
    switch (event.key) {
      case "ArrowDown":
        if (plain) to = nextRow(current) ?? current;
        break;
      case "ArrowUp":
        if (plain) to = previousRow(current) ?? current;
        break;
      case "Home":
        if (plain) to = firstRow();
        break;
      case "End":
        if (plain) to = lastRow();
        break;
      case "PageDown":
        if (plain) to = step(current, pageRows(), nextRow);
        break;
      case "PageUp":
        if (plain) to = step(current, pageRows(), previousRow);
        break;
      case "Enter":
        if (plain) {
          event.preventDefault();
          actions.reveal(current);
        }
        return;
      default:
        // Ctrl+C (Cmd+C): the path, unless text of the list is selected.
        if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "c") {
          if (String(getSelection()) !== "") return;
          event.preventDefault();
          actions.copy(current);
        }
        return;
    }
    if (!to) return;
    event.preventDefault();
    setCurrent(to, true);
  });

  // A press on a row makes it current (a touch too); a double press selects
  // no text, as it reveals the entry.
  list.addEventListener("mousedown", (event) => {
    const row = event.target.closest(".row");
    if (!row) return;
    if (event.detail > 1) event.preventDefault();
    setCurrent(row);
  });

  // A click on a directory's name opens it; on the copy action, copies the
  // path; a double-click anywhere on a row reveals the entry. The second
  // click of a double-click does nothing more.
  list.addEventListener("click", (event) => {
    const row = event.target.closest(".row");
    if (!row || event.detail > 1) return;
    if (event.target.closest(".row-copy")) {
      actions.copy(row);
    } else if (event.target.closest(".row-name") && row.classList.contains("dir")) {
      actions.open(row);
    }
  });
  list.addEventListener("dblclick", (event) => {
    const row = event.target.closest(".row");
    if (!row || event.target.closest(".row-copy, .row-check")) return;
    actions.reveal(row);
  });

  function dropPreview() {
    if (!preview) return;
    preview.remove();
    preview = null;
    list.classList.remove("preview");
  }

  // After the rows changed under it, the current row is the one of the same
  // path if there is one, else the first; the focus follows where it was in
  // the list.
  function keepCurrent(path, hadFocus) {
    let row = null;
    for (const block of path === null ? [] : list.children) {
      if (block.hidden) continue;
      for (const candidate of build(block).children) {
        if (candidate.title === path) row = candidate;
      }
      if (row) break;
    }
    current = null;
    setCurrent(row ?? firstRow(), hadFocus);
    if (hadFocus && !current) list.focus();
  }

  return {
    // Empties the list at once to the eye: the rows leave the document a
    // few blocks at a time from the work queue, ahead of any later event.
    clear() {
      const hadFocus = focusInside();
      dropPreview();
      const blocks = [...list.children];
      for (const block of blocks) {
        block.hidden = true;
        forget(block);
      }
      builtBlocks = 0;
      for (let i = 0; i < blocks.length; i += 25) {
        const some = blocks.slice(i, i + 25);
        work.push(() => {
          for (const block of some) block.remove();
        });
      }
      current = null;
      largest = 0;
      placeCopy();
      this.multiSelect(false);
      if (hadFocus) list.focus();
    },

    // Selection apart from the current row (on), or following it (off).
    multiSelect(on) {
      if (on === multi) return;
      multi = on;
      list.classList.toggle("selectable", on);
      if (on) {
        list.setAttribute("aria-multiselectable", "true");
        current?.removeAttribute("aria-selected");
      } else {
        list.removeAttribute("aria-multiselectable");
        current?.setAttribute("aria-selected", "true");
      }
    },

    // The rows shown, in order (every block gets its rows).
    *rows() {
      for (const block of list.children) {
        if (!block.hidden) yield* build(block).children;
      }
    },

    // Calls fn(block) for every block that gets its rows after it was added.
    onBuilt(fn) {
      onBuilt = fn;
    },

    nextRow,
    previousRow,

    // Makes `row` current and gives it the focus.
    moveTo(row) {
      setCurrent(row, true);
    },

    // Shows a search's biggest results so far in place of the last ones.
    showPreview(results, makeRow) {
      const hadFocus = focusInside();
      const path = current?.title ?? null;
      const block = document.createElement("div");
      const top = results.length > 0 ? results[0].size : 0;
      for (const result of results) block.append(makeRow(result, top));
      if (preview) preview.replaceWith(block);
      else list.append(block);
      preview = block;
      list.classList.add("preview");
      keepCurrent(path, hadFocus);
    },

    // Appends one batch of a search's results, built off-screen and put in
    // in one step; the first batch takes the place of a preview. Its rows
    // stay together in a plain block of their own, which the style sheet
    // lets the browser skip while it is out of sight: adding a batch to a
    // list of 100,000 rows then costs the layout of that batch, not of every
    // row.
    append(results, makeRow) {
      const replacing = preview !== null;
      const hadFocus = replacing && focusInside();
      const path = replacing ? current?.title ?? null : null;
      if (replacing) {
        dropPreview();
        current = null;
        largest = 0;
      }
      if (largest === 0 && results.length > 0) largest = results[0].size;
      const block = document.createElement("div");
      if (builtBlocks < EAGER_BLOCKS) {
        builtBlocks++;
        for (const result of results) block.append(makeRow(result, largest));
        list.append(block);
      } else {
        block.className = "unbuilt";
        unbuilt.set(block, [results, largest, makeRow]);
        list.append(block);
        nearView.observe(block);
      }
      if (replacing) keepCurrent(path, hadFocus);
      else if (!current) setCurrent(block.firstElementChild);
    },

    // Ends a search: a preview still shown (no results came) goes, and the
    // blocks still waiting for their rows get them in the page's idle time
    // (not while results come in, which that would slow).
    ended() {
      buildWhenIdle();
      if (!preview) return;
      const hadFocus = focusInside();
      dropPreview();
      current = null;
      placeCopy();
      if (hadFocus) list.focus();
    },

    get current() {
      return current;
    },
  };
}

// The "Export" control: the results of the page's last search as the
// command line writes them (CSV, JSON, HTML report), rendered by the
// program. In the window the desktop's save dialog asks where to write
// them; in a browser they come as a download.

const FORMATS = [
  ["csv", "CSV"],
  ["json", "JSON"],
  ["html", "HTML"],
];

// `button` opens the menu `menu`; search() gives the id of the search to
// export (null: none); saveDialog() whether the shell has a save dialog;
// say(text) tells the user how it went.
export function exportControl({ button, menu, bridge, search, saveDialog, say }) {
  const items = FORMATS.map(([format, label]) => {
    const item = document.createElement("button");
    item.type = "button";
    item.setAttribute("role", "menuitem");
    item.tabIndex = -1;
    item.dataset.format = format;
    item.textContent = label;
    item.addEventListener("click", () => {
      close(true);
      run(format);
    });
    return item;
  });
  menu.replaceChildren(...items);

  function open() {
    menu.hidden = false;
    button.setAttribute("aria-expanded", "true");
    items[0].focus();
  }

  function close(refocus) {
    if (menu.hidden) return;
    menu.hidden = true;
    button.setAttribute("aria-expanded", "false");
    if (refocus) button.focus();
  }

  async function run(format) {
    const id = search();
    if (id === null) return;
    say("");
    try {
      if (saveDialog()) {
        const path = await bridge.call("SaveExport", [id, format]);
        if (typeof path === "string" && path !== "") say(`Saved: ${path}`);
        return;
      }
      const file = await bridge.call("Export", [id, format]);
      download(file);
      say(`Exported: ${file.fileName}`);
    } catch (error) {
      say(`Could not export: ${error.message}`);
    }
  }

  // The file's bytes (Base64 in the reply) as a download of its name.
  function download({ fileName, mediaType, data }) {
    const text = atob(data);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    const url = URL.createObjectURL(new Blob([bytes], { type: mediaType }));
    const link = document.createElement("a");
    link.href = url;
    link.download = fileName;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    // The download has taken the bytes once the click's task is over.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }

  button.addEventListener("click", () => (menu.hidden ? open() : close(true)));
  button.addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown" && menu.hidden && !button.disabled) {
      event.preventDefault();
      open();
    }
  });
  menu.addEventListener("keydown", (event) => {
    const at = items.indexOf(document.activeElement);
    let to = null;
    if (event.key === "ArrowDown") to = (at + 1) % items.length;
    else if (event.key === "ArrowUp") to = (at - 1 + items.length) % items.length;
    else if (event.key === "Home") to = 0;
    else if (event.key === "End") to = items.length - 1;
    else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close(true);
      return;
    } else if (event.key === "Tab") {
      close(false);
      return;
    }
    if (to === null) return;
    event.preventDefault();
    items[to].focus();
  });
  // A press anywhere else closes the menu.
  document.addEventListener("mousedown", (event) => {
    if (!menu.contains(event.target) && event.target !== button) close(false);
  });

  return {
    // Whether there is something to export.
    enable(on) {
      button.disabled = !on;
      if (!on) close(false);
    },
  };
}

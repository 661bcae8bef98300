// The "More options" panel: the command line's reporting options as fields
// of the search request, folded by default. The program's own parser judges
// each text (CheckFilter) as the user types, and its message shows beside
// the field.

// The text fields: element id, request member.
const FILTER_FIELDS = [
  ["min-size", "minSize"],
  ["ext", "ext"],
  ["newer", "newer"],
  ["older", "older"],
];
// The check boxes: element id, request member.
const FILTER_BOXES = [
  ["allocated", "allocated"],
  ["xdev", "xdev"],
];

// A text is checked once the typing pauses this long.
const CHECK_AFTER_MS = 150;

// `toggle` folds and unfolds `panel`; `bridge` reaches the program.
export function moreOptions({ toggle, panel, count, bridge }) {
  const $ = (id) => document.getElementById(id);
  const fields = FILTER_FIELDS.map(([id, member]) => {
    const input = $(id);
    const error = $(`${id}-error`);
    // The texts found good so far (the program's parser does not change
    // while the page lives); a refused text is asked about again, as its
    // refusal may have come from a call that did not reach the program.
    const good = new Set();
    return { id, member, input, error, good, pending: null, timer: 0 };
  });
  const boxes = FILTER_BOXES.map(([id, member]) => ({ member, box: $(id) }));

  function setOpen(open) {
    panel.hidden = !open;
    toggle.setAttribute("aria-expanded", String(open));
  }

  // How many options are in use, on the toggle: a folded panel hides none.
  function showCount() {
    const used = fields.filter((f) => f.input.value.trim() !== "").length + boxes.filter((b) => b.box.checked).length;
    count.textContent = used > 0 ? `(${used} in use)` : "";
  }

  function showVerdict(field, message) {
    field.error.textContent = message ?? "";
    if (message) field.input.setAttribute("aria-invalid", "true");
    else field.input.removeAttribute("aria-invalid");
  }

  // The verdict on the field's current text: null (good or empty) or the
  // program's message.
  function check(field) {
    clearTimeout(field.timer);
    const text = field.input.value;
    if (text.trim() === "" || field.good.has(text)) {
      showVerdict(field, null);
      return Promise.resolve(null);
    }
    if (field.pending?.text === text) return field.pending.verdict;
    const pending = { text };
    pending.verdict = bridge.call("CheckFilter", [field.member, text]).then(
      () => null,
      (error) => error.message,
    ).then((message) => {
      if (field.pending === pending) field.pending = null;
      if (message === null) field.good.add(text);
      // An answer for a text the field no longer holds shows nothing.
      if (field.input.value === text) showVerdict(field, message);
      return message;
    });
    field.pending = pending;
    return pending.verdict;
  }

  for (const field of fields) {
    field.input.addEventListener("input", () => {
      showCount();
      clearTimeout(field.timer);
      const text = field.input.value;
      // A known verdict shows at once; a new text waits for a pause.
      if (text.trim() === "" || field.good.has(text)) check(field);
      else field.timer = setTimeout(() => check(field), CHECK_AFTER_MS);
    });
    field.input.addEventListener("change", () => check(field));
  }
  for (const { box } of boxes) box.addEventListener("change", showCount);
  toggle.addEventListener("click", () => setOpen(panel.hidden));
  setOpen(false);
  showCount();

  return {
    inputs: fields.map((f) => f.input),

    // Checks every field: resolves with the first bad field's message, or
    // null when all are good. The panel opens on a bad field, which gets
    // the focus.
    async verify() {
      const verdicts = await Promise.all(fields.map(check));
      const bad = verdicts.findIndex((message) => message);
      if (bad < 0) return null;
      setOpen(true);
      fields[bad].input.focus();
      return verdicts[bad];
    },

    // The request's members for the options in use: an empty field or an
    // unticked box sends none.
    members() {
      const out = {};
      for (const { member, input } of fields) if (input.value.trim() !== "") out[member] = input.value;
      for (const { member, box } of boxes) if (box.checked) out[member] = true;
      return out;
    },

    // Puts an extension into the Extensions field, as if typed there.
    setExtension(ext) {
      const field = fields.find((f) => f.member === "ext");
      setOpen(true);
      field.input.value = ext;
      showCount();
      check(field);
      field.input.focus();
    },
  };
}

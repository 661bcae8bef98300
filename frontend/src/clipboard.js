// Putting a text on the clipboard: the clipboard API where the page may use
// it, else the older copy command on a hidden field. Resolves with whether
// it worked.
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Refused (not allowed here, or no clipboard API): the copy command.
  }
  const field = document.createElement("textarea");
  field.className = "copy-field";
  field.value = text;
  field.readOnly = true;
  field.setAttribute("aria-hidden", "true");
  const focused = document.activeElement;
  document.body.append(field);
  field.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  }
  field.remove();
  if (focused instanceof HTMLElement) focused.focus({ preventScroll: true });
  return copied;
}

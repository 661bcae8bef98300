// Text forms: sizes, counts and paths as the page shows them.

const SIZE_UNITS = ["KB", "MB", "GB", "TB"];

// The page's size text: "n B" below 1024, else one decimal of KB to TB (no
// PB), rounded from the exact value with ties going up, in integer
// arithmetic throughout.
export function sizeLabel(n) {
  if (!(n >= 1024)) return `${n} B`;
  let unit = 0;
  let divisor = 1024;
  while (unit < SIZE_UNITS.length - 1 && n >= divisor * 1024) {
    divisor *= 1024;
    unit++;
  }
  // tenths = floor((20n + divisor) / (2 divisor)): exact in doubles while
  // 20n + divisor stays an integer below 2^53 (sizes below 400 TB).
  const scaled = n * 20 + divisor;
  if (Number.isSafeInteger(scaled)) {
    const tenths = Math.floor(scaled / (divisor * 2));
    return `${Math.floor(tenths / 10)}.${tenths % 10} ${SIZE_UNITS[unit]}`;
  }
  const big = BigInt(Math.trunc(n));
  const bigDivisor = BigInt(divisor);
  const tenths = (big * 20n + bigDivisor) / (bigDivisor * 2n);
  return `${tenths / 10n}.${tenths % 10n} ${SIZE_UNITS[unit]}`;
}

export const countFormat = new Intl.NumberFormat();

// A result's path as the page shows it and names it to the program: the
// escaped form where the program sent one (control and format characters,
// bytes that are not UTF-8 and stray backslashes as visible escapes), else
// the path itself.
export function shownPath(result) {
  return typeof result.escaped === "string" ? result.escaped : String(result.path);
}

// The separators of a shown path: [start, length] of each, in order.
// `separator` is the platform's ("/" or "\\"), null when unknown (then both
// count, as on Windows). Where the separator is "\\" and the path is in its
// escaped form, every backslash starts an escape and a separator is the
// escape "\\\\"; where it is "/", a backslash is never a separator.
function separators(text, separator, escaped) {
  const found = [];
  const backslash = separator !== "/";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "/") {
      found.push([i, 1]);
    } else if (c === "\\" && backslash) {
      if (!escaped) {
        found.push([i, 1]);
      } else {
        if (text[i + 1] === "\\") found.push([i, 2]);
        i++;
      }
    }
  }
  return found;
}

// Splits a shown path into the folder it is in and its last element: the
// folder keeps its separator where it is a root ("/", "C:\\"). A path that
// ends in a separator (a root) is all name.
export function splitPath(text, separator, escaped = false) {
  if (separator === "/") {
    // The usual case, without listing every separator.
    const at = text.lastIndexOf("/");
    if (at < 0 || at === text.length - 1) return { folder: "", name: text };
    return { folder: text.slice(0, text.indexOf("/") < at ? at : at + 1), name: text.slice(at + 1) };
  }
  const seps = separators(text, separator, escaped);
  const last = seps.at(-1);
  if (!last) return { folder: "", name: text };
  const [at, length] = last;
  if (at + length === text.length) return { folder: "", name: text };
  const folder = seps.length > 1 ? text.slice(0, at) : text.slice(0, at + length);
  return { folder, name: text.slice(at + length) };
}

// Where a folder's text is cut in two for showing it shortened in the
// middle: the start of the separator nearest to three fifths of the way,
// so the end, which tells folders of the same name apart, stays in sight.
// 0 when it has no separator past its start.
export function folderCut(folder, separator, escaped = false) {
  const target = folder.length * 0.6;
  if (separator === "/") {
    const before = folder.lastIndexOf("/", Math.floor(target));
    const after = folder.indexOf("/", Math.ceil(target));
    const candidates = [before, after].filter((at) => at > 0);
    if (candidates.length === 0) return 0;
    return candidates.reduce((best, at) => (Math.abs(at - target) < Math.abs(best - target) ? at : best));
  }
  let best = 0;
  for (const [at] of separators(folder, separator, escaped)) {
    if (at > 0 && (best === 0 || Math.abs(at - target) < Math.abs(best - target))) best = at;
  }
  return best;
}

// Letters of right-to-left scripts: a text with one needs each path element
// isolated, or the elements around it would be shown in another order.
export const rightToLeft = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;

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

// The last element of a path split at either separator; the whole path when
// that element is empty (a path ending in a separator, such as a drive root).
export function baseName(path) {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut === path.length - 1 ? path : path.slice(cut + 1);
}

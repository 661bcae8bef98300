// The page's text forms, run in Node on the module itself.
import assert from "node:assert/strict";
import { test } from "node:test";
import { folderCut, splitPath } from "../../frontend/src/format.js";

test("splitPath: at the platform's separators only, roots kept whole", () => {
  const cases = [
    // [shown path, separator, escaped form?, folder, name]
    ["/tmp/a/b.txt", "/", false, "/tmp/a", "b.txt"],
    ["/b.txt", "/", false, "/", "b.txt"],
    ["/", "/", false, "", "/"],
    // A backslash is part of a name where the separator is "/".
    ["/x/payroll.xlsx\\readme.txt", "/", false, "/x", "payroll.xlsx\\readme.txt"],
    ["/x/payroll.xlsx\\\\readme.txt", "/", true, "/x", "payroll.xlsx\\\\readme.txt"],
    ["C:\\x\\y.txt", "\\", false, "C:\\x", "y.txt"],
    ["C:\\y.txt", "\\", false, "C:\\", "y.txt"],
    ["C:\\", "\\", false, "", "C:\\"],
    ["C:\\x/y.txt", "\\", false, "C:\\x", "y.txt"],
    ["\\\\srv\\share\\f", "\\", false, "\\\\srv\\share", "f"],
    // Escaped on Windows: a separator is the escape "\\", and the
    // backslash of any other escape is no separator.
    ["C:\\\\dir\\\\a\\u202eb", "\\", true, "C:\\\\dir", "a\\u202eb"],
    ["C:\\\\a\\x1b\\\\b", "\\", true, "C:\\\\a\\x1b", "b"],
    // Not known yet: both separators, as on Windows.
    ["/a/b\\c", null, false, "/a/b", "c"],
  ];
  for (const [text, separator, escaped, folder, name] of cases) {
    assert.deepEqual(splitPath(text, separator, escaped), { folder, name }, text);
  }
});

test("folderCut: at the separator nearest three fifths of the way", () => {
  const cases = [
    ["/home/me/projects/site/node_modules/lodash", "/", 22],
    ["/a/x/data", "/", 4],
    ["/", "/", 0],
    ["/tmp", "/", 0],
    ["C:\\\\Users\\\\me", "\\", true, 9],
  ];
  for (const [folder, separator, escaped, cut] of cases.map((c) => (c.length === 3 ? [c[0], c[1], false, c[2]] : c))) {
    assert.equal(folderCut(folder, separator, escaped), cut, folder);
  }
});

test("the quick forms for \"/\" agree with the general ones", () => {
  // Without backslashes, a path splits the same with either separator rule.
  const parts = ["", "a", "bb", "node_modules", "x y", "ü"];
  for (let seed = 1; seed < 500; seed++) {
    let n = seed;
    const pick = () => parts[(n = (n * 1103515245 + 12345) % 2147483648) % parts.length];
    const text = `/${Array.from({ length: 1 + (seed % 7) }, pick).join("/")}`;
    assert.deepEqual(splitPath(text, "/"), splitPath(text, null), text);
    assert.equal(folderCut(text, "/"), folderCut(text, null), text);
  }
});

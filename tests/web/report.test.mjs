// The command line's -html report, as Debian's Chromium shows it: names that
// look alike read apart, nothing is hidden, and a right-to-left name cannot
// reorder the separators and names around it.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { binary, launchBrowser } from "./support.mjs";

let browser;
let root;

before(async () => {
  browser = await launchBrowser();
  root = fs.mkdtempSync(path.join(os.tmpdir(), "sizemole-web-report-"));
});

after(async () => {
  await browser?.close();
  fs.rmSync(root, { recursive: true, force: true });
});

// Pairs (and a triple) of names that a careless page shows alike, and names
// whose characters would hide or forge what they are. Names are bytes: some
// are no UTF-8.
const alike = [
  ["new\nline.txt", "new line.txt"],
  ["zero\u200Bwidth.txt", "zerowidth.txt"],
  ["no\u00A0break.txt", "no break.txt"],
  [Buffer.from("bad\xff.bin", "latin1"), Buffer.from("bad\xfe.bin", "latin1"), Buffer.from("bad\xc3.bin", "latin1")],
  ["invoice\u202Efdp.exe", "invoiceexe.pdf"],
  ["payroll.xlsx\\readme.txt", "readme.txt"],
  ["esc\x1b[31mred", "esc[31mred"],
  ["next\u0085line", "nextline"],
  ["mark\u200Fed", "marked"],
  ["embed\u202Bded", "embedded"],
];

test("names that look alike read apart, and right-to-left names stay in their place", async () => {
  let size = 10_000;
  const file = (...parts) => {
    const name = Buffer.concat(parts.map((p) => (Buffer.isBuffer(p) ? p : Buffer.from(p))));
    fs.writeFileSync(Buffer.concat([Buffer.from(`${root}/`), name]), "");
    fs.truncateSync(Buffer.concat([Buffer.from(`${root}/`), name]), size--);
  };
  for (const group of alike) for (const name of group) file(name);
  // A directory whose name overrides the direction of what follows, and a
  // Hebrew directory before one of digits: unisolated, the separators around
  // them would move.
  fs.mkdirSync(path.join(root, "sub/dir\u202Egnp.exe"), { recursive: true });
  fs.writeFileSync(path.join(root, "sub/dir\u202Egnp.exe/f"), "x");
  fs.mkdirSync(path.join(root, "sub/\u05E9\u05DC\u05D5\u05DD/123"), { recursive: true });
  fs.writeFileSync(path.join(root, "sub/\u05E9\u05DC\u05D5\u05DD/123/f"), "xx");

  const html = execFileSync(binary, ["-html", "-n", "100", root], { stdio: ["ignore", "pipe", "ignore"] }).toString(
    "utf8",
  );
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.setContent(html);
  const shown = await page.$$eval("td.path a", (links) => links.map((a) => a.innerText));
  const count = alike.flat().length + 2;
  assert.equal(shown.length, count);
  assert.equal(new Set(shown).size, count, `every name reads differently: ${JSON.stringify(shown)}`);
  const name = (text) => text.slice(root.length + 1);
  for (const [what, want] of [
    ["a line feed", "new\\nline.txt"],
    ["a zero-width space", "zero\\u200bwidth.txt"],
    ["a no-break space", "no\\u00a0break.txt"],
    ["invalid bytes", "bad\\xff.bin"],
    ["a right-to-left override", "invoice\\u202efdp.exe"],
    ["a backslash in a name", "payroll.xlsx\\\\readme.txt"],
    ["an escape", "esc\\x1b[31mred"],
    ["a next line", "next\\u0085line"],
    ["a right-to-left mark", "mark\\u200fed"],
    ["an embedding", "embed\\u202bded"],
    ["an override between separators", "sub/dir\\u202egnp.exe/f"],
  ])
    assert.ok(shown.map(name).includes(want), `${what}: ${want} in ${JSON.stringify(shown.map(name))}`);

  // Left to right on the screen as in the text: "sub", the Hebrew name, "123"
  // and "f" with the separators between them.
  const boxes = await page.evaluate(() => {
    const link = [...document.querySelectorAll("td.path a")].find((a) => a.textContent.includes("\u05E9"));
    const text = link.textContent;
    const at = (needle) => text.lastIndexOf(needle);
    const points = [
      ["sub", at("/sub/") + 1],
      ["/ before the Hebrew name", at("/sub/") + 4],
      ["/ after it", at("/123/")],
      ["123", at("/123/") + 1],
      ["/ before f", at("/f")],
      ["f", at("/f") + 1],
    ];
    // The character at a text offset, found in the link's text nodes.
    const walker = document.createTreeWalker(link, NodeFilter.SHOW_TEXT);
    const nodes = [];
    for (let offset = 0, node; (node = walker.nextNode()); offset += node.data.length) nodes.push([node, offset]);
    const box = (index) => {
      const [node, start] = nodes.findLast(([, offset]) => offset <= index);
      const range = document.createRange();
      range.setStart(node, index - start);
      range.setEnd(node, index - start + 1);
      return range.getBoundingClientRect().left;
    };
    const hebrew = link.querySelector("bdi").getBoundingClientRect();
    return {
      points: points.map(([what, index]) => [what, box(index)]),
      hebrew: [hebrew.left, hebrew.right],
      isolated: link.querySelector("bdi").textContent,
    };
  });
  assert.equal(boxes.isolated, "\u05E9\u05DC\u05D5\u05DD");
  const [sub, slash1, slash2, digits, slash3, f] = boxes.points.map(([, x]) => x);
  assert.ok(sub < slash1 && slash1 < boxes.hebrew[0], JSON.stringify(boxes));
  assert.ok(boxes.hebrew[1] <= slash2 && slash2 < digits && digits < slash3 && slash3 < f, JSON.stringify(boxes));
  await context.close();
});

// The result rows in Chromium against the real program: where each result
// is, its share of the largest, names shown as they are, and the actions
// on a row (open, reveal, copy), which answer when they fail.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import path from "node:path";
import {
  captureCalls,
  installContrast,
  launchBrowser,
  makeTree,
  openPage,
  removeTree,
  startProgram,
  visibleText,
  waitForEnd,
} from "./support.mjs";

let program;
let url;
let browser;
const trees = [];

function tree(spec) {
  const root = makeTree(spec);
  trees.push(root);
  return root;
}

async function scan(page, root, { top, dirs = false } = {}) {
  await page.fill("#root", root);
  if (top !== undefined) await page.fill("#top", String(top));
  await page.setChecked("#dirs", dirs);
  await page.click("#go");
  return waitForEnd(page);
}

const withFileManager = { separator: "/", fileManager: true, folderPicker: true };

before(async () => {
  program = startProgram();
  url = await program.url;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop("SIGTERM");
  for (const root of trees) removeTree(root);
});

// What a row shows, by its parts.
function rowParts(page) {
  return page.$$eval(".row", (rows) =>
    rows.map((row) => ({
      name: row.querySelector(".row-name").textContent,
      meta: row.querySelector(".row-meta").textContent,
      folder: row.querySelector(".row-path").textContent,
      title: row.title,
    })),
  );
}

describe("where each result is", () => {
  // Results of one name in several folders, the folders long enough to be
  // shortened at 600 px.
  const deep = "projects/customer-portal/frontend/node_modules";
  const files = {
    [`${deep}/lodash/index.js`]: 90_000,
    [`${deep}/react/index.js`]: 80_000,
    [`${deep}/react-dom/index.js`]: 70_000,
    "vm/data.bin": 60_000,
    "backup/2023/data.bin": 50_000,
    "backup/2024/data.bin": 40_000,
    "top.bin": 30_000,
  };

  for (const width of [900, 600]) {
    test(`same-named results read differently at ${width} px, their folders shortened in the middle`, async () => {
      const root = tree({ files });
      const page = await openPage(browser, url, { width });
      await scan(page, root);
      const parts = await rowParts(page);
      assert.deepEqual(
        parts.map((p) => [p.name, p.folder, p.title]),
        Object.keys(files).map((rel) => [path.basename(rel), path.dirname(path.join(root, rel)), path.join(root, rel)]),
      );
      const seen = [];
      for (let i = 0; i < parts.length; i++) {
        const row = page.locator(".row").nth(i);
        const text = await visibleText(row);
        const box = await row.boundingBox();
        const pathBox = await row.locator(".row-path").boundingBox();
        assert.ok(box.height < 40, `one line: ${box.height} px`);
        assert.ok(pathBox.x + pathBox.width <= box.x + box.width, "the folder stays inside its row");
        assert.ok(text.includes(parts[i].meta), `the size is shown: ${text}`);
        seen.push(text);
      }
      assert.equal(new Set(seen).size, seen.length, `every row reads differently:\n${seen.join("\n")}`);
      // The deep folders no longer fit at 600 px: their start gives way, with
      // an ellipsis, and their end stays.
      if (width === 600) {
        const first = seen[0];
        assert.match(first, /…/, first);
        assert.ok(first.includes("/node_modules/lodash"), first);
      }
      await page.context().close();
    });
  }

  test("a root's own files show the root as their folder", async () => {
    const root = tree({ files: { "a.bin": 2000, "sub/b.bin": 1000 } });
    const page = await openPage(browser, url);
    await scan(page, root);
    assert.deepEqual(
      (await rowParts(page)).map((p) => [p.name, p.folder]),
      [
        ["a.bin", root],
        ["b.bin", path.join(root, "sub")],
      ],
    );
    await page.context().close();
  });
});

describe("names shown as they are", () => {
  // Each pair looked the same before; a name with bytes that are not UTF-8
  // cannot be made by Node's file functions, so the program shows its
  // escapes for the rest.
  const pairs = [
    ["new\nline.txt", "new line.txt"],
    ["zero\u200bwidth.txt", "zerowidth.txt"],
    ["nb\u00a0sp.txt", "nb sp.txt"],
    ["invoice\u202efdp.exe", "invoicefdp.exe"],
    ["payroll.xlsx\\readme.txt", "readme.txt"],
  ];

  test("names that look alike read differently, and a bidi name reorders nothing around it", async () => {
    const files = {};
    pairs.flat().forEach((name, i) => (files[name] = 5000 - i));
    const root = tree({ files });
    const page = await openPage(browser, url, { platform: withFileManager });
    await scan(page, root, { top: 50 });
    const shown = await page.$$eval(".row-name", (names) => names.map((name) => name.textContent));
    assert.equal(new Set(shown).size, shown.length, shown.join(" | "));
    assert.deepEqual(shown.slice(0, 2), ["new\\nline.txt", "new line.txt"]);
    assert.equal(shown[6], "invoice\\u202efdp.exe");
    assert.equal(shown[8], "payroll.xlsx\\\\readme.txt", "a backslash is part of a name here");
    // Drawn as well as stored: the bidi name's row paints its size at the
    // right and its text left to right.
    const row = page.locator(".row").nth(6);
    const nameBox = await row.locator(".row-name").boundingBox();
    const metaBox = await row.locator(".row-meta").boundingBox();
    assert.ok(nameBox.x < metaBox.x);
    const visible = await visibleText(row.locator(".row-name"));
    assert.equal(visible, "invoice\\u202efdp.exe");

    // Every action names the result by what it showed.
    const revealed = await captureCalls(page, "RevealInExplorer", { result: null });
    await row.dblclick();
    await expectEventually(() => revealed.length === 1);
    assert.deepEqual(revealed, [[path.join(root, "invoice\\u202efdp.exe")]]);
    await page.context().close();
  });
});

describe("proportion", () => {
  test("every bar is its size's share of the largest, within a pixel; text keeps 4.5:1 over it", async () => {
    const sizes = [1_000_000, 750_000, 333_333, 100_000, 12_345, 1, 0];
    const root = tree({ files: Object.fromEntries(sizes.map((size, i) => [`f${i}.bin`, size])) });
    const page = await openPage(browser, url);
    await scan(page, root);
    // A full bar is as wide as the row's content.
    const bars = await page.$$eval(".row", (rows) =>
      rows.map((row) => {
        const style = getComputedStyle(row);
        const content = row.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return [content, row.querySelector(".row-bar").getBoundingClientRect()];
      }),
    );
    assert.equal(bars.length, sizes.length);
    bars.forEach(([rowWidth, bar], i) => {
      const want = (rowWidth * sizes[i]) / sizes[0];
      assert.ok(Math.abs(bar.width - want) <= 1, `row ${i}: bar ${bar.width} px, want ${want}`);
    });
    // The bar lies behind the row's text: the name, size and folder keep
    // their contrast over a full bar, on a plain, a selected and a hovered
    // row.
    await installContrast(page);
    for (const state of ["plain", "selected", "hovered"]) {
      const index = state === "selected" ? 0 : 1;
      if (state === "plain") await page.mouse.move(0, 0);
      if (state === "hovered") await page.locator(".row").nth(0).hover();
      const ratios = await page.evaluate((index) => {
        const row = document.querySelectorAll(".row")[index];
        const bar = getComputedStyle(row.querySelector(".row-bar")).backgroundColor;
        return [".row-name", ".row-meta", ".row-path"].map((part) => [
          part,
          window.__contrast(getComputedStyle(row.querySelector(part)).color, row, [bar]),
        ]);
      }, state === "hovered" ? 0 : index);
      for (const [part, ratio] of ratios) assert.ok(ratio >= 4.5, `${state} ${part}: ${ratio.toFixed(2)}:1`);
    }
    await page.context().close();
  });

  test("each row's accessible name holds its name, size and folder", async () => {
    const root = tree({ files: { "music/song.flac": 3 * 1024 * 1024, "docs/a.pdf": 2048 } });
    const page = await openPage(browser, url);
    await scan(page, root);
    const snapshot = await page.locator("#results").ariaSnapshot();
    const names = [...snapshot.matchAll(/- option "([^"]*)"/g)].map((m) => m[1]);
    assert.equal(names.length, 2, snapshot);
    // The folder is shown in two parts (its start gives way first), which
    // are read with a pause between them.
    const whole = (name) => name.replace(/ (\/[^/ ]*)$/, "$1");
    assert.equal(whole(names[0]), `song.flac 3.0 MB ${path.join(root, "music")}`, names[0]);
    assert.equal(whole(names[1]), `a.pdf 2.0 KB ${path.join(root, "docs")}`, names[1]);
    await page.context().close();
  });
});

describe("actions that answer", () => {
  test("where no file manager can open, folders and reveals are off and say why", async () => {
    const root = tree({ files: { "d/x.bin": 4096 } });
    const page = await openPage(browser, url);
    const opened = await captureCalls(page, "OpenInExplorer");
    const revealed = await captureCalls(page, "RevealInExplorer");
    await scan(page, root, { dirs: true });
    const name = page.locator(".row-name").first();
    assert.equal(await name.getAttribute("class"), "row-name");
    assert.equal(
      await name.getAttribute("title"),
      `${path.join(root, "d")}\n(cannot be opened here: no desktop session to open it in)`,
    );
    await name.click();
    await page.locator(".row").first().dblclick();
    await page.waitForFunction(() => document.getElementById("note").textContent !== "");
    assert.equal(
      await page.textContent("#note"),
      `Cannot show ${path.join(root, "d")} in a file manager: no desktop session to open it in`,
    );
    assert.deepEqual([opened, revealed], [[], []]);
    await page.context().close();
  });

  test("a failed open, reveal or folder picker shows the program's message", async () => {
    const root = tree({ files: { "d/x.bin": 4096 } });
    // The page is told it may open things; the program, without a display,
    // refuses.
    const page = await openPage(browser, url, { platform: withFileManager });
    await scan(page, root, { dirs: true });
    const folder = path.join(root, "d");
    const refusal = "no desktop session to open it in (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    const note = () => page.textContent("#note");
    await page.locator(".row-name").first().click();
    await page.waitForFunction(() => document.getElementById("note").textContent !== "");
    assert.equal(await note(), `Could not open ${folder}: ${refusal}`);
    await page.locator(".row-meta").first().dblclick();
    await page.waitForFunction((text) => document.getElementById("note").textContent.startsWith(text), "Could not show");
    assert.equal(await note(), `Could not show ${folder} in the file manager: ${refusal}`);
    await page.click("#browse");
    await page.waitForFunction((text) => document.getElementById("note").textContent.startsWith(text), "Could not show the");
    assert.equal(await note(), "Could not show the folder picker: folder picker unavailable");
    // A new search starts with nothing to say.
    await scan(page, root);
    assert.equal(await note(), "");
    await page.context().close();
  });

  for (const [how, init] of [
    ["the clipboard API", undefined],
    [
      "the copy command where the clipboard API is refused",
      () => {
        navigator.clipboard.writeText = () => Promise.reject(new DOMException("refused", "NotAllowedError"));
      },
    ],
  ]) {
    test(`"Copy path" and Ctrl+C put the full path on the clipboard through ${how}`, async () => {
      const root = tree({ files: { "one/first.bin": 3000, "two/second.bin": 2000 } });
      const page = await openPage(browser, url, { init });
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      await scan(page, root);
      const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
      const copy = page.locator(".row").nth(1).locator(".row-copy");
      await page.locator(".row").nth(1).hover();
      assert.ok(await copy.isVisible(), "the action shows on the row under the pointer");
      await copy.click();
      await page.waitForFunction(() => document.getElementById("note").textContent.startsWith("Copied"));
      assert.equal(await clipboard(), path.join(root, "two/second.bin"));
      assert.equal(await page.textContent("#note"), `Copied: ${path.join(root, "two/second.bin")}`);
      await page.locator(".row").nth(0).click();
      await page.keyboard.press("ControlOrMeta+c");
      await expectEventually(async () => (await clipboard()) === path.join(root, "one/first.bin"));
      await page.context().close();
    });
  }
});

async function expectEventually(condition, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Selecting file results and moving them to the trash, in Chromium against
// the real program: selection by mouse and keyboard, the dialog that asks
// first, moved rows marked and the files really in the trash (the
// program's XDG_DATA_HOME is a folder of the test's own, on the trees'
// file system), and the Trash method refused for what the search did not
// list, without the secret and from a foreign page.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  captureCalls,
  launchBrowser,
  makeTree,
  openPage,
  removeTree,
  seriousViolations,
  startProgram,
  waitForEnd,
} from "./support.mjs";

let program;
let url;
let secret;
let browser;
let dataHome; // the program's XDG_DATA_HOME: its trash is dataHome/Trash
const trees = [];

function tree(spec) {
  const root = makeTree(spec);
  trees.push(root);
  return root;
}

// Files of distinct sizes, biggest first by name: "f00.bin" is the largest.
function numbered(n, unit = 1000) {
  const files = {};
  for (let i = 0; i < n; i++) files[`sub${i % 2}/f${String(i).padStart(2, "0")}.bin`] = (n - i) * unit;
  return files;
}

async function scan(page, root, { top = 100, dirs = false } = {}) {
  await page.fill("#root", root);
  await page.fill("#top", String(top));
  if (dirs) await page.check("#dirs");
  else await page.uncheck("#dirs");
  await page.click("#go");
  return waitForEnd(page);
}

const selectedTitles = (page) =>
  page.$$eval('.row[aria-selected="true"]', (rows) => rows.map((row) => row.title));
const titles = (page) => page.$$eval(".row", (rows) => rows.map((row) => row.title));
const trashed = () => {
  const files = path.join(dataHome, "Trash", "files");
  return fs.existsSync(files) ? fs.readdirSync(files).sort() : [];
};

before(async () => {
  dataHome = fs.mkdtempSync(path.join(os.tmpdir(), "sizemole-web-data-"));
  program = startProgram(undefined, { env: { XDG_DATA_HOME: dataHome } });
  url = await program.url;
  secret = new URL(url).hash.match(/token=([0-9a-f]+)/)[1];
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (program) await program.stop("SIGTERM");
  for (const root of trees) removeTree(root);
  if (dataHome) removeTree(dataHome);
});

describe("selecting file results", () => {
  test("check boxes, Shift+click, Space, Shift+arrows and Ctrl+A; the status bar counts them", async () => {
    const root = tree({ files: numbered(8) });
    const page = await openPage(browser, url);
    await scan(page, root);
    const all = await titles(page);
    assert.equal(all.length, 8);
    assert.equal(await page.getAttribute("#results", "aria-multiselectable"), "true");
    assert.equal(await page.isDisabled("#trash"), true);
    // Every row says whether it is selected.
    await page.waitForFunction(() => document.querySelectorAll('.row[aria-selected="false"]').length === 8);

    const check = (i) => page.locator(".row").nth(i).locator(".row-check");
    await check(1).click();
    assert.deepEqual(await selectedTitles(page), [all[1]]);
    assert.equal(await page.textContent("#selection"), "1 selected · 6.8 KB");
    assert.equal(await page.isDisabled("#trash"), false);
    // Shift+click: the range from the box ticked last.
    await page.locator(".row").nth(3).locator(".row-name").click({ modifiers: ["Shift"] });
    assert.deepEqual(await selectedTitles(page), all.slice(1, 4));
    assert.equal(await page.textContent("#selection"), "3 selected · 17.6 KB");
    // A click on a ticked box lets the row go.
    await check(2).click();
    assert.deepEqual(await selectedTitles(page), [all[1], all[3]]);

    // The keyboard: Space toggles the current row; Shift+arrows extend a
    // range from it and shrink it again; plain arrows only move.
    await page.locator(".row").nth(5).click();
    await page.keyboard.press("Space");
    assert.deepEqual(await selectedTitles(page), [all[1], all[3], all[5]]);
    await page.keyboard.press("Shift+ArrowDown");
    await page.keyboard.press("Shift+ArrowDown");
    assert.deepEqual(await selectedTitles(page), [all[1], all[3], all[5], all[6], all[7]]);
    await page.keyboard.press("Shift+ArrowUp");
    assert.deepEqual(await selectedTitles(page), [all[1], all[3], all[5], all[6]]);
    assert.equal(await page.evaluate(() => document.activeElement.title), all[6]);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Space");
    assert.deepEqual(await selectedTitles(page), [all[1], all[3], all[6]]);
    await page.keyboard.press("ControlOrMeta+a");
    assert.deepEqual(await selectedTitles(page), all);
    assert.equal(await page.textContent("#selection"), "8 selected · 35.2 KB");
    // The row shows it: its own background and a ticked box.
    const looks = await page.$$eval(".row", (rows) =>
      rows.slice(0, 1).map((row) => [getComputedStyle(row).backgroundColor, getComputedStyle(row.querySelector(".row-check")).display]),
    );
    assert.notEqual(looks[0][0], "rgba(0, 0, 0, 0)");
    assert.equal(looks[0][1], "block");
    assert.deepEqual(await seriousViolations(page), []);

    // A new search empties the selection.
    await scan(page, root);
    assert.deepEqual(await selectedTitles(page), []);
    assert.equal(await page.textContent("#selection"), "");
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test("directory results cannot be selected and have no trash button", async () => {
    const root = tree({ files: numbered(6) });
    const page = await openPage(browser, url);
    await scan(page, root, { dirs: true });
    assert.equal(await page.isHidden("#trash"), true);
    assert.equal(await page.getAttribute("#results", "aria-multiselectable"), null);
    assert.equal(await page.locator(".row-check").count(), 0);
    await page.locator(".row").first().click();
    await page.keyboard.press("Space");
    await page.keyboard.press("ControlOrMeta+a");
    await page.keyboard.press("Delete");
    assert.equal(await page.textContent("#selection"), "");
    assert.equal(await page.evaluate(() => document.getElementById("confirm-trash").open), false);
    // Back in file mode, the button is there again.
    await scan(page, root);
    assert.equal(await page.isVisible("#trash"), true);
    await page.context().close();
  });
});

describe("moving to the trash", () => {
  test("the dialog asks first: Cancel and Escape move nothing", async () => {
    const root = tree({ files: numbered(9) });
    const page = await openPage(browser, url);
    const calls = await captureCalls(page, "Trash");
    await scan(page, root);
    const all = await titles(page);
    await page.locator(".row").first().click();
    await page.keyboard.press("ControlOrMeta+a");
    await page.click("#trash");
    const dialog = page.locator("dialog#confirm-trash");
    assert.equal(await dialog.evaluate((d) => d.open), true);
    assert.equal(await page.textContent(".confirm-heading"), "Move 9 files (43.9 KB) to the Trash?");
    assert.deepEqual(await page.$$eval(".confirm-paths li", (items) => items.map((i) => i.textContent)), all.slice(0, 5));
    assert.equal(await page.textContent(".confirm-more"), "and 4 files more");
    assert.equal(await page.textContent("#confirm"), "Move to Trash");
    assert.deepEqual(await seriousViolations(page), []);
    // Cancel has the focus: Enter right away moves nothing.
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Cancel");
    await page.keyboard.press("Enter");
    assert.equal(await dialog.evaluate((d) => d.open), false);
    // The Delete key on the list asks again; Escape cancels.
    await page.locator(".row").nth(2).locator(".row-meta").click();
    await page.keyboard.press("Delete");
    assert.equal(await dialog.evaluate((d) => d.open), true);
    await page.keyboard.press("Escape");
    assert.equal(await dialog.evaluate((d) => d.open), false);
    assert.deepEqual(calls, []);
    assert.equal((await selectedTitles(page)).length, 9, "the selection stays");
    for (const title of all) assert.ok(fs.existsSync(title), title);
    await page.context().close();
  });

  test("moved rows are marked and the files are in the trash; a changed file is left alone with its reason", async () => {
    const root = tree({ files: numbered(6) });
    const before = trashed();
    const page = await openPage(browser, url);
    const calls = await captureCalls(page, "Trash");
    await scan(page, root);
    const all = await titles(page);
    const rowsBefore = await page.$$eval(".row", (rows) =>
      rows.map((row) => [row.querySelector(".row-bar").getAttribute("width"), row.querySelector(".row-meta").firstChild.data]),
    );
    const summary = await page.textContent("#summary");
    for (const i of [0, 2, 3]) await page.locator(".row").nth(i).locator(".row-check").click();
    // One of them grows after the search: it is no longer what was listed.
    fs.appendFileSync(all[3], "more");
    await page.click("#trash");
    await page.click("#confirm");
    await page.waitForFunction(() => /^(Moved|Nothing)/.test(document.getElementById("status").textContent));
    assert.equal(
      await page.textContent("#status"),
      "Moved 2 files (9.8 KB) to the Trash; 1 left alone: changed since the search (1)",
    );
    // What the page sent: the search's id and each row's path as listed.
    assert.equal(calls.length, 1);
    assert.equal(calls[0].length, 2);
    assert.deepEqual(calls[0][1], [all[0], all[2], all[3]]);

    const marks = await page.$$eval(".row", (rows) =>
      rows.map((row) => ({
        trashed: row.classList.contains("trashed"),
        note: row.querySelector(".row-note")?.textContent ?? "",
        selected: row.getAttribute("aria-selected"),
        line: getComputedStyle(row.querySelector(".row-name")).textDecorationLine,
        opacity: Number(getComputedStyle(row.querySelector(".row-name")).opacity),
      })),
    );
    assert.deepEqual(
      marks.map((m) => [m.trashed, m.note]),
      [
        [true, "in Trash"],
        [false, ""],
        [true, "in Trash"],
        [false, "changed since the search"],
        [false, ""],
        [false, ""],
      ],
    );
    assert.equal(marks[0].line, "line-through");
    assert.ok(marks[0].opacity < 1);
    assert.equal(marks[0].selected, null, "a moved row can no longer be selected");
    assert.equal(await page.textContent("#selection"), "");
    // The files: in the trash with their entries, the changed one in place.
    assert.equal(fs.existsSync(all[0]), false);
    assert.equal(fs.existsSync(all[2]), false);
    assert.equal(fs.existsSync(all[3]), true);
    const added = trashed().filter((name) => !before.includes(name));
    assert.deepEqual(added.sort(), [path.basename(all[0]), path.basename(all[2])].sort());
    for (const name of added) {
      const info = fs.readFileSync(path.join(dataHome, "Trash", "info", `${name}.trashinfo`), "utf8");
      assert.match(info, /^\[Trash Info\]\nPath=.*\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n$/);
    }
    // The bars and the summary stay what the search saw.
    const rowsAfter = await page.$$eval(".row", (rows) =>
      rows.map((row) => [row.querySelector(".row-bar").getAttribute("width"), row.querySelector(".row-meta").firstChild.data]),
    );
    assert.deepEqual(rowsAfter, rowsBefore);
    assert.equal(await page.textContent("#summary"), summary);
    // A moved row cannot be ticked again.
    await page.locator(".row").first().locator(".row-check").click({ force: true });
    assert.deepEqual(await selectedTitles(page), []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test("the Recycle Bin by its name where the platform says so", async () => {
    const root = tree({ files: numbered(2) });
    const page = await openPage(browser, url, {
      platform: { separator: "/", fileManager: false, folderPicker: false, saveDialog: false, trash: "Recycle Bin" },
    });
    await captureCalls(page, "Trash", { result: { moved: 1, bytes: 2000, items: [{ path: "x", moved: true, bytes: 2000 }] } });
    await scan(page, root);
    assert.equal(await page.textContent("#trash"), "Move to Recycle Bin");
    await page.locator(".row").first().locator(".row-check").click();
    await page.click("#trash");
    assert.equal(await page.textContent(".confirm-heading"), "Move 1 file (2.0 KB) to the Recycle Bin?");
    await page.click("#confirm");
    await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Moved"));
    assert.equal(await page.textContent("#status"), "Moved 1 file (2.0 KB) to the Recycle Bin");
    assert.equal(await page.locator(".row").first().locator(".row-note").textContent(), "in Recycle Bin");
    await page.context().close();
  });
});

describe("the Trash method, called by hand", () => {
  // POST /call/Trash as the page's bridge sends it, from `origin` if given.
  async function callTrash(args, { withSecret = true, origin } = {}) {
    const headers = { "Content-Type": "application/json" };
    if (withSecret) headers["X-Sizemole-Secret"] = secret;
    if (origin) headers.Origin = origin;
    const response = await fetch(new URL("/call/Trash", url), { method: "POST", headers, body: JSON.stringify(args) });
    return { status: response.status, body: await response.text() };
  }

  test("a path that is not a result is refused; without the secret or from a foreign origin nothing is done", async () => {
    const root = tree({ files: { "big.bin": 9000, "small.bin": 10, "keep/other.bin": 8000 } });
    const page = await openPage(browser, url);
    // The page's search id: what it sent to Start.
    const starts = await captureCalls(page, "Start");
    await scan(page, root, { top: 2 });
    const searchId = starts[0][0].id;
    const listed = await titles(page);
    assert.deepEqual(listed, [path.join(root, "big.bin"), path.join(root, "keep/other.bin")]);

    const notListed = path.join(root, "small.bin");
    // The same file under another spelling is not what the search listed.
    const outside = `${root}/../${path.basename(root)}/big.bin`;
    for (const attempt of [
      { withSecret: false },
      { origin: "http://127.0.0.1:1" },
      { origin: "http://evil.example" },
    ]) {
      const answer = await callTrash([searchId, [listed[0]]], attempt);
      assert.ok(answer.status >= 400 && answer.status < 500, `${JSON.stringify(attempt)}: ${answer.status}`);
      assert.doesNotMatch(answer.body, /moved|big\.bin/, "tells nothing of the files");
    }
    assert.ok(fs.existsSync(listed[0]));

    const answer = await callTrash([searchId, [notListed, outside, root, listed[1]]]);
    assert.equal(answer.status, 200);
    const { result } = JSON.parse(answer.body);
    assert.deepEqual(
      result.items.map((item) => [item.moved, item.reason ?? ""]),
      [
        [false, "not a result of this search"],
        [false, "not a result of this search"],
        [false, "not a result of this search"],
        [true, ""],
      ],
    );
    assert.equal(result.moved, 1);
    assert.ok(fs.existsSync(notListed));
    assert.ok(fs.existsSync(path.join(root, "big.bin")));
    assert.equal(fs.existsSync(listed[1]), false);
    // Another search's id: every path refused.
    const other = await callTrash(["s-none", [listed[0]]]);
    assert.deepEqual(JSON.parse(other.body).result.items[0].reason, "not a result of this search");
    assert.ok(fs.existsSync(listed[0]));
    await page.context().close();
  });
});

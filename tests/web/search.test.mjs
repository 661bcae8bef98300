// A search as the page tells it, in Chromium: the biggest results so far
// while it runs, what the scan saw when it ends, a search stopped early,
// the keyboard, assistive technology (axe-core) and the controls' contrast.
// Slow searches come from the program's browser shell whose directory
// listings each wait a while (sizemole_paced_shell).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  binary,
  captureCalls,
  installContrast,
  launchBrowser,
  makeTree,
  openPage,
  pacedShell,
  removeTree,
  seriousViolations,
  startProgram,
  waitForEnd,
} from "./support.mjs";

const PACE_MS = 150;
const STOPPED = "Stopped early: these are the biggest found so far, not of the whole tree";

let program; // the program itself
let paced; // the browser shell whose walks take PACE_MS a directory
let url;
let pacedUrl;
let browser;
const trees = [];

function tree(spec) {
  const root = makeTree(spec);
  trees.push(root);
  return root;
}

// `dirs` directories of `perDir` files each, every size distinct: a walk
// of the paced shell takes dirs * PACE_MS.
function slowTree(dirs, perDir = 3) {
  const files = {};
  let size = 10_000;
  for (let d = 0; d < dirs; d++) for (let f = 0; f < perDir; f++) files[`d${d}/f${f}.bin`] = size++ * 7;
  return tree({ files });
}

async function start(page, root, { top, workers = 1 } = {}) {
  await page.fill("#root", root);
  if (top !== undefined) await page.fill("#top", String(top));
  await page.fill("#workers", String(workers));
  await page.click("#go");
}

// The command line's own report of a tree: its results' paths and its
// counters.
function commandLine(root, args = [], as = {}) {
  const run = spawnSync(binary, ["-json", ...args, root], { encoding: "utf8", ...as });
  assert.equal(run.status, 0, run.stderr);
  const report = JSON.parse(run.stdout);
  return { paths: report.files.map((f) => f.path), stats: report.stats };
}

const status = (page) => page.textContent("#status");
const note = (page) => page.textContent("#note");
const rowTitles = (page) => page.$$eval("#results .row", (rows) => rows.map((row) => row.title));

before(async () => {
  program = startProgram();
  paced = startProgram(pacedShell, { args: [String(PACE_MS)] });
  [url, pacedUrl] = await Promise.all([program.url, paced.url]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop("SIGTERM");
  await paced?.stop("SIGTERM");
  for (const root of trees) removeTree(root);
});

describe("live preview", () => {
  test("the biggest results so far show while the walk runs, then the final list replaces them exactly", async () => {
    const root = slowTree(16);
    const page = await openPage(browser, pacedUrl);
    // Every state of the list, as the page showed it.
    await page.evaluate(() => {
      window.__lists = [];
      const list = document.getElementById("results");
      const status = document.getElementById("status");
      new MutationObserver(() => {
        window.__lists.push({
          preview: list.classList.contains("preview"),
          done: status.textContent.startsWith("Done in "),
          rows: [...list.querySelectorAll(".row")].filter((row) => !row.closest("[hidden]")).map((row) => row.title),
        });
      }).observe(list, { childList: true, subtree: true, attributes: true, attributeFilter: ["class"] });
    });
    await start(page, root, { top: 10 });
    assert.match(await waitForEnd(page), /^Done in /);
    const lists = await page.evaluate(() => window.__lists);
    const previews = lists.filter((l) => l.preview && l.rows.length > 0);
    assert.ok(previews.length >= 2, `previews while walking: ${previews.length}`);
    assert.ok(previews.every((l) => !l.done), "previews only before the end");
    for (const p of previews) {
      assert.ok(p.rows.length <= 10);
      // The biggest so far: sizes grow with the directory's number here.
      const sizes = p.rows.map((title) => fs.statSync(title).size);
      assert.deepEqual(sizes, [...sizes].sort((a, b) => b - a));
    }
    // The provisional rows grew as the walk went on.
    assert.notDeepEqual(previews[0].rows, previews.at(-1).rows);

    const final = commandLine(root, ["-n", "10"]);
    assert.deepEqual(await rowTitles(page), final.paths);
    assert.equal(await page.locator("#results.preview").count(), 0);
    assert.equal(await page.locator("#results > div").count(), 1, "the preview's rows are gone");
    assert.equal(await page.textContent("#count"), "top 10");
    await page.context().close();
  });
});

describe("what the scan saw", () => {
  test("the summary's counts are the command line's, unreadable and skipped included", async (t) => {
    if (process.getuid?.() !== 0) return t.skip("needs root to run the program as another user");
    // A checkout under root's own home (mode 0700) is out of nobody's reach.
    for (let dir = path.dirname(binary); dir !== path.dirname(dir); dir = path.dirname(dir)) {
      if ((fs.statSync(dir).mode & 0o001) === 0) return t.skip(`nobody cannot reach the program: ${dir} is closed to others`);
    }
    const root = tree({
      files: { "a.bin": 5000, "sub/b.bin": 7000, ".hidden/c.bin": 100, ".dot": 9, "locked/x.bin": 4000, "locked/y.bin": 1 },
      dirs: ["empty", "locked/inner"],
    });
    // Root reads every directory: the program runs as nobody, for whom
    // "locked" cannot be opened.
    fs.chmodSync(root, 0o755);
    fs.chmodSync(path.join(root, "locked"), 0o000);
    const nobody = { uid: 65534, gid: 65534 };
    const asNobody = startProgram(undefined, { as: nobody });
    try {
      const page = await openPage(browser, await asNobody.url);
      await page.uncheck("#skip-hidden");
      await start(page, root, { workers: 2 });
      assert.match(await waitForEnd(page), /^Done in /);
      const size = (bytes) => page.evaluate(async (n) => (await import("/assets/app.js")).sizeLabel(n), bytes);
      const { stats } = commandLine(root, [], nobody);
      assert.deepEqual([stats.errors, stats.skipped], [1, 0], JSON.stringify(stats));
      assert.equal(
        await page.textContent("#summary"),
        `${stats.files} files, ${stats.dirs} dirs, ${await size(stats.bytes)} scanned, 1 unreadable`,
      );
      assert.match(await status(page), /^Done in /, "the status still says when it ended");

      // Hidden entries skipped: counted as the command line counts them.
      await page.check("#skip-hidden");
      await start(page, root, { workers: 2 });
      await waitForEnd(page);
      const skipping = commandLine(root, ["-skip-hidden"], nobody).stats;
      assert.equal(skipping.skipped, 2);
      assert.equal(
        await page.textContent("#summary"),
        `${skipping.files} files, ${skipping.dirs} dirs, ${await size(skipping.bytes)} scanned, 2 skipped, 1 unreadable`,
      );
      assert.equal(await note(page), "", "a search that ran to its end is no stopped one");
      await page.context().close();
    } finally {
      await asNobody.stop();
      fs.chmodSync(path.join(root, "locked"), 0o755);
    }
  });

  test("a search that ends in an error shows no summary", async () => {
    const page = await openPage(browser, url);
    await start(page, "/nonexistent-sizemole-root");
    assert.match(await waitForEnd(page), /^Error: search root/);
    assert.equal(await page.textContent("#summary"), "");
    assert.equal(await note(page), "");
    await page.context().close();
  });

  for (const how of ["Stop", "Escape"]) {
    test(`${how} ends the search with the results so far and says they are not the whole tree`, async () => {
      const root = slowTree(40);
      const page = await openPage(browser, pacedUrl);
      await start(page, root);
      await page.waitForSelector("#results.preview .row");
      if (how === "Stop") await page.click("#stop");
      else await page.keyboard.press("Escape");
      assert.match(await waitForEnd(page), /^Done in /);
      assert.equal(await note(page), STOPPED);
      const rows = await page.locator(".row").count();
      assert.ok(rows > 0 && rows <= 15, `${rows} rows`);
      assert.match(await page.textContent("#summary"), /^\d+ files, \d+ dirs, .* scanned$/);
      const files = Number((await page.textContent("#summary")).match(/^(\d+) files/)[1]);
      assert.ok(files < 120, `stopped after ${files} of 120 files`);
      // The next search, run to its end, has nothing to note.
      await start(page, tree({ files: { "x.bin": 10 } }));
      await waitForEnd(page);
      assert.equal(await note(page), "");
      await page.context().close();
    });
  }
});

describe("keyboard and assistive technology", () => {
  test("Tab reaches the list, arrows move, Enter reveals that row, Ctrl+C copies it", async () => {
    const files = {};
    for (let i = 0; i < 60; i++) files[`dir${i % 3}/file-${String(i).padStart(2, "0")}.bin`] = (60 - i) * 1000;
    const root = tree({ files });
    const page = await openPage(browser, url, { platform: { separator: "/", fileManager: true, folderPicker: false } });
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.fill("#root", root);
    await page.fill("#top", "60");
    await page.click("#go");
    await waitForEnd(page);
    const focused = () =>
      page.evaluate(() => {
        const e = document.activeElement;
        const rows = [...document.querySelectorAll(".row")];
        return { role: e.getAttribute("role"), index: rows.indexOf(e), tabbable: rows.filter((r) => r.tabIndex === 0).length };
      });
    // From the last control above it, Tab goes into the list, at its current row.
    await page.focus("#export");
    await page.keyboard.press("Tab");
    assert.deepEqual(await focused(), { role: "option", index: 0, tabbable: 1 });
    const moves = [
      ["ArrowDown", 1],
      ["ArrowDown", 2],
      ["ArrowUp", 1],
      ["End", 59],
      ["ArrowDown", 59],
      ["Home", 0],
      ["ArrowUp", 0],
    ];
    for (const [key, index] of moves) {
      await page.keyboard.press(key);
      assert.deepEqual(await focused(), { role: "option", index, tabbable: 1 }, key);
    }
    await page.keyboard.press("PageDown");
    const paged = (await focused()).index;
    assert.ok(paged >= 5 && paged < 30, `PageDown to ${paged}`);
    // File results are selected apart from the current row: moving selects none.
    const selected = await page.$$eval('[aria-selected="true"]', (rows) => rows.length);
    assert.equal(selected, 0);

    const revealed = await captureCalls(page, "RevealInExplorer", { result: null });
    await page.keyboard.press("Enter");
    await expectEventually(() => revealed.length === 1);
    const title = await page.locator(".row").nth(paged).getAttribute("title");
    assert.deepEqual(revealed, [[title]]);
    await page.keyboard.press("ControlOrMeta+c");
    await expectEventually(async () => (await page.evaluate(() => navigator.clipboard.readText())) === title);
    // Shift+Tab leaves the list for the control before it.
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "export");
    await page.context().close();
  });

  test("a long list is placed at once, built as it is reached, and every row comes", async () => {
    // 28 blocks of rows: the first 25 come with the results, the others
    // when the keyboard, the selection or the page's idle time reaches them.
    const files = {};
    for (let i = 0; i < 5600; i++) files[`d${i % 7}/f${i}.bin`] = 5000 + i * 3;
    const root = tree({ files });
    const expected = commandLine(root, ["-n", "5600"]).paths;
    const page = await openPage(browser, url);
    await start(page, root, { top: 5600 });
    await waitForEnd(page);
    // The scroll bar stands for every row from the start.
    const heights = await page.evaluate(() => {
      const list = document.getElementById("results");
      return { list: list.scrollHeight, row: list.querySelector(".row").offsetHeight };
    });
    assert.ok(heights.list >= 5600 * heights.row * 0.85, JSON.stringify(heights));
    // End reaches the last row, however far the list was built.
    await page.locator(".row").first().click();
    await page.keyboard.press("End");
    assert.equal(await page.evaluate(() => document.activeElement.title), expected.at(-1));
    await expectEventually(async () => (await rowTitles(page)).length === 5600, 20_000);
    assert.deepEqual(await rowTitles(page), expected);
    // Rows built after the search ended can be selected like the others.
    const unselected = await page.$$eval('#results .row[aria-selected="false"]', (rows) => rows.length);
    assert.equal(unselected, 5600);
    await page.keyboard.press("ControlOrMeta+a");
    assert.match(await page.textContent("#selection"), /^5,600 selected · /);
    await page.context().close();
  });

  test("focus goes to Stop while a search runs and back to Scan after", async () => {
    const page = await openPage(browser, pacedUrl);
    await page.fill("#root", slowTree(6));
    await page.focus("#go");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.id === "stop");
    await waitForEnd(page);
    await page.waitForFunction(() => document.activeElement?.id === "go");
    // Space on Stop, then the end: back on Scan.
    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.activeElement?.id === "stop");
    await page.keyboard.press("Space");
    await waitForEnd(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), "go");
    assert.equal(await note(page), STOPPED);
    await page.context().close();
  });

  test("the status and the note are polite live regions; every control shows a focus ring", async () => {
    const page = await openPage(browser, url);
    for (const id of ["status", "note"]) {
      assert.equal(await page.getAttribute(`#${id}`, "aria-live"), "polite", id);
    }
    await page.fill("#root", tree({ files: { "a.bin": 10 } }));
    await page.click("#go");
    await waitForEnd(page);
    // Tab through every control, the list's row and the footer's link.
    await page.focus("#root");
    const rings = [];
    for (let i = 0; i < 16; i++) {
      rings.push(
        await page.evaluate(() => {
          const e = document.activeElement;
          const style = getComputedStyle(e);
          return [e.id || e.className || e.tagName, style.outlineStyle, parseFloat(style.outlineWidth)];
        }),
      );
      await page.keyboard.press("Tab");
    }
    const names = rings.map(([name]) => name);
    for (const control of [
      "root",
      "browse",
      "top",
      "go",
      "dirs",
      "workers",
      "exclude",
      "skip-hidden",
      "follow",
      "more-toggle",
      "view-files",
      "view-types",
      "export",
      "row",
    ]) {
      assert.ok(names.includes(control), `${control} is reached by Tab: ${names}`);
    }
    for (const [name, style, width] of rings) {
      if (name === "BODY") continue;
      assert.ok(style !== "none" && width >= 2, `${name}: outline ${style} ${width}`);
    }
    await page.context().close();
  });

  test("axe-core finds nothing serious before a scan, during its preview and after it", async () => {
    const page = await openPage(browser, pacedUrl);
    assert.deepEqual(await seriousViolations(page), []);
    const root = slowTree(20);
    await start(page, root);
    await page.waitForSelector("#results.preview .row");
    assert.deepEqual(await seriousViolations(page), []);
    await waitForEnd(page);
    await page.locator(".row").nth(1).click();
    assert.deepEqual(await seriousViolations(page), []);
    // And with a note shown.
    await page.fill("#root", root);
    await page.click("#go");
    await page.waitForSelector("#results.preview .row");
    await page.click("#stop");
    await waitForEnd(page);
    assert.equal(await note(page), STOPPED);
    assert.deepEqual(await seriousViolations(page), []);
    await page.context().close();
  });
});

test("unticked check boxes, inputs and buttons stand out 3:1 from what lies behind them", async () => {
  const page = await openPage(browser, url);
  await installContrast(page);
  const ratios = await page.evaluate(() => {
    const out = [];
    const edge = (selector, side) => {
      for (const element of document.querySelectorAll(selector)) {
        const style = getComputedStyle(element);
        // The border over the control's own background, against what
        // lies around the control.
        const border = window.__behind(element, [style[`border${side}Color`]]);
        const around = window.__behind(element.parentElement);
        const rgb = `rgb(${border.map(Math.round).join(", ")})`;
        out.push([`${selector}#${element.id}`, window.__contrast(rgb, element.parentElement), around]);
      }
    };
    edge('.check input[type="checkbox"]:not(:checked)', "Top");
    edge('input[type="text"], input[type="number"]', "Bottom");
    edge(".btn:not(.primary), .icon-btn, .view-btn", "Top");
    return out;
  });
  // Four unticked boxes, eight fields (four of them under "More
  // options"), six buttons (Browse, Stop, More options, Export, Move to
  // Trash and the trash dialog's Cancel) and the two of the view toggle.
  assert.equal(ratios.length, 20, JSON.stringify(ratios));
  for (const [what, ratio] of ratios) assert.ok(ratio >= 3, `${what}: ${ratio.toFixed(2)}:1`);
  const scan = await page.evaluate(() =>
    window.__contrast(getComputedStyle(document.getElementById("go")).backgroundColor, document.getElementById("go").parentElement),
  );
  assert.ok(scan >= 3, `Scan: ${scan}`);
  await page.context().close();
});

async function expectEventually(condition, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

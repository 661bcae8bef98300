// The search page in Debian's Chromium against the real program (its browser
// shell) on real temporary trees.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { spawnSync } from "node:child_process";
import path from "node:path";
import {
  binary,
  captureCalls,
  defaultWorkers,
  launchBrowser,
  makeTree,
  openPage,
  programFacts,
  recordStatus,
  removeTree,
  rows,
  startProgram,
  startRelay,
  waitForEnd,
} from "./support.mjs";

// What the window's shell answers: a file manager, no folder picker.
const withFileManager = { separator: "/", fileManager: true, folderPicker: false };

const KiB = 1024;
const MiB = 1024 * KiB;

let program;
let url;
let browser;
const trees = [];

function tree(spec) {
  const root = makeTree(spec);
  trees.push(root);
  return root;
}

// A tree of `count` files of distinct sizes in one directory: file-0 is the
// biggest.
function manyFiles(count) {
  const files = {};
  for (let i = 0; i < count; i++) files[`file-${i}`] = (count - i) * 10;
  return files;
}

async function scan(page, root, { top, dirs = false } = {}) {
  await page.fill("#root", root);
  if (top !== undefined) await page.fill("#top", String(top));
  await page.setChecked("#dirs", dirs);
  await page.click("#go");
  return waitForEnd(page);
}

before(async () => {
  program = startProgram();
  url = await program.url;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (program) {
    const { code } = await program.stop("SIGTERM");
    assert.equal(code, 0, `the program ends with status 0 on SIGTERM; stderr: ${program.stderr()}`);
  }
  for (const root of trees) removeTree(root);
});

describe("load", () => {
  test("the page starts idle with the root, workers and footer from the program", async () => {
    const page = await openPage(browser, url);
    await page.waitForFunction(() => document.getElementById("root").value === "/");
    // The browser shell has no folder picker: the button says so.
    await page.waitForFunction(() => document.getElementById("browse").getAttribute("aria-disabled") === "true");
    const facts = programFacts();
    const state = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const link = document.querySelector("#app-footer a");
      return {
        title: document.title,
        lang: document.documentElement.lang,
        root: $("root").value,
        rootPlaceholder: $("root").placeholder,
        rootSpellcheck: $("root").spellcheck,
        browse: [$("browse").className, $("browse").title, $("browse").textContent],
        top: [$("top").type, $("top").min, $("top").value],
        go: [$("go").className, $("go").textContent, $("go").disabled],
        stop: [$("stop").className, $("stop").textContent, $("stop").disabled],
        dirs: [$("dirs").checked, $("dirs").closest(".check").textContent.replace(/\s+/g, " ").trim()],
        bold: $("dirs").closest(".check").querySelector("b").textContent,
        workers: [$("workers").type, $("workers").min, $("workers").value],
        exclude: [$("exclude").value, $("exclude").placeholder, $("exclude").spellcheck],
        skipHidden: [$("skip-hidden").checked, $("skip-hidden").closest(".check").textContent.trim()],
        follow: [$("follow").checked, $("follow").closest(".check").textContent.trim()],
        labels: [...document.querySelectorAll(".field label")].map((l) => [l.htmlFor, l.textContent]),
        status: $("status").textContent,
        count: $("count").textContent,
        results: [$("results").className, $("results").getAttribute("role"), $("results").children.length],
        footer: $("app-footer").textContent,
        footerAfterApp: $("app-footer").previousElementSibling.className,
        link: [link.getAttribute("href"), link.textContent],
      };
    });
    assert.deepEqual(state, {
      title: "sizemole",
      lang: "en",
      root: "/",
      rootPlaceholder: "/",
      rootSpellcheck: false,
      browse: ["icon-btn", "Browse... (not available in a browser: type the folder's path)", "…"],
      top: ["number", "1", "15"],
      go: ["btn primary", "Scan", false],
      stop: ["btn", "Stop", true],
      dirs: [false, "Biggest directories (own files only)"],
      bold: "directories",
      workers: ["number", "1", String(defaultWorkers())],
      exclude: ["", "node_modules,.git", false],
      skipHidden: [true, "Skip hidden"],
      follow: [false, "Follow links"],
      labels: [
        ["root", "Root"],
        ["top", "Top N"],
        ["workers", "Workers"],
        ["exclude", "Exclude dirs"],
        ["min-size", "Min size"],
        ["ext", "Extensions"],
        ["newer", "Changed after"],
        ["older", "Changed before"],
      ],
      status: "Ready.",
      count: "",
      results: ["results", "listbox", 0],
      footer: `${facts.name} ${facts.version} · ${facts.copyright.replace("(c)", "©")} · ${facts.url.replace(/^https?:\/\//, "")}`,
      footerAfterApp: "app",
      link: [facts.url, facts.url.replace(/^https?:\/\//, "")],
    });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test("the footer link opens the home page outside the page", async () => {
    const page = await openPage(browser, url);
    const context = page.context();
    const { url: home } = programFacts();
    await context.route(`${home}**`, (route) => route.fulfill({ contentType: "text/html", body: "home" }));
    const opened = context.waitForEvent("page");
    const address = page.url();
    await page.click("#app-footer a");
    const popup = await opened;
    await popup.waitForLoadState();
    assert.equal(new URL(popup.url()).origin, new URL(home).origin);
    assert.equal(page.url(), address, "the page itself does not navigate");
    assert.equal(await popup.evaluate(() => window.opener), null);
    assert.match(await page.textContent("#status"), /^Ready\.$/);
    await context.close();
  });

  test("the browse button leaves the root alone where no folder picker exists", async () => {
    const page = await openPage(browser, url);
    await page.waitForFunction(() => document.getElementById("browse").getAttribute("aria-disabled") === "true");
    const picks = await captureCalls(page, "PickRoot");
    await page.fill("#root", "/tmp");
    await page.click("#browse", { force: true });
    await page.focus("#browse");
    await page.keyboard.press("Enter");
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(picks, []);
    assert.equal(await page.inputValue("#root"), "/tmp");
    await page.context().close();
  });
});

describe("scan", () => {
  test("a scan reports its counters, then lists the results largest first", async () => {
    const root = tree({
      files: {
        "big.bin": 1048575,
        "a/tie.bin": 1280,
        "a/b/small.txt": 100,
        "a/b/c/huge.iso": 5 * MiB,
        "empty": 0,
      },
    });
    const page = await openPage(browser, url);
    const starts = await captureCalls(page, "Start");
    await recordStatus(page);
    const before = Date.now();
    const status = await scan(page, root);
    assert.match(status, /^Done in \d+(\.\d+)?(ms|s)$/);

    assert.equal(starts.length, 1);
    const [request] = starts[0];
    assert.deepEqual(Object.keys(request), ["root", "top", "dirSizes", "workers", "skipHidden", "follow", "exclude", "id"]);
    const id = request.id.match(/^s(\d+)-1$/);
    assert.ok(id, request.id);
    assert.ok(Number(id[1]) >= before && Number(id[1]) <= Date.now(), request.id);
    assert.deepEqual(
      { ...request, id: undefined },
      { root, top: 15, dirSizes: false, workers: defaultWorkers(), skipHidden: true, follow: false, exclude: "", id: undefined },
    );

    const log = await page.statusLog();
    assert.equal(log[0], "Scanning…");
    assert.match(log.at(-2), /^Scanned 5 files in 4 dirs · 6\.0 MB · \d+(\.\d+)?(ms|s)$/);
    assert.equal(log.at(-1), status);
    assert.equal(status.slice("Done in ".length), log.at(-2).split(" · ").at(-1), "both texts carry the same elapsed time");

    const file = (rel, meta) => {
      const full = path.join(root, rel);
      return { className: "row", title: full, name: path.basename(rel), nameClass: "row-name", nameTitle: full, meta };
    };
    assert.deepEqual(await rows(page), [
      file("a/b/c/huge.iso", "5.0 MB"),
      file("big.bin", "1024.0 KB"),
      file("a/tie.bin", "1.3 KB"),
      file("a/b/small.txt", "100 B"),
      file("empty", "0 B"),
    ]);
    assert.equal(await page.textContent("#count"), "top 5");
    assert.deepEqual(
      await page.evaluate(() => [document.getElementById("go").disabled, document.getElementById("stop").disabled]),
      [false, true],
    );
    assert.equal(await page.locator("[style]").count(), 0, "the script sets no inline style");
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  // 1,200 results arrive as six batches; the counts follow the page's locale.
  for (const [locale, count, scanned] of [
    ["en-US", "top 1,200", "Scanned 1,200 files in 1 dirs"],
    ["de-DE", "top 1.200", "Scanned 1.200 files in 1 dirs"],
  ]) {
    test(`batches join into one list, counted in ${locale}`, async () => {
      const root = tree({ files: manyFiles(1200) });
      const page = await openPage(browser, url, { locale });
      await recordStatus(page);
      await scan(page, root, { top: 1200 });
      const names = await page.$$eval(".row-name", (spans) => spans.map((span) => span.textContent));
      assert.deepEqual(names, Array.from({ length: 1200 }, (_, i) => `file-${i}`));
      assert.equal(await page.textContent("#count"), count);
      const log = await page.statusLog();
      assert.ok(log.at(-2).startsWith(`${scanned} · `), log.at(-2));
      await page.context().close();
    });
  }

  test("a directory-mode scan lists clickable directories; a click opens, a double-click reveals", async () => {
    const root = tree({
      files: { "top.bin": 3 * KiB, "music/a.flac": 40 * MiB, "music/b.flac": 2 * MiB, "music/live/c.flac": 10 * MiB },
      dirs: ["empty"],
    });
    const page = await openPage(browser, url, { platform: withFileManager });
    await scan(page, root, { dirs: true });
    const dir = (name, rel, meta) => ({
      className: "row dir",
      title: path.join(root, rel),
      name,
      nameClass: "row-name clickable",
      nameTitle: `${path.join(root, rel)}\n(click to open in the file manager)`,
      meta: `${meta} · dir contents`,
    });
    assert.deepEqual(await rows(page), [
      dir("music", "music", "42.0 MB"),
      dir("live", "music/live", "10.0 MB"),
      dir(path.basename(root), "", "3.0 KB"),
      dir("empty", "empty", "0 B"),
    ]);
    assert.equal(await page.textContent("#count"), "top 4");

    const opened = await captureCalls(page, "OpenInExplorer", { result: null });
    const revealed = await captureCalls(page, "RevealInExplorer", { result: null });
    await row(page, 1).locator(".row-name").click();
    await row(page, 0).locator(".row-name").dblclick();
    await row(page, 2).locator(".row-meta").dblclick();
    await row(page, 3).locator(".row-meta").click();
    await expectEventually(() => revealed.length === 2 && opened.length === 2);
    assert.deepEqual(opened, [[path.join(root, "music/live")], [path.join(root, "music")]]);
    assert.deepEqual(revealed, [[path.join(root, "music")], [root]]);
    await page.context().close();
  });

  test("file rows open nothing on a click and reveal on a double-click", async () => {
    const root = tree({ files: { "x/only.bin": 2048 } });
    const page = await openPage(browser, url, { platform: withFileManager });
    await scan(page, root);
    const opened = await captureCalls(page, "OpenInExplorer", { result: null });
    const revealed = await captureCalls(page, "RevealInExplorer", { result: null });
    await row(page, 0).locator(".row-name").click();
    await row(page, 0).locator(".row-meta").dblclick();
    await expectEventually(() => revealed.length === 1);
    assert.deepEqual(revealed, [[path.join(root, "x/only.bin")]]);
    assert.deepEqual(opened, []);
    await page.context().close();
  });

  test("file names are shown as text, never as markup", async () => {
    const names = ['<img src=x onerror="window.owned=1">.txt', 'a&amp;b "q" \'x\'.bin', "line\nbreak.txt"];
    const root = tree({ files: Object.fromEntries(names.map((name, i) => [name, 3000 - i])) });
    const page = await openPage(browser, url, { platform: withFileManager });
    await scan(page, root);
    // A line feed is shown as the escape the terminal shows.
    const shown = names.map((name) => name.replace("\n", "\\n"));
    assert.deepEqual(
      (await rows(page)).map((r) => [r.name, r.title, r.nameTitle]),
      shown.map((name) => [name, path.join(root, name), path.join(root, name)]),
    );
    assert.equal(await page.locator("#results img").count(), 0);
    assert.equal(await page.evaluate(() => window.owned), undefined);
    const revealed = await captureCalls(page, "RevealInExplorer", { result: null });
    await row(page, 0).dblclick();
    await expectEventually(() => revealed.length === 1);
    assert.deepEqual(revealed, [[path.join(root, names[0])]]);
    await page.context().close();
  });

  test("a second scan replaces the list and counts its id on", async () => {
    const root = tree({ files: manyFiles(30) });
    const page = await openPage(browser, url);
    const starts = await captureCalls(page, "Start");
    await scan(page, root, { top: 20 });
    assert.equal(await page.textContent("#count"), "top 20");
    await page.fill("#workers", "");
    await page.fill("#top", "");
    await page.fill("#exclude", " x ,y");
    await page.check("#follow");
    await page.uncheck("#skip-hidden");
    await scan(page, root, { dirs: false });
    assert.equal(await page.textContent("#count"), "top 15");
    assert.equal(await page.locator(".row").count(), 15);
    assert.equal(await row(page, 0).locator(".row-name").textContent(), "file-0");
    assert.deepEqual(
      starts.map(([request]) => request.id.replace(/^s\d+-/, "")),
      ["1", "2"],
    );
    assert.deepEqual(
      { ...starts[1][0], id: undefined },
      { root, top: 15, dirSizes: false, workers: 0, skipHidden: false, follow: true, exclude: " x ,y", id: undefined },
    );
    await page.context().close();
  });

  test("a scan that finds nothing ends with an empty list and count", async () => {
    const root = tree({ dirs: ["a/b"] });
    const page = await openPage(browser, url);
    await scan(page, root);
    assert.equal(await page.locator(".row").count(), 0);
    assert.equal(await page.textContent("#count"), "");
    assert.match(await page.textContent("#status"), /^Done in /);
    await page.context().close();
  });

  // A refused Start and a walk that cannot start both end the search with the
  // error, the page idle and the previous rows gone.
  for (const [what, root, expected] of [
    ["an empty root", "", /^Error: search root must not be empty$/],
    ["a root that does not exist", "/nonexistent-sizemole-root", /^Error: search root \/nonexistent-sizemole-root: no such file or directory$/],
  ]) {
    test(`${what} ends in an error`, async () => {
      const page = await openPage(browser, url);
      await scan(page, tree({ files: { f: 1 } }));
      assert.equal(await page.locator(".row").count(), 1);
      assert.match(await scan(page, root), expected);
      await page.waitForFunction(() => document.querySelectorAll(".row").length === 0);
      assert.equal(await page.textContent("#count"), "");
      assert.deepEqual(
        await page.evaluate(() => [document.getElementById("go").disabled, document.getElementById("stop").disabled]),
        [false, true],
      );
      await page.context().close();
    });
  }

  test("Stop during a long scan ends with the results so far, not an error", async () => {
    // The whole machine, one directory at a time: several seconds even warm.
    const page = await openPage(browser, url);
    const starts = await captureCalls(page, "Start");
    await recordStatus(page);
    await page.fill("#root", "/");
    await page.fill("#workers", "1");
    await page.uncheck("#skip-hidden");
    await page.click("#go");
    await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Scanned "));
    assert.deepEqual(
      await page.evaluate(() => [document.getElementById("go").disabled, document.getElementById("stop").disabled]),
      [true, false],
    );
    // Neither a click on the disabled Scan nor Enter in a field starts another search.
    await page.click("#go", { force: true });
    await page.press("#root", "Enter");
    await page.click("#stop");
    const status = await waitForEnd(page);
    assert.match(status, /^Done in /);
    assert.equal(starts.length, 1);
    const log = await page.statusLog();
    assert.ok(log.filter((text) => text.startsWith("Scanned ")).length >= 2, "progress came while walking and at the end");
    const stoppedAt = Number(log.at(-2).match(/^Scanned ([\d,]+) files/)[1].replaceAll(",", ""));
    const rowCount = await page.locator(".row").count();
    assert.ok(rowCount > 0 && rowCount <= 15, `${rowCount} rows`);
    assert.equal(await page.textContent("#count"), `top ${rowCount}`);
    assert.equal(await page.locator(".row").count(), rowCount, "no results after the end");
    // The same walk to its end sees far more files than the stopped one.
    const { stderr } = spawnSync(binary, ["-n", "1", "/"], { encoding: "utf8" });
    const all = Number(stderr.match(/\(([\d,]+) files/)[1].replaceAll(",", ""));
    assert.ok(stoppedAt < all, `stopped at ${stoppedAt} of ${all} files`);
    await page.context().close();
  });
});

// The page reads its event stream in a worker, or itself where no worker can
// start; either way an event or a character split between two network reads
// arrives whole.
describe("an event stream that comes a byte at a time", () => {
  const names = ["ünïcødé €.txt", "日本語のファイル.bin", "emoji 😀 name.dat", "plain.txt"];
  for (const [reader, init, workers] of [
    ["a worker", undefined, 1],
    ["the page, where no worker starts", () => (window.Worker = undefined), 0],
  ]) {
    test(`is read whole by ${reader}`, async () => {
      const root = tree({ files: Object.fromEntries(names.map((name, i) => [name, 4000 - i])) });
      const relay = await startRelay(url);
      relay.dribble = true;
      try {
        const page = await openPage(browser, relay.url, { init });
        assert.equal(page.workers().length, workers);
        assert.match(await scan(page, root), /^Done in /);
        assert.deepEqual(
          (await rows(page)).map((r) => [r.name, r.title]),
          names.map((name) => [name, path.join(root, name)]),
        );
        assert.deepEqual(page.errors, []);
        await page.context().close();
      } finally {
        await relay.close();
      }
    });
  }
});

// The page's event stream breaks in the middle of a scan's results and
// reopens a second later, while the program goes on emitting.
describe("a broken event stream", () => {
  const count = 1000; // 5 "search-results" events
  const names = Array.from({ length: count }, (_, i) => `file-${i}`);

  test("resumes where it broke: every row once, in order, and Done in", async () => {
    const root = tree({ files: manyFiles(count) });
    const relay = await startRelay(url);
    try {
      const page = await openPage(browser, relay.url);
      relay.cutStream(2);
      assert.match(await scan(page, root, { top: count }), /^Done in /);
      assert.deepEqual(await page.$$eval(".row-name", (list) => list.map((name) => name.textContent)), names);
      assert.equal(await page.textContent("#count"), "top 1,000");
      assert.equal(relay.cuts, 1);
      assert.equal(relay.streams.length, 2);
      assert.equal(relay.streams[0], null);
      assert.match(relay.streams[1], /^[1-9]\d*$/, "the second stream says where the first one broke");
      assert.deepEqual(page.errors, []);
      await page.context().close();
    } finally {
      await relay.close();
    }
  });

  test("that missed more than the program kept ends the search in an error; the next scan works", async () => {
    const root = tree({ files: manyFiles(count) });
    const relay = await startRelay(url);
    try {
      const page = await openPage(browser, relay.url);
      const cancels = await captureCalls(page, "Cancel");
      // An id the program never gave stands for one it no longer keeps.
      relay.cutStream(2, { lastEventId: "999999999" });
      assert.equal(
        await scan(page, root, { top: count }),
        "Error: the page lost contact with this search; scan again",
      );
      assert.equal(cancels.length, 1);
      assert.deepEqual(
        await page.evaluate(() => [document.getElementById("go").disabled, document.getElementById("stop").disabled]),
        [false, true],
      );
      assert.match(await scan(page, root, { top: count }), /^Done in /);
      assert.deepEqual(await page.$$eval(".row-name", (list) => list.map((name) => name.textContent)), names);
      await page.context().close();
    } finally {
      await relay.close();
    }
  });
});

test("sizeLabel: no PB, no rounding guard, exact ties up", async () => {
  const page = await openPage(browser, url);
  const cases = [
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1075, "1.0 KB"],
    [1076, "1.1 KB"],
    [1280, "1.3 KB"],
    [2816, "2.8 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [1.25 * 1024 ** 3, "1.3 GB"],
    [1024 ** 4 - 1, "1024.0 GB"],
    [1024 ** 5, "1024.0 TB"],
    [3 * 1024 ** 5, "3072.0 TB"],
    [Number.MAX_SAFE_INTEGER, "8192.0 TB"],
  ];
  const labels = await page.evaluate(
    async (sizes) => {
      const { sizeLabel } = await import("/assets/app.js");
      return sizes.map(sizeLabel);
    },
    cases.map(([size]) => size),
  );
  assert.deepEqual(labels, cases.map(([, label]) => label));
  await page.context().close();
});

test("in a narrow window the filters wrap and only the list scrolls", async () => {
  const root = tree({ files: manyFiles(300) });
  const page = await openPage(browser, url, { width: 480, height: 560 });
  await scan(page, root, { top: 300 });
  const boxes = () =>
    page.evaluate(() => {
      const box = (selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, width: r.width };
      };
      return {
        searchbar: box(".searchbar"),
        rootField: box(".field.root"),
        bottoms: [...document.querySelector(".searchbar").children].map((c) => c.getBoundingClientRect().bottom),
        filterTops: [...document.querySelector(".filters").children].map((c) => c.getBoundingClientRect().top),
        statusbar: box(".statusbar"),
        footer: box(".app-footer"),
        pageScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
        listScrolls: document.getElementById("results").scrollHeight > document.getElementById("results").clientHeight,
        listScroll: document.getElementById("results").scrollTop,
      };
    });
  const start = await boxes();
  assert.equal(new Set(start.bottoms).size, 1, `search bar in one row: ${start.bottoms}`);
  assert.ok(Math.abs(start.rootField.width - 0.34 * start.searchbar.width) < 1, "root field at a third");
  assert.ok(new Set(start.filterTops.map(Math.round)).size > 1, `filters wrap: ${start.filterTops}`);
  assert.equal(start.pageScrolls, false);
  assert.equal(start.listScrolls, true);
  assert.equal(Math.round(start.footer.bottom), 560);

  await row(page, 2).hover();
  await page.mouse.wheel(0, 2000);
  await page.waitForFunction(() => document.getElementById("results").scrollTop > 0);
  const scrolled = await boxes();
  for (const part of ["searchbar", "statusbar", "footer"]) assert.deepEqual(scrolled[part], start[part], part);
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
  await page.context().close();
});

// The result row at `index` (from 0) in list order.
function row(page, index) {
  return page.locator(".row").nth(index);
}

async function expectEventually(condition, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// The page's reporting options against the command line, in Chromium: the
// "More options" fields give the rows the same options give on the command
// line, a refused text shows its message beside its field and starts
// nothing, the "Types" view is the command line's -by-ext, each export is
// the command line's document byte for byte, and sizes on disk are said.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { sizeLabel } from "../../frontend/src/format.js";
import {
  binary,
  captureCalls,
  launchBrowser,
  makeTree,
  openPage,
  removeTree,
  startProgram,
  waitForEnd,
} from "./support.mjs";

const DAY = 86_400_000;
const GiB = 1024 ** 3;

let program;
let url;
let browser;
const trees = [];
const mounts = [];

function tree(spec) {
  const root = makeTree(spec);
  trees.push(root);
  return root;
}

// Files of `size` bytes that take that much space on disk.
function dense(root, name, size) {
  const file = path.join(root, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, Buffer.alloc(size, 1));
}

function touch(root, name, time) {
  const at = new Date(time);
  fs.utimesSync(path.join(root, name), at, at);
}

// The command line with `args` on `root`: its standard output, status and
// first error line.
function commandLine(args, root) {
  const run = spawnSync(binary, ["-quiet", ...args, root], { encoding: "buffer" });
  const stderr = run.stderr.toString("utf8");
  return { status: run.status, stdout: run.stdout, error: stderr.match(/^error: (.*)$/m)?.[1] ?? null };
}

function commandLineJSON(args, root) {
  const run = commandLine(["-json", ...args], root);
  assert.equal(run.status, 0, run.error);
  return JSON.parse(run.stdout.toString("utf8"));
}

// Fills the search form and the options panel; `options` maps field ids to
// texts and check box ids to true.
async function fillForm(page, root, options = {}) {
  await page.fill("#root", root);
  await page.fill("#workers", "1");
  if ((await page.getAttribute("#more-toggle", "aria-expanded")) !== "true") await page.click("#more-toggle");
  for (const [id, value] of Object.entries(options)) {
    if (value === true) await page.check(`#${id}`);
    else await page.fill(`#${id}`, value);
  }
}

// Scans and waits for the end of that search (not the status of the one
// before).
async function scan(page, root, options) {
  await fillForm(page, root, options);
  await page.evaluate(() => {
    window.__began = false;
    const status = document.getElementById("status");
    new MutationObserver((records, observer) => {
      if (status.textContent !== "Scanning…") return;
      window.__began = true;
      observer.disconnect();
    }).observe(status, { childList: true });
  });
  await page.click("#go");
  await page.waitForFunction(() => window.__began);
  assert.match(await waitForEnd(page), /^Done in /);
}

const rowTitles = (page) => page.$$eval("#results .row", (rows) => rows.map((row) => row.title));
const rowSizes = (page) => page.$$eval("#results .row .row-meta", (metas) => metas.map((m) => m.textContent));

before(async () => {
  program = startProgram();
  url = await program.url;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop("SIGTERM");
  for (const mount of mounts) spawnSync("umount", [mount]);
  for (const root of trees) removeTree(root);
});

// A second file system inside `root`, where this machine lets the test
// mount one: the path, or null.
function mountInside(root, name) {
  const where = path.join(root, name);
  fs.mkdirSync(where);
  const run = spawnSync("mount", ["-t", "tmpfs", "-o", "size=4m", "tmpfs", where], { encoding: "utf8" });
  if (run.status !== 0) return null;
  mounts.push(where);
  return where;
}

describe("the options panel against the command line", () => {
  // Each case: the page's fields and the command line's options of the
  // same meaning, on a tree made for it.
  const cases = [
    {
      name: "a minimum size at its boundary",
      fields: { "min-size": "1K" },
      args: ["-min-size", "1K"],
      make: () => tree({ files: { "a/under.bin": 1023, "a/at.bin": 1024, "b/over.bin": 1025, "tiny": 1 } }),
    },
    {
      name: "a decimal minimum size",
      fields: { "min-size": "1.5K" },
      args: ["-min-size", "1.5K"],
      make: () => tree({ files: { "x.bin": 1535, "y.bin": 1536, "z.bin": 1537 } }),
    },
    {
      name: "extensions in mixed case and with a leading dot",
      fields: { ext: ".ISO, mkv" },
      args: ["-ext", ".ISO, mkv"],
      make: () =>
        tree({ files: { "a.iso": 500, "B.ISO": 600, "c.Mkv": 700, "d.mkv.txt": 800, "iso": 900, "e.tar.gz": 100 } }),
    },
    {
      name: "ages in days, both ways",
      fields: { newer: "30d" },
      args: ["-newer", "30d"],
      make: () => aged(),
    },
    {
      name: "older than an age",
      fields: { older: "30d" },
      args: ["-older", "30d"],
      make: () => aged(),
    },
    {
      name: "between two dates",
      fields: { newer: "2024-01-31", older: "2024-06-30" },
      args: ["-newer", "2024-01-31", "-older", "2024-06-30"],
      make: () => dated(),
    },
    {
      name: "sizes on disk",
      fields: { allocated: true },
      args: ["-allocated"],
      make: () => {
        const root = tree({ files: { "sparse.img": 50_000_000 } });
        dense(root, "dense.bin", 200_000);
        dense(root, "small.bin", 5_000);
        return root;
      },
    },
    {
      name: "every filter at once",
      fields: { "min-size": "100", ext: "bin", newer: "30d", allocated: true },
      args: ["-min-size", "100", "-ext", "bin", "-newer", "30d", "-allocated"],
      make: () => {
        const root = aged();
        dense(root, "new/real.bin", 9_000);
        return root;
      },
    },
  ];

  function aged() {
    const root = tree({ files: { "recent/a.bin": 3000, "recent/b.txt": 2000, "old/c.bin": 4000, "old/d.bin": 1000 } });
    const now = Date.now();
    touch(root, "recent/a.bin", now - 10 * DAY);
    touch(root, "recent/b.txt", now - 29 * DAY);
    touch(root, "old/c.bin", now - 31 * DAY);
    touch(root, "old/d.bin", now - 400 * DAY);
    return root;
  }

  function dated() {
    const root = tree({ files: { "jan.bin": 100, "feb.bin": 200, "jun.bin": 300, "dec.bin": 400 } });
    touch(root, "jan.bin", "2024-01-10T12:00:00");
    touch(root, "feb.bin", "2024-02-15T12:00:00");
    touch(root, "jun.bin", "2024-06-15T12:00:00");
    touch(root, "dec.bin", "2024-12-15T12:00:00");
    return root;
  }

  for (const c of cases) {
    test(c.name, async () => {
      const root = c.make();
      const page = await openPage(browser, url);
      const starts = await captureCalls(page, "Start");
      await scan(page, root, c.fields);
      const expected = commandLineJSON(["-workers", "1", ...c.args], root);
      assert.ok(expected.files.length > 0, "the case leaves something to list");
      assert.deepEqual(await rowTitles(page), expected.files.map((f) => f.path));
      assert.deepEqual(await rowSizes(page), expected.files.map((f) => sizeLabel(f.size)));
      // The members of the fields in use, the texts as typed.
      const request = starts[0][0];
      const members = Object.fromEntries(
        Object.entries(c.fields).map(([id, value]) => [
          { "min-size": "minSize", ext: "ext", newer: "newer", older: "older", allocated: "allocated" }[id],
          value,
        ]),
      );
      for (const [member, value] of Object.entries(members)) assert.equal(request[member], value, member);
      for (const member of ["minSize", "ext", "newer", "older", "allocated", "xdev", "byExt"]) {
        if (!(member in members)) assert.equal(member in request, false, `${member} is left out`);
      }
      // What the summary and the status bar say of it.
      const summary = await page.textContent("#summary");
      if (expected.stats.matched !== undefined) assert.match(summary, new RegExp(`, ${expected.stats.matched} matched`));
      else assert.doesNotMatch(summary, /matched/);
      const onDisk = c.fields.allocated === true;
      assert.equal(await page.textContent("#size-kind"), onDisk ? "size on disk" : "");
      assert.match(summary, onDisk ? / on disk/ : / scanned/);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  test("one file system leaves out a file system mounted inside the tree", async (t) => {
    const root = tree({ files: { "here.bin": 3000 } });
    const other = mountInside(root, "mnt");
    if (!other) return t.skip("no file system can be mounted here (mount -t tmpfs needs root)");
    dense(other, "there.bin", 8000);
    const page = await openPage(browser, url);
    for (const [fields, args] of [
      [{}, []],
      [{ xdev: true }, ["-xdev"]],
    ]) {
      await scan(page, root, fields);
      const expected = commandLineJSON(["-workers", "1", ...args], root);
      assert.deepEqual(await rowTitles(page), expected.files.map((f) => f.path));
    }
    assert.deepEqual(await rowTitles(page), [path.join(root, "here.bin")]);
    await page.context().close();
  });

  test("untouched, emptied or unticked options send exactly the form's request", async () => {
    const root = tree({ files: { "a.bin": 10 } });
    const page = await openPage(browser, url);
    const starts = await captureCalls(page, "Start");
    const formKeys = ["dirSizes", "exclude", "follow", "id", "root", "skipHidden", "top", "workers"];
    await scan(page, root);
    await scan(page, root, { "min-size": "1", ext: "bin", newer: "1d", older: "1d", allocated: true, xdev: true });
    await scan(page, root, { "min-size": "", ext: "", newer: "", older: "" });
    await page.uncheck("#allocated");
    await page.uncheck("#xdev");
    await scan(page, root);
    assert.deepEqual(Object.keys(starts[0][0]).sort(), formKeys);
    assert.deepEqual(
      Object.keys(starts[1][0]).sort(),
      [...formKeys, "allocated", "ext", "minSize", "newer", "older", "xdev"].sort(),
    );
    assert.deepEqual(Object.keys(starts[3][0]).sort(), formKeys);
    await page.context().close();
  });

  test("the panel is folded at first, keeps its state and counts the options in use", async () => {
    const page = await openPage(browser, url);
    assert.equal(await page.isHidden("#more-options"), true);
    assert.equal(await page.getAttribute("#more-toggle", "aria-expanded"), "false");
    await page.click("#more-toggle");
    assert.equal(await page.isVisible("#min-size"), true);
    await page.fill("#ext", "iso");
    await page.check("#xdev");
    await page.click("#more-toggle");
    assert.equal(await page.isHidden("#more-options"), true);
    assert.equal(await page.textContent("#more-toggle"), "More options (2 in use)");
    // A search leaves the panel as the user left it.
    const root = tree({ files: { "a.iso": 10 } });
    await page.fill("#root", root);
    await page.click("#go");
    await waitForEnd(page);
    assert.equal(await page.isHidden("#more-options"), true);
    for (const [id, placeholder] of [
      ["min-size", "100M"],
      ["ext", "iso,mkv,zip"],
      ["newer", "30d or 2024-01-31"],
      ["older", "30d or 2024-01-31"],
    ]) {
      assert.equal(await page.getAttribute(`#${id}`, "placeholder"), placeholder);
    }
    await page.context().close();
  });
});

describe("refused values", () => {
  const bad = [
    ["min-size", "1X", "-min-size"],
    ["min-size", "-5", "-min-size"],
    ["ext", ",", "-ext"],
    ["newer", "3x", "-newer"],
    ["older", "2024-13-45", "-older"],
  ];

  test("a refused text shows the command line's message beside its field and starts no search", async () => {
    const root = tree({ files: { "a.bin": 10 } });
    const page = await openPage(browser, url);
    const starts = await captureCalls(page, "Start");
    for (const [id, text, flag] of bad) {
      const cli = commandLine([flag, text], root);
      assert.equal(cli.status, 1);
      // As the user types: the message comes without a click on Scan.
      await fillForm(page, root, { [id]: text });
      await page.waitForFunction((id) => document.getElementById(`${id}-error`).textContent !== "", id);
      assert.equal(await page.textContent(`#${id}-error`), cli.error, `${id} ${text}`);
      assert.equal(await page.getAttribute(`#${id}`, "aria-invalid"), "true");
      // Scan with it, the panel folded: it opens on the field and says why.
      await page.click("#more-toggle");
      await page.click("#go");
      await page.waitForFunction((text) => document.getElementById("status").textContent === text, `Error: ${cli.error}`);
      assert.equal(await page.isVisible(`#${id}`), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), id);
      assert.equal(await page.isDisabled("#go"), false);
      // Put right, the message goes.
      await page.fill(`#${id}`, "");
      await page.waitForFunction((id) => document.getElementById(`${id}-error`).textContent === "", id);
      assert.equal(await page.getAttribute(`#${id}`, "aria-invalid"), null);
    }
    assert.equal(starts.length, 0, "no search started");
    // A good text is let through at once.
    await scan(page, root, { "min-size": "1" });
    assert.equal(starts.length, 1);
    await page.context().close();
  });

  test("a request with an unknown member is refused", async () => {
    const root = tree({ files: { "a.bin": 10 } });
    const page = await openPage(browser, url);
    const answer = await page.evaluate(async (root) => {
      const response = await fetch("/call/Start", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Sizemole-Secret": sessionStorage.getItem("sizemole-secret") },
        body: JSON.stringify([{ root, minsize: "1K" }]),
      });
      return response.json();
    }, root);
    assert.equal(answer.error, 'Start: unknown member "minsize" in the search request');
    await page.context().close();
  });
});

describe("the Types view", () => {
  const shareFormat = new Intl.NumberFormat("en-US", { style: "percent", minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const typeRows = (page) =>
    page.$$eval("#types-table tbody tr", (rows) => rows.map((row) => [...row.children].map((cell) => cell.textContent)));
  // The rows of the command line's -by-ext on the same tree, as the table shows them.
  const commandLineTypeRows = (args, root) =>
    commandLineJSON(["-by-ext", "-workers", "1", ...args], root).extensions.map((e) => [
      e.ext,
      String(e.files),
      sizeLabel(e.size),
      shareFormat.format(e.share),
    ]);

  test("shows the command line's -by-ext of the same search, and a click on an extension fills the field", async () => {
    const root = tree({
      files: {
        "a.iso": 5000,
        "b.ISO": 4000,
        "c.mkv": 3000,
        "d.txt": 100,
        "e.txt": 200,
        noext: 700,
        ".hidden": 50,
        "f.tar.gz": 900,
        "g.jpg": 10,
      },
    });
    const page = await openPage(browser, url);
    assert.equal(await page.getAttribute("#view-files", "aria-pressed"), "true");
    for (const [top, fields, args] of [
      ["15", {}, []],
      ["3", {}, []],
      ["15", { "min-size": "150" }, ["-min-size", "150"]],
    ]) {
      await page.fill("#top", top);
      await page.uncheck("#skip-hidden");
      await scan(page, root, fields);
      await page.click("#view-types");
      await page.waitForFunction(() => document.querySelectorAll("#types-table tbody tr").length > 0);
      assert.equal(await page.isHidden("#results"), true);
      assert.deepEqual(await typeRows(page), commandLineTypeRows(["-n", top, ...args], root), `top ${top} ${args.join(" ")}`);
      await page.click("#view-files");
      assert.equal(await page.isVisible("#results"), true);
    }
    // A search started with the table in view asks for it in "search-done"
    // and fills it from there, with no call after the search.
    const starts = await captureCalls(page, "Start");
    const asked = await captureCalls(page, "Extensions");
    await page.click("#view-types");
    await page.fill("#min-size", "");
    await scan(page, root, {});
    assert.equal(starts.at(-1)[0].extensions, true);
    assert.deepEqual(await typeRows(page), commandLineTypeRows(["-n", "15"], root));
    assert.deepEqual(asked, []);
    // A click on an extension: the Extensions field holds it.
    await page.click("#view-types");
    await page.click("#types-table .type-pick >> text=iso");
    assert.equal(await page.inputValue("#ext"), "iso");
    assert.equal(await page.isVisible("#ext"), true);
    // The row without an extension names none to pick.
    assert.equal(await page.locator("#types-table tbody th", { hasText: "(none)" }).locator("button").count(), 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe("Export", () => {
  // The command line's document with its elapsed time put aside: the only
  // field that two runs cannot share.
  const timeless = {
    csv: (bytes) => bytes.toString("utf8"),
    json: (bytes) => bytes.toString("utf8").replace(/"elapsed_seconds": [0-9.e-]+/, '"elapsed_seconds": T'),
    html: (bytes) =>
      bytes.toString("utf8").replace(/(<p class="footer">[^<]*, )[0-9.]+(?:ns|µs|ms|s|m[0-9.]*s|h[0-9.m]*s)(, )/, "$1T$2"),
  };

  test("each format is the command line's output for the same search, byte for byte", async () => {
    const root = tree({ files: { "big.iso": 50_000, "sub/a,b \"quoted\".txt": 2000, "sub/small": 10, "c.ISO": 700 } });
    const page = await openPage(browser, url);
    assert.equal(await page.isDisabled("#export"), true, "nothing to export before a search");
    await scan(page, root, { ext: "iso,txt", "min-size": "500" });
    for (const [format, label] of [
      ["csv", "CSV"],
      ["json", "JSON"],
      ["html", "HTML"],
    ]) {
      await page.click("#export");
      const [download] = await Promise.all([page.waitForEvent("download"), page.click(`#export-menu >> text="${label}"`)]);
      assert.match(download.suggestedFilename(), new RegExp(`^sizemole-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.${format}$`));
      const bytes = fs.readFileSync(await download.path());
      const cli = commandLine([`-${format}`, "-workers", "1", "-ext", "iso,txt", "-min-size", "500"], root);
      assert.equal(cli.status, 0, cli.error);
      if (format === "csv") assert.ok(bytes.equals(cli.stdout), "CSV byte for byte");
      else assert.equal(timeless[format](bytes), timeless[format](cli.stdout), format);
      assert.ok(bytes.length > 0);
      assert.equal(await page.textContent("#note"), `Exported: ${download.suggestedFilename()}`);
    }
    // While a new search runs there is nothing to export.
    await page.route("**/call/Start", () => {});
    await page.click("#go");
    assert.equal(await page.isDisabled("#export"), true);
    await page.context().close();
  });

  test("a failed export is said in the page", async () => {
    const root = tree({ files: { "a.bin": 10 } });
    const page = await openPage(browser, url);
    await captureCalls(page, "Export", { error: "no results of search \"s1\" are kept" });
    await scan(page, root);
    await page.click("#export");
    await page.click('#export-menu >> text="JSON"');
    await page.waitForFunction(() => document.getElementById("note").textContent !== "");
    assert.equal(await page.textContent("#note"), 'Could not export: no results of search "s1" are kept');
    await page.context().close();
  });

  test("the menu works from the keyboard", async () => {
    const root = tree({ files: { "a.bin": 10 } });
    const page = await openPage(browser, url);
    const exports = await captureCalls(page, "Export", { error: "stop here" });
    await scan(page, root);
    await page.focus("#export");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.format), "csv");
    await page.keyboard.press("ArrowUp");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.format), "html");
    await page.keyboard.press("Escape");
    assert.equal(await page.isHidden("#export-menu"), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), "export");
    await page.keyboard.press("Enter");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("note").textContent !== "");
    assert.deepEqual(exports.map((args) => args[1]), ["json"]);
    await page.context().close();
  });
});

describe("sizes that tell the truth", () => {
  test("files that take far less on disk get the note; under Size on disk they are ranked by it", async () => {
    const root = tree({ files: { "disk-a.img": 3 * GiB, "disk-b.img": 2 * GiB } });
    dense(root, "real.bin", 300_000);
    const page = await openPage(browser, url);
    await scan(page, root);
    assert.equal(
      await page.textContent("#note"),
      "these files take less space on disk; tick Size on disk to rank by it",
    );
    assert.equal(await page.textContent("#size-kind"), "");
    assert.equal((await rowTitles(page))[0], path.join(root, "disk-a.img"));
    await scan(page, root, { allocated: true });
    assert.equal(await page.textContent("#note"), "");
    assert.equal(await page.textContent("#size-kind"), "size on disk");
    const expected = commandLineJSON(["-allocated", "-workers", "1"], root);
    assert.deepEqual(await rowTitles(page), expected.files.map((f) => f.path));
    assert.equal((await rowTitles(page))[0], path.join(root, "real.bin"));
    assert.match(await page.textContent("#summary"), /^3 files, 1 dirs, [0-9.]+ KB on disk$/);
    await page.context().close();
  });

  test("less than 1 GiB apart gets no note", async () => {
    const root = tree({ files: { "a.img": 100_000_000 } });
    const page = await openPage(browser, url);
    await scan(page, root);
    assert.equal(await page.textContent("#note"), "");
    await page.context().close();
  });
});

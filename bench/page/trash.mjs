// Times moving selected results to the trash through the page, in headless
// Chromium against the program's browser shell: N files (default 1,000) of
// 4 KiB in one folder, a search that lists them all, every row selected
// (Ctrl+A), the dialog opened; then from the click on the dialog's "Move to
// Trash" to the status text "Moved ...". The baseline, in the same rounds:
// the Trash method alone, called as the page calls it (POST /call/Trash
// with the secret) on as many fresh files of another search. Prints
// Markdown; asserts nothing.
//   node bench/page/trash.mjs --sizemole BIN [--files N] [--runs N] [--work DIR]
// The program's XDG_DATA_HOME is a folder under --work (default
// /tmp/sizemole-trash-bench), so the trash is on the files' file system;
// the folder is removed at the end.
import fs from "node:fs";
import path from "node:path";
import { parseArgs } from "node:util";
import { launchBrowser, openPage, startProgram } from "../../tests/web/support.mjs";

const { values: opts } = parseArgs({
  options: {
    sizemole: { type: "string" },
    files: { type: "string", default: "1000" },
    runs: { type: "string", default: "7" },
    work: { type: "string", default: "/tmp/sizemole-trash-bench" },
  },
});
if (!opts.sizemole) throw new Error("--sizemole is needed");
const files = Number(opts.files);
const runs = Number(opts.runs);
const log = (...args) => console.error(...args);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

fs.rmSync(opts.work, { recursive: true, force: true });
const dataHome = path.join(opts.work, "data");
fs.mkdirSync(dataHome, { recursive: true });
let folders = 0;
// A fresh folder of `files` files of 4 KiB, each size distinct by a byte.
function freshFolder() {
  const dir = path.join(opts.work, `files-${folders++}`);
  fs.mkdirSync(dir);
  for (let i = 0; i < files; i++) fs.writeFileSync(path.join(dir, `file-${i}.bin`), Buffer.alloc(4096 + i));
  return dir;
}

const program = startProgram(opts.sizemole, { env: { XDG_DATA_HOME: dataHome } });
const url = await program.url;
const secret = new URL(url).hash.match(/token=([0-9a-f]+)/)[1];
const browser = await launchBrowser();
const page = await openPage(browser, url, { width: 1200, height: 800 });
let lastStart = null;
await page.route("**/call/Start", (route) => {
  lastStart = route.request().postDataJSON()[0].id;
  return route.continue();
});

async function search(dir) {
  await page.fill("#root", dir);
  await page.fill("#top", String(files));
  await page.click("#go");
  await page.waitForFunction(() => /^(Done in |Error: )/.test(document.getElementById("status").textContent), null, {
    timeout: 120_000,
  });
}

// Through the page: milliseconds from the confirm click to the status text.
async function throughPage() {
  await search(freshFolder());
  await page.locator(".row").first().click();
  await page.keyboard.press("ControlOrMeta+a");
  await page.waitForFunction((n) => document.getElementById("selection").textContent.startsWith(`${n.toLocaleString("en-US")} selected`), files);
  await page.click("#trash");
  await page.waitForSelector("#confirm", { state: "visible" });
  // The clock starts in the page, in the click's own event.
  await page.evaluate(() => {
    document.getElementById("confirm").addEventListener("click", () => (window.__clicked = performance.now()), {
      capture: true,
      once: true,
    });
  });
  await page.click("#confirm");
  const ms = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const status = document.getElementById("status");
        const done = () => status.textContent.startsWith("Moved") || status.textContent.startsWith("Nothing");
        if (done()) return resolve(performance.now() - window.__clicked);
        new MutationObserver((_, observer) => {
          if (!done()) return;
          observer.disconnect();
          resolve(performance.now() - window.__clicked);
        }).observe(status, { childList: true, characterData: true, subtree: true });
      }),
  );
  const status = await page.textContent("#status");
  if (!status.startsWith(`Moved ${files.toLocaleString("en-US")} files`)) throw new Error(`unexpected: ${status}`);
  return ms;
}

// The method alone, as the page calls it, on a search's listed paths.
async function methodAlone() {
  const dir = freshFolder();
  await search(dir);
  const paths = await page.$$eval(".row", (rows) => rows.map((row) => row.title));
  const started = performance.now();
  const response = await fetch(new URL("/call/Trash", url), {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Sizemole-Secret": secret },
    body: JSON.stringify([lastStart, paths]),
  });
  const answer = await response.json();
  const ms = performance.now() - started;
  if (answer.result?.moved !== files) throw new Error(`unexpected: ${JSON.stringify(answer).slice(0, 200)}`);
  return ms;
}

const page_ = [];
const alone = [];
try {
  // A warm-up of each, then the rounds, alternating which goes first.
  await throughPage();
  await methodAlone();
  for (let r = 0; r < runs; r++) {
    log(`round ${r + 1} of ${runs}`);
    if (r % 2) {
      alone.push(await methodAlone());
      page_.push(await throughPage());
    } else {
      page_.push(await throughPage());
      alone.push(await methodAlone());
    }
  }
} finally {
  await browser.close();
  await program.stop("SIGTERM");
  fs.rmSync(opts.work, { recursive: true, force: true });
}

const fmt = (ms) => `${(ms / 1000).toFixed(3)} s`;
console.log(`| ${files.toLocaleString("en-US")} files, ${runs} rounds | median | min - max | ratio |`);
console.log("|---|---|---|---|");
console.log(
  `| the Trash method alone (POST /call/Trash) | ${fmt(median(alone))} | ${fmt(Math.min(...alone))} - ${fmt(Math.max(...alone))} | 1.00 |`,
);
console.log(
  `| the page: confirm click to "Moved ..." | ${fmt(median(page_))} | ${fmt(Math.min(...page_))} - ${fmt(Math.max(...page_))} | ${(median(page_) / median(alone)).toFixed(2)} |`,
);

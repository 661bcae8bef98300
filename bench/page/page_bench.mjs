// Measures the search page in headless Chromium against the program's browser
// shell: a scan through the page against the command line on the same tree,
// and how the page keeps up with 100,000 results. With --options instead, a
// search through the page with every filter of "More options" until its
// table by type is shown, against the command line with the same options
// and the floor program, all at 2 workers. Prints Markdown; asserts
// nothing. Usage (bench/page/run.sh prepares the arguments):
//   node page_bench.mjs --sizemole BIN --tree DIR [--runs N] [--top N]
//   node page_bench.mjs --options --sizemole BIN --floor BIN --runstat BIN --tree DIR [--runs N]
import http from "node:http";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { launchBrowser, openPage, startProgram } from "../../tests/web/support.mjs";

const { values: opts } = parseArgs({
  options: {
    sizemole: { type: "string" },
    tree: { type: "string" },
    runs: { type: "string", default: "7" },
    top: { type: "string", default: "100000" },
    options: { type: "boolean", default: false },
    floor: { type: "string" },
    runstat: { type: "string" },
  },
});
if (!opts.sizemole || !opts.tree) throw new Error("--sizemole and --tree are needed");
const runs = Number(opts.runs);
const bigTop = Number(opts.top);

const log = (...args) => console.error(...args);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (value) => `${value.toFixed(0)} ms`;

// Wall time of `sizemole -n 15 TREE`, results discarded, in milliseconds.
function cliRun() {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn(opts.sizemole, ["-n", "15", opts.tree], { stdio: ["ignore", "ignore", "ignore"] });
    child.on("error", reject);
    child.on("exit", (code) => {
      if (code !== 0) reject(new Error(`sizemole exited with ${code}`));
      else resolve(Number(process.hrtime.bigint() - start) / 1e6);
    });
  });
}

// Clicks Scan inside the page and resolves when "Done in" shows: the time
// between the two on the page's clock, the wall-clock instant of the end,
// the rows then in the list, and the time until the next frame was drawn.
function pageRun(page) {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        setTimeout(() => reject(new Error(`no "Done in" after 5 minutes; status: ${status.textContent}`)), 300_000);
        const status = document.getElementById("status");
        const list = document.getElementById("results");
        const firstRow = new MutationObserver(() => {
          if (!list.firstChild) return;
          firstRow.disconnect();
          performance.mark("bench-first-row");
        });
        firstRow.observe(list, { childList: true });
        const observer = new MutationObserver(() => {
          if (!status.textContent.startsWith("Done in ")) return;
          observer.disconnect();
          firstRow.disconnect();
          performance.mark("bench-done");
          const done = performance.now();
          const doneWall = Date.now();
          const rows = document.querySelectorAll("#results .row").length;
          // Blocks of rows placed in the list and built later, when the
          // page is idle (or reached): "Done in" comes before they are.
          const unbuilt = list.getElementsByClassName("unbuilt");
          requestAnimationFrame(() =>
            setTimeout(() => {
              const paintedAfter = performance.now() - done;
              const allBuilt = () => {
                if (unbuilt.length > 0) return setTimeout(allBuilt, 5);
                performance.mark("bench-end");
                resolve({
                  elapsed: done - start,
                  doneWall,
                  receivedWall: window.__benchDoneReceived,
                  rows,
                  paintedAfter,
                  builtAfter: performance.now() - done,
                });
              };
              allBuilt();
            }),
          );
        });
        observer.observe(status, { childList: true });
        performance.mark("bench-start");
        const start = performance.now();
        document.getElementById("go").click();
      }),
  );
}

// Listens on the program's event stream from outside the browser and
// resolves with the wall-clock instant the next "search-done" arrives.
async function watchDone(url) {
  const { host, hash } = new URL(url);
  // The secret of the printed address, sent as the page sends it.
  const secret = new URLSearchParams(hash.slice(1)).get("token");
  return new Promise((resolveOpen, rejectOpen) => {
    const request = http.get({ host: "127.0.0.1", port: new URL(url).port, path: "/events", headers: { Host: host, "X-Sizemole-Secret": secret } }, (response) => {
      if (response.statusCode !== 200) return rejectOpen(new Error(`/events: HTTP ${response.statusCode}`));
      // Searched in the raw bytes, carrying the end of each read over to the
      // next: the watcher takes as little processor time as it can from the
      // program and the browser it measures.
      const needle = Buffer.from("\nevent: search-done\n");
      let tail = Buffer.alloc(0);
      let resolveDone;
      const done = new Promise((resolve) => (resolveDone = resolve));
      response.on("data", (chunk) => {
        const bytes = Buffer.concat([tail, chunk]);
        if (bytes.indexOf(needle) >= 0) resolveDone(Date.now());
        tail = bytes.subarray(Math.max(0, bytes.length - needle.length));
      });
      resolveOpen({ done, close: () => request.destroy() });
    });
    request.on("error", rejectOpen);
  });
}

// The renderer main thread's top-level tasks in a Chromium trace between the
// page's marks "bench-start" and "bench-end": wall and CPU (thread) time of
// each in milliseconds, longest first, and the CPU time of the tasks from
// the mark "bench-first-row" to "bench-done" (the work of filling the list).
function traceTasks(traceBuffer) {
  const trace = JSON.parse(traceBuffer.toString("utf8"));
  const events = trace.traceEvents ?? trace;
  const mainThreads = new Set(
    events
      .filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain")
      .map((e) => `${e.pid}:${e.tid}`),
  );
  const onMain = (e) => mainThreads.has(`${e.pid}:${e.tid}`);
  const mark = (name) => events.find((e) => e.name === name && onMain(e))?.ts;
  const from = mark("bench-start") ?? -Infinity;
  const to = mark("bench-end") ?? Infinity;
  const tasks = events.filter(
    (e) =>
      e.ph === "X" &&
      (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask") &&
      onMain(e) &&
      e.ts + e.dur >= from &&
      e.ts <= to,
  );
  // Nested task events (a task inside a task's run loop) count once, as the outer one.
  tasks.sort((a, b) => a.ts - b.ts);
  const outer = [];
  let end = -Infinity;
  for (const task of tasks) {
    if (task.ts >= end) {
      outer.push(task);
      end = task.ts + task.dur;
    }
  }
  const firstRow = mark("bench-first-row") ?? from;
  const done = mark("bench-done") ?? to;
  const fillCPU = outer
    .filter((t) => t.ts + t.dur >= firstRow && t.ts <= done)
    .reduce((sum, t) => sum + (t.tdur ?? t.dur), 0) / 1000;
  const inMain = events.filter((e) => e.ph === "X" && onMain(e));
  // Where the filling time went, by the kind of task, for the log.
  const kinds = {};
  for (const task of outer.filter((t) => t.ts + t.dur >= firstRow && t.ts <= done)) {
    const inside = inMain.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur && e.name !== "ThreadControllerImpl::RunTask");
    const kind = inside.sort((a, b) => b.dur - a.dur)[0]?.name ?? task.name;
    kinds[kind] = (kinds[kind] ?? 0) + (task.tdur ?? task.dur) / 1000;
  }
  log(`  filling, CPU ms by task kind: ${Object.entries(kinds).sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(", ")}`);
  outer.sort((a, b) => b.dur - a.dur);
  // What the longest ones spent their time on, for the log.
  for (const task of outer.slice(0, 3)) {
    const inside = inMain.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur && e.dur >= task.dur / 10);
    log(`  task of ${(task.dur / 1000).toFixed(1)} ms (CPU ${((task.tdur ?? 0) / 1000).toFixed(1)}): ${inside.slice(0, 10).map((e) => `${e.name} ${(e.dur / 1000).toFixed(1)}`).join(", ")}`);
  }
  return {
    wall: outer.map((t) => t.dur / 1000),
    cpu: outer.map((t) => (t.tdur ?? t.dur) / 1000).sort((a, b) => b - a),
    fillCPU,
  };
}

// The filters of the --options search: the page's fields and the command
// line's options. The generated files are dated when the tree was made, so
// the dates let all of them through; the extension list lets some of them.
// (Size on disk is left out: the generated files take none, so with a
// minimum size nothing would be left to rank or total.)
const OPTION_FIELDS = { "min-size": "1K", ext: "iso,mp4,jpg,tar.gz", newer: "2020-01-01", older: "2100-01-01", xdev: true };
const OPTION_ARGS = ["-min-size", "1K", "-ext", "iso,mp4,jpg,tar.gz", "-newer", "2020-01-01", "-older", "2100-01-01", "-xdev"];

// Clicks Scan and resolves with the time on the page's clock until the
// search is done and its table by type is filled.
function pageTypesRun(page) {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        setTimeout(() => reject(new Error("no table by type after 5 minutes")), 300_000);
        const status = document.getElementById("status");
        const body = document.querySelector("#types-table tbody");
        let start = 0;
        const observer = new MutationObserver(() => {
          if (!status.textContent.startsWith("Done in ") || body.rows.length === 0) return;
          observer.disconnect();
          resolve({ elapsed: performance.now() - start, types: body.rows.length, rows: document.querySelectorAll("#results .row").length });
        });
        observer.observe(status, { childList: true });
        observer.observe(body, { childList: true });
        start = performance.now();
        document.getElementById("go").click();
      }),
  );
}

// utime + stime of a process in seconds, and its peak RSS in MiB.
const TICK = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim()) || 100;
function processStats(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const hwm = Number(status.match(/^VmHWM:\s+(\d+) kB/m)[1]) / 1024;
  return { cpu: (Number(fields[11]) + Number(fields[12])) / TICK, hwm };
}

// One command under runstat: wall and CPU seconds, peak RSS in MiB.
function measured(args) {
  const work = mkdtempSync(join(tmpdir(), "sizemole-page-bench-"));
  try {
    const out = join(work, "run.tsv");
    const r = spawnSync(opts.runstat, [out, ...args], { stdio: ["ignore", "ignore", "ignore"] });
    if (r.status !== 0) throw new Error(`${args.join(" ")}: status ${r.status}`);
    const [wall, user, sys, rss] = readFileSync(out, "utf8").trim().split(/\s+/).map(Number);
    return { wall, cpu: user + sys, rss: rss / 1024 };
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

async function optionsBench(page, pid) {
  await page.fill("#top", "15");
  await page.fill("#workers", "2");
  await page.click("#more-toggle");
  for (const [id, value] of Object.entries(OPTION_FIELDS)) {
    if (value === true) await page.check(`#${id}`);
    else await page.fill(`#${id}`, value);
  }
  await page.click("#view-types");
  const cliArgs = [opts.sizemole, "-quiet", "-n", "15", "-workers", "2", ...OPTION_ARGS, opts.tree];
  const floorArgs = [opts.floor, "-total", "-workers", "2", opts.tree];
  log("warm-up");
  measured(floorArgs);
  measured(cliArgs);
  const first = await pageTypesRun(page);
  const rows = { floor: [], cli: [], page: [] };
  for (let i = 0; i < runs; i++) {
    // Each round in another order, so that drift spreads over all three.
    const order = [
      ["floor", async () => measured(floorArgs)],
      ["cli", async () => measured(cliArgs)],
      [
        "page",
        async () => {
          const before = processStats(pid);
          const r = await pageTypesRun(page);
          const after = processStats(pid);
          return { wall: r.elapsed / 1000, cpu: after.cpu - before.cpu, hwm: after.hwm };
        },
      ],
    ];
    for (let k = 0; k < i % 3; k++) order.push(order.shift());
    for (const [name, run] of order) rows[name].push(await run());
    log(`round ${i + 1}/${runs}: ${["floor", "cli", "page"].map((n) => `${n} ${rows[n].at(-1).wall.toFixed(3)} s`).join(", ")}`);
  }
  const m = (name, key) => median(rows[name].map((r) => r[key]));
  const perRound = rows.page.map((r, i) => r.wall / rows.cli[i].wall);
  const perRoundFloor = rows.page.map((r, i) => r.wall / rows.floor[i].wall);
  const out = [
    `## A page search with every filter and its table by type`,
    ``,
    `Tree: ${opts.tree}; ${runs} rounds after a warm-up, each round running the three in a rotated order; 2 workers, Top N 15 everywhere.`,
    `Page fields: \`${JSON.stringify(OPTION_FIELDS)}\`, the Types view shown; command line: \`sizemole -n 15 -workers 2 ${OPTION_ARGS.join(" ")} TREE\`;`,
    `floor: \`floor -total -workers 2 TREE\`. The page's time runs from the click on Scan until "Done in" shows and the table by type`,
    `(${first.types} rows; ${first.rows} result rows) is filled, on the page's clock; the others' are runstat's wall time. The page's CPU is the program's own (utime + stime), not Chromium's.`,
    ``,
    `| run | median wall (s) | wall / floor | wall / command line | median CPU (s) |`,
    `|---|--:|--:|--:|--:|`,
  ];
  for (const [name, label] of [["floor", "floor -workers 2"], ["cli", "command line"], ["page", "page, Scan to the table by type"]]) {
    out.push(`| ${label} | ${m(name, "wall").toFixed(3)} | ${(m(name, "wall") / m("floor", "wall")).toFixed(3)} | ${(m(name, "wall") / m("cli", "wall")).toFixed(3)} | ${m(name, "cpu").toFixed(3)} |`);
  }
  out.push(
    ``,
    `Per round, page over command line: median ${median(perRound).toFixed(3)}, range ${Math.min(...perRound).toFixed(3)} to ${Math.max(...perRound).toFixed(3)}; page over floor: median ${median(perRoundFloor).toFixed(3)}.`,
    `Memory: the command line's peak RSS ${Math.max(...rows.cli.map((r) => r.rss)).toFixed(1)} MiB; the program behind the page ${rows.page[0].hwm.toFixed(1)} MiB at its peak after the first round, ${rows.page.at(-1).hwm.toFixed(1)} MiB after the last.`,
    ``,
  );
  return out;
}

const program = startProgram(opts.sizemole);
const url = await program.url;
const browser = await launchBrowser();
const out = [];
if (opts.options) {
  if (!opts.floor || !opts.runstat) throw new Error("--options needs --floor and --runstat");
  try {
    const page = await openPage(browser, url);
    await page.waitForFunction(() => document.getElementById("workers").value !== "");
    await page.fill("#root", opts.tree);
    // The command line enters hidden entries too; so does the page's scan here.
    await page.uncheck("#skip-hidden");
    out.push(...(await optionsBench(page, program.pid)));
    await page.context().close();
  } finally {
    await browser.close();
    await program.stop("SIGTERM");
  }
  console.log(out.join("\n"));
  process.exit(0);
}
try {
  // Notes when the page's event stream (read by a worker) hands the page
  // "search-done", before the page's listener sees it.
  const page = await openPage(browser, url, {
    init: () => {
      const Native = window.Worker;
      window.Worker = class extends Native {
        constructor(...args) {
          super(...args);
          this.addEventListener("message", ({ data }) => {
            if (data.events?.some(([name]) => name === "search-done")) window.__benchDoneReceived = Date.now();
          });
        }
      };
    },
  });
  page.on("crash", () => log("the page crashed"));
  page.on("console", (message) => log(`console: ${message.text()}`));
  await page.waitForFunction(() => document.getElementById("workers").value !== "");
  await page.fill("#root", opts.tree);
  // The command line enters hidden entries too; so does the page's scan here.
  await page.uncheck("#skip-hidden");

  // --- 1. a scan through the page against the command line -----------------
  await page.fill("#top", "15");
  log("warm-up");
  await cliRun();
  await pageRun(page);
  const cli = [];
  const viaPage = [];
  for (let i = 0; i < runs; i++) {
    cli.push(await cliRun());
    viaPage.push((await pageRun(page)).elapsed);
    log(`run ${i + 1}/${runs}: command line ${ms(cli.at(-1))}, page ${ms(viaPage.at(-1))}`);
  }
  const workers = await page.inputValue("#workers");
  out.push(
    `## Scan through the page against the command line`,
    ``,
    `Tree: ${opts.tree}; ${runs} runs each, alternating, after one warm-up; Top N 15, ${workers} worker(s) on both sides, hidden entries included on both.`,
    `The page's time runs from the click on Scan to "Done in" on the page's clock; the command line's is the wall time of \`sizemole -n 15 TREE\`.`,
    ``,
    `| | median | min | max |`,
    `|---|---|---|---|`,
    `| \`sizemole -n 15\` | ${ms(median(cli))} | ${ms(Math.min(...cli))} | ${ms(Math.max(...cli))} |`,
    `| page (Scan to "Done in") | ${ms(median(viaPage))} | ${ms(Math.min(...viaPage))} | ${ms(Math.max(...viaPage))} |`,
    ``,
    `Ratio page / command line (medians): **${(median(viaPage) / median(cli)).toFixed(3)}**`,
    ``,
  );

  // --- 2. 100,000 results -------------------------------------------------
  // Timed without tracing, which slows the page; then one scan traced for
  // the page's tasks.
  await page.fill("#top", String(bigTop));
  const bigRun = async ({ traced }) => {
    const watcher = await watchDone(url);
    if (traced) {
      await browser.startTracing(page, {
        categories: ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline", "blink.user_timing"],
        screenshots: false,
      });
    }
    const result = await pageRun(page);
    const arrived = await watcher.done;
    watcher.close();
    result.lag = result.doneWall - arrived;
    result.lagInPage = result.doneWall - result.receivedWall;
    if (traced) result.tasks = traceTasks(await browser.stopTracing());
    return result;
  };
  log("warm-up");
  await bigRun({ traced: false });
  const timed = [];
  for (let i = 0; i < runs; i++) {
    timed.push(await bigRun({ traced: false }));
    const r = timed.at(-1);
    log(`${bigTop} results, run ${i + 1}/${runs}: rows ${r.rows}, lag ${ms(r.lag)}, in the page ${ms(r.lagInPage)}, every row built ${ms(r.lag + r.builtAfter)}`);
  }
  const traced = await bigRun({ traced: true });
  const { tasks } = traced;
  log(`traced: ${JSON.stringify({ ...traced, tasks: undefined })}, longest tasks ${tasks.wall.slice(0, 5).map((d) => d.toFixed(1))}`);
  const spread = (values) => `${ms(median(values))} | ${ms(Math.min(...values))} | ${ms(Math.max(...values))}`;
  const rowCounts = [...new Set(timed.map((r) => r.rows))].map((n) => n.toLocaleString("en-US")).join(", ");
  out.push(
    `## ${bigTop.toLocaleString("en-US")} results`,
    ``,
    `Top N ${bigTop}: the results reach the page as ${Math.ceil(bigTop / 200)} "search-results" events. ${runs} scans after one warm-up, each`,
    `starting with the previous one's rows in the list; rows built at "Done in": ${rowCounts}.`,
    `"Lag" is the time from "search-done" arriving on an event stream of its own (a client outside the browser) to the page showing`,
    `"Done in" with every result placed in the list (the first blocks' rows built, the others' when the page is idle or they are`,
    `reached); "lag in the page" is the same from the moment the page's event stream handed "search-done" to the page; "frame" is`,
    `the time from "Done in" until the next frame was drawn; "every row built" the time from "search-done" arriving until the`,
    `last block got its rows.`,
    ``,
    `| | median | min | max |`,
    `|---|---|---|---|`,
    `| click to "Done in" | ${spread(timed.map((r) => r.elapsed))} |`,
    `| lag | ${spread(timed.map((r) => r.lag))} |`,
    `| lag in the page | ${spread(timed.map((r) => r.lagInPage))} |`,
    `| frame | ${spread(timed.map((r) => r.paintedAfter))} |`,
    `| every row built | ${spread(timed.map((r) => r.lag + r.builtAfter))} |`,
    ``,
    `One more scan under Chromium's tracing (which slows the page: lag ${ms(traced.lag)} there). Tasks are the renderer main thread's`,
    `top-level tasks from the click until every row was built, as wall time and as the thread's CPU time (the two differ when other`,
    `processes compete for the processors); the last column adds up the CPU time of the main thread's tasks from the first row to "Done in".`,
    ``,
    `| longest task, wall | longest task, CPU | tasks over 200 ms, wall | main-thread CPU, first row to "Done in" |`,
    `|---|---|---|---|`,
    `| ${ms(tasks.wall[0] ?? 0)} | ${ms(tasks.cpu[0] ?? 0)} | ${tasks.wall.filter((d) => d > 200).length} | ${ms(tasks.fillCPU)} |`,
  );
  out.push(``);
  await page.context().close();
} finally {
  await browser.close();
  await program.stop("SIGTERM");
}
console.log(out.join("\n"));

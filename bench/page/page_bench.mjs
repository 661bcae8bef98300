// Measures the search page in headless Chromium against the program's browser
// shell: a scan through the page against the command line on the same tree,
// and how the page keeps up with 100,000 results. Prints Markdown; asserts
// nothing. Usage (bench/page/run.sh prepares the arguments):
//   node page_bench.mjs --sizemole BIN --tree DIR [--runs N] [--top N]
import http from "node:http";
import { spawn } from "node:child_process";
import { parseArgs } from "node:util";
import { launchBrowser, openPage, startProgram } from "../../tests/web/support.mjs";

const { values: opts } = parseArgs({
  options: {
    sizemole: { type: "string" },
    tree: { type: "string" },
    runs: { type: "string", default: "7" },
    top: { type: "string", default: "100000" },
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
          requestAnimationFrame(() =>
            setTimeout(() => {
              performance.mark("bench-end");
              resolve({
                elapsed: done - start,
                doneWall,
                receivedWall: window.__benchDoneReceived,
                rows,
                paintedAfter: performance.now() - done,
              });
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

const program = startProgram(opts.sizemole);
const url = await program.url;
const browser = await launchBrowser();
const out = [];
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
    log(`${bigTop} results, run ${i + 1}/${runs}: rows ${r.rows}, lag ${ms(r.lag)}, in the page ${ms(r.lagInPage)}`);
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
    `starting with the previous one's rows in the list; rows in the list at "Done in": ${rowCounts}.`,
    `"Lag" is the time from "search-done" arriving on an event stream of its own (a client outside the browser) to the page showing`,
    `"Done in" with every row in the list; "lag in the page" is the same from the moment the page's event stream handed "search-done"`,
    `to the page; "frame" is the time from "Done in" until the next frame was drawn.`,
    ``,
    `| | median | min | max |`,
    `|---|---|---|---|`,
    `| click to "Done in" | ${spread(timed.map((r) => r.elapsed))} |`,
    `| lag | ${spread(timed.map((r) => r.lag))} |`,
    `| lag in the page | ${spread(timed.map((r) => r.lagInPage))} |`,
    `| frame | ${spread(timed.map((r) => r.paintedAfter))} |`,
    ``,
    `One more scan under Chromium's tracing (which slows the page: lag ${ms(traced.lag)} there). Tasks are the renderer main thread's`,
    `top-level tasks from the click to the frame after "Done in", as wall time and as the thread's CPU time (the two differ when other`,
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

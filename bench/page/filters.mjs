// Times searches with the reporting options through the search service, as
// the page makes them (POST /call/Start, then the event stream until
// "search-done"), against the command line with the same options and the
// floor program on the same tree; and the program's memory. The service
// computes the totals by extension beside the top N on every search, which
// the command line does not. Prints Markdown; asserts nothing. Usage
// (bench/page/run.sh --filters prepares the arguments):
//   node filters.mjs --sizemole BIN --floor BIN --runstat BIN --tree DIR
//                    [--small DIR] [--runs N] [--many N]
// --small: a smaller tree of the same shape, for the memory's flatness.
// --many: that many searches in a row on a fresh program, for its memory
// over many searches (it keeps the last few searches' results).
import http from "node:http";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";

const { values: opts } = parseArgs({
  options: {
    sizemole: { type: "string" },
    floor: { type: "string" },
    runstat: { type: "string" },
    tree: { type: "string" },
    small: { type: "string" },
    runs: { type: "string", default: "7" },
    many: { type: "string", default: "0" },
  },
});
if (!opts.sizemole || !opts.floor || !opts.runstat || !opts.tree)
  throw new Error("--sizemole, --floor, --runstat and --tree are needed");
const runs = Number(opts.runs);
const log = (...args) => console.error(...args);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const TICK = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim()) || 100;

// The searches: the page's request members and the same options on the
// command line. The generated files are dated when the tree was made, so
// the dates let all of them through; the extension list lets some of them.
// (Size on disk is left out: the generated files take none, so with a
// minimum size nothing would be left to rank or total.)
const searches = [
  { name: "no option", members: {}, args: [] },
  {
    name: "every filter, one file system, the totals in the event",
    members: {
      minSize: "1K",
      ext: "iso,mp4,jpg,tar.gz",
      newer: "2020-01-01",
      older: "2100-01-01",
      xdev: true,
      byExt: true,
    },
    args: ["-min-size", "1K", "-ext", "iso,mp4,jpg,tar.gz", "-newer", "2020-01-01", "-older", "2100-01-01", "-xdev"],
  },
];

// The program without a display, its URL, and a client that speaks to it
// with the secret in its header field, as the page does.
async function startService() {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(opts.sizemole, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL within 10 s: ${stderr}`)), 10_000);
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => {
      stderr += chunk;
      const found = stderr.match(/http:\/\/127\.0\.0\.1:(\d+)\/[?#]token=([0-9a-f]+)/);
      if (found) {
        clearTimeout(timer);
        resolve({ port: Number(found[1]), token: found[2] });
      }
    });
  });
  const host = `127.0.0.1:${url.port}`;
  const headers = { Host: host, "X-Sizemole-Secret": url.token };
  // A connection for each call: the program closes idle ones, and a call
  // on one it just closed would be lost.
  const agent = new http.Agent({ keepAlive: false, maxSockets: 1 });
  const call = (method, args) =>
    new Promise((resolve, reject) => {
      const body = JSON.stringify(args);
      const request = http.request(
        { host: "127.0.0.1", port: url.port, path: `/call/${method}`, method: "POST", agent, headers: { ...headers, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) } },
        (r) => {
          let text = "";
          r.setEncoding("utf8");
          r.on("data", (chunk) => (text += chunk));
          r.on("end", () => {
            const answer = JSON.parse(text);
            answer.error ? reject(new Error(`${method}: ${answer.error}`)) : resolve(answer.result);
          });
        },
      );
      request.on("error", reject);
      request.end(body);
    });
  // The event stream: resolves done(id) with the wall-clock instant its
  // "search-done" arrived, and its payload.
  const waiting = new Map();
  await new Promise((resolve, reject) => {
    http
      .get({ host: "127.0.0.1", port: url.port, path: "/events", headers }, (r) => {
        if (r.statusCode !== 200) return reject(new Error(`/events: HTTP ${r.statusCode}`));
        r.setEncoding("utf8");
        let buffer = "";
        r.on("data", (chunk) => {
          const now = performance.now();
          buffer += chunk;
          let end;
          while ((end = buffer.indexOf("\n\n")) >= 0) {
            const frame = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            if (!frame.includes("event: search-done\n")) continue;
            const data = JSON.parse(frame.slice(frame.indexOf("data: ") + 6));
            waiting.get(data.id)?.({ at: now, data });
          }
        });
        resolve();
      })
      .on("error", reject);
  });
  const done = (id) => new Promise((resolve) => waiting.set(id, resolve));
  return { child, call, done, stop: () => child.kill("SIGTERM") };
}

// utime + stime of a process in seconds, and its peak and current RSS in MiB.
function processStats(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kib = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m"))[1]);
  return { cpu: (Number(fields[11]) + Number(fields[12])) / TICK, hwm: kib("VmHWM") / 1024, rss: kib("VmRSS") / 1024 };
}

const work = mkdtempSync(join(tmpdir(), "sizemole-filters-bench-"));
// One command under runstat: wall and CPU seconds, peak RSS in MiB.
function measured(args) {
  const out = join(work, "run.tsv");
  rmSync(out, { force: true });
  const r = spawnSync(opts.runstat, [out, ...args], { stdio: ["ignore", "ignore", "ignore"] });
  if (r.status !== 0) throw new Error(`${args.join(" ")}: status ${r.status}`);
  const [wall, user, sys, rss] = readFileSync(out, "utf8").trim().split(/\s+/).map(Number);
  return { wall, cpu: user + sys, rss: rss / 1024 };
}

let searchCounter = 0;
async function serviceRun(service, tree, members) {
  const id = `b${++searchCounter}`;
  const before = processStats(service.child.pid);
  const ended = service.done(id);
  const start = performance.now();
  await service.call("Start", [{ id, root: tree, top: 15, workers: 2, ...members }]);
  const { at, data } = await ended;
  const after = processStats(service.child.pid);
  if (data.error) throw new Error(`search ${id}: ${data.error}`);
  return { wall: (at - start) / 1000, cpu: after.cpu - before.cpu, hwm: after.hwm, data };
}

const service = await startService();
const out = [];
try {
  const idle = processStats(service.child.pid);
  out.push(`Program at rest after start-up: ${idle.rss.toFixed(1)} MiB resident, peak ${idle.hwm.toFixed(1)} MiB.`);
  out.push("");
  for (const search of searches) {
    const cliArgs = [opts.sizemole, "-quiet", "-n", "15", "-workers", "2", ...search.args, opts.tree];
    const floorArgs = [opts.floor, "-total", "-workers", "2", opts.tree];
    log(`${search.name}: warm-up`);
    measured(floorArgs);
    measured(cliArgs);
    const first = await serviceRun(service, opts.tree, search.members);
    const rows = { floor: [], cli: [], service: [] };
    for (let i = 0; i < runs; i++) {
      log(`${search.name}: round ${i + 1} of ${runs}`);
      // Each round in another order, so that drift spreads over all three.
      const order = [["floor", () => measured(floorArgs)], ["cli", () => measured(cliArgs)], ["service", () => serviceRun(service, opts.tree, search.members)]];
      for (let k = 0; k < i % 3; k++) order.push(order.shift());
      for (const [name, run] of order) rows[name].push(await run());
    }
    const m = (name, key) => median(rows[name].map((r) => r[key]));
    out.push(`### ${search.name}`);
    out.push("");
    out.push(`Page request members: \`${JSON.stringify(search.members)}\`; command line: \`sizemole -n 15 -workers 2 ${search.args.join(" ")} TREE\`.`);
    out.push("");
    out.push("| run | median wall (s) | wall / floor | wall / command line | median CPU (s) | CPU / floor | CPU / command line |");
    out.push("|---|--:|--:|--:|--:|--:|--:|");
    for (const [name, label] of [["floor", "floor -workers 2"], ["cli", "command line"], ["service", "search service (page's calls)"]]) {
      out.push(`| ${label} | ${m(name, "wall").toFixed(3)} | ${(m(name, "wall") / m("floor", "wall")).toFixed(3)} | ${(m(name, "wall") / m("cli", "wall")).toFixed(3)} | ${m(name, "cpu").toFixed(3)} | ${(m(name, "cpu") / m("floor", "cpu")).toFixed(3)} | ${(m(name, "cpu") / m("cli", "cpu")).toFixed(3)} |`);
    }
    // Per-round ratios, the steadier view on a loaded machine.
    const perRound = rows.service.map((r, i) => r.wall / rows.cli[i].wall);
    out.push("");
    out.push(`Per round, service wall over command-line wall: median ${median(perRound).toFixed(3)}, range ${Math.min(...perRound).toFixed(3)} to ${Math.max(...perRound).toFixed(3)}. Command line peak RSS ${Math.max(...rows.cli.map((r) => r.rss)).toFixed(1)} MiB; the program's peak after these searches ${rows.service.at(-1).hwm.toFixed(1)} MiB.`);
    const d = first.data;
    out.push(`"search-done": sizeKind ${d.sizeKind}${d.matched !== undefined ? `, matched ${d.matched}` : ""}, ${d.extensions ? `${d.extensions.length} extension rows` : "no extension rows (byExt not asked)"}, lessOnDisk ${d.lessOnDisk}.`);
    out.push("");
  }
  if (opts.small) {
    // The peak of a fresh program over one search of each tree: flat when it
    // does not grow with the tree.
    out.push("### Memory against the tree's size");
    out.push("");
    out.push("| tree | program's peak RSS after one search (MiB) | command line's peak RSS (MiB) |");
    out.push("|---|--:|--:|");
    for (const tree of [opts.small, opts.tree]) {
      const fresh = await startService();
      try {
        const r = await serviceRun(fresh, tree, searches[1].members);
        const cli = measured([opts.sizemole, "-quiet", "-n", "15", "-workers", "2", ...searches[1].args, tree]);
        out.push(`| ${tree} | ${r.hwm.toFixed(1)} | ${cli.rss.toFixed(1)} |`);
      } finally {
        fresh.stop();
      }
    }
    out.push("");
  }
  const many = Number(opts.many);
  if (many > 0) {
    // Resident and peak memory of a fresh program after each of many
    // searches with every filter and the totals by extension.
    out.push(`### Memory over ${many} searches`);
    out.push("");
    out.push("| searches | resident (MiB) | peak (MiB) |");
    out.push("|--:|--:|--:|");
    const fresh = await startService();
    try {
      for (let i = 1; i <= many; i++) {
        log(`memory: search ${i} of ${many}`);
        await serviceRun(fresh, opts.tree, searches[1].members);
        const stats = processStats(fresh.child.pid);
        if (i <= 2 || i % 4 === 0 || i === many) out.push(`| ${i} | ${stats.rss.toFixed(1)} | ${stats.hwm.toFixed(1)} |`);
      }
    } finally {
      fresh.stop();
    }
    out.push("");
  }
} finally {
  service.stop();
  rmSync(work, { recursive: true, force: true });
}
console.log(out.join("\n"));

// Fixtures of the browser tests: the program started as its browser shell,
// Debian's Chromium, temporary trees of exact sizes and small page helpers.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// The program under test: $SIZEMOLE, else the test build's binary.
export const binary = process.env.SIZEMOLE ?? path.join(repo, "build", "sizemole");

// The same build's browser shell whose directory listings each wait a
// while (tests/web/paced_shell.cpp), for searches slow enough to watch.
export const pacedShell = process.env.SIZEMOLE_PACED ?? path.join(path.dirname(binary), "tests", "sizemole_paced_shell");

export const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";

export const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-sync",
  "--disable-quic",
];

// Starts the program without arguments; `url` resolves once it has printed
// its URL. Display variables are removed so that it takes the browser shell
// and opens no browser of its own; `env` sets variables on top.
// `args` and `as` ({uid, gid}: another user) are for the stand-ins above.
export function startProgram(program = binary, { args = [], as = {}, env: extra = {} } = {}) {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, extra);
  const child = spawn(program, args, { env, stdio: ["ignore", "ignore", "pipe"], ...as });
  let stderr = "";
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL within 10 s; stderr: ${stderr}`)), 10_000);
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => {
      stderr += chunk;
      const found = stderr.match(/http:\/\/127\.0\.0\.1:\d+\/\S*/);
      if (found) {
        clearTimeout(timer);
        resolve(found[0]);
      }
    });
    child.on("error", reject);
    exited.then(({ code, signal }) => reject(new Error(`exited (${code ?? signal}) before its URL: ${stderr}`)));
  });
  return {
    url,
    pid: child.pid,
    stderr: () => stderr,
    // Interrupts the program and resolves with how it ended.
    async stop(signal = "SIGTERM") {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      return exited;
    },
  };
}

export function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath, args: chromiumArgs });
}

// Opens the program's page in a fresh context (the printed URL hands over the
// secret) and waits until the load-time calls have been answered.
// `init`, a function, runs in the page before its own script; `platform`,
// an object, answers the page's Platform call in the program's place.
export async function openPage(browser, url, { locale = "en-US", width = 900, height = 640, init, platform } = {}) {
  const context = await browser.newContext({ locale, viewport: { width, height } });
  const page = await context.newPage();
  if (init) await page.addInitScript(init);
  if (platform) {
    await page.route("**/call/Platform", (route) =>
      route.fulfill({ contentType: "application/json", body: JSON.stringify({ result: platform }) }),
    );
  }
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  page.errors = errors;
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById("app-footer").childNodes.length > 0);
  return page;
}

// Makes a temporary directory holding `files` (relative path -> size in
// bytes, made as sparse files) and `dirs` (relative paths of extra empty
// directories). Returns its path.
export function makeTree({ files = {}, dirs = [] } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "sizemole-web-"));
  for (const dir of dirs) fs.mkdirSync(path.join(root, dir), { recursive: true });
  for (const [name, size] of Object.entries(files)) {
    const file = path.join(root, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, "");
    fs.truncateSync(file, size);
  }
  return root;
}

export function removeTree(root) {
  fs.rmSync(root, { recursive: true, force: true });
}

// The product facts as the program line states them: "name version - (c)
// notice (url)".
export function programFacts() {
  const line = execFileSync(binary, ["-version"], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  const facts = line.trim().match(/^(\S+) (\S+) - (.*) \((https?:\/\/[^)]*)\)$/);
  if (!facts) throw new Error(`unexpected program line: ${line}`);
  const [, name, version, copyright, url] = facts;
  return { name, version, copyright, url };
}

// The service's default worker count, computed as the program does.
export function defaultWorkers() {
  const spare = os.availableParallelism() - 1;
  return spare < 2 ? 1 : spare;
}

// Records every text the status bar shows from now on, in page.statusLog().
export async function recordStatus(page) {
  await page.evaluate(() => {
    window.__statusLog = [];
    const status = document.getElementById("status");
    // One record per text set, even when several come within one task.
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) window.__statusLog.push(node.textContent);
      }
    }).observe(status, { childList: true });
  });
  page.statusLog = () => page.evaluate(() => window.__statusLog);
}

// Resolves with the status text once a search of the page has ended.
export async function waitForEnd(page, timeout = 60_000) {
  await page.waitForFunction(
    () => /^(Done in |Error: )/.test(document.getElementById("status").textContent),
    null,
    { timeout },
  );
  return page.textContent("#status");
}

// The rows of the results list as plain records.
export function rows(page) {
  return page.$$eval(".row", (list) =>
    list.map((row) => ({
      className: row.className,
      title: row.title,
      name: row.querySelector(".row-name").textContent,
      nameClass: row.querySelector(".row-name").className,
      nameTitle: row.querySelector(".row-name").title,
      meta: row.querySelector(".row-meta").textContent,
    })),
  );
}

// Captures the JSON arguments of every call of `method` the page makes;
// with `answer` the call is answered here and never reaches the program.
export async function captureCalls(page, method, answer) {
  const calls = [];
  await page.route(`**/call/${method}`, (route) => {
    calls.push(route.request().postDataJSON());
    if (answer === undefined) return route.continue();
    return route.fulfill({ contentType: "application/json", body: JSON.stringify(answer) });
  });
  return calls;
}

// A relay between the page and the program that can break the page's event
// stream, as a network or a stalled page would: it listens on a port of its
// own and passes every request on to the program at `programUrl` (with the
// program's own Host and Origin, so the program's checks hold as for a
// direct page), and every answer back.
//   url                the program's page URL through the relay
//   cutStream(n, opts) cuts the open event stream in the middle of its n-th
//                      "search-results" event from now; with opts.lastEventId
//                      the stream that reopens claims that id instead of its
//                      own
//   streams            the Last-Event-ID (or null) of each stream opened
//   cuts               how many streams were cut
//   dribble            when set before the page opens, the event stream goes
//                      on a byte at a time, a millisecond apart, so that
//                      events and characters are split between reads
export async function startRelay(programUrl) {
  const target = new URL(programUrl);
  const marker = "event: search-results";
  const relay = { streams: [], cuts: 0 };
  let cut = null; // { left, lastEventId }
  let forgeNext = null;
  const server = http.createServer((request, response) => {
    const headers = { ...request.headers, host: target.host };
    if (headers.origin) headers.origin = target.origin;
    const isStream = request.url.startsWith("/events");
    if (isStream) {
      if (forgeNext !== null) {
        headers["last-event-id"] = forgeNext;
        forgeNext = null;
      }
      relay.streams.push(headers["last-event-id"] ?? null);
    }
    const upstream = http.request(
      { host: target.hostname, port: target.port, method: request.method, path: request.url, headers },
      (answer) => {
        response.writeHead(answer.statusCode, answer.headers);
        if (!isStream) return answer.pipe(response);
        if (relay.dribble) return dribble(answer, response);
        let text = "";
        let broken = false;
        answer.setEncoding("utf8");
        answer.on("data", (chunk) => {
          if (broken) return;
          if (!cut) return response.write(chunk);
          // Where the cut's event begins in this chunk, if it does.
          const before = text.length;
          text += chunk;
          let at = -1;
          for (let from = Math.max(0, before - marker.length); cut.left > 0; ) {
            at = text.indexOf(marker, from);
            if (at < 0) break;
            from = at + marker.length;
            cut.left--;
          }
          if (cut.left > 0 || at < 0) {
            text = text.slice(-marker.length);
            return response.write(chunk);
          }
          // What came before and half of the event's first line go out, then
          // the connection breaks.
          broken = true;
          forgeNext = cut.lastEventId ?? null;
          cut = null;
          relay.cuts++;
          response.write(chunk.slice(0, Math.max(0, at - before) + 10), () => {
            answer.destroy();
            response.socket.destroy();
          });
        });
        answer.on("end", () => response.end());
        answer.on("error", () => response.destroy());
      },
    );
    upstream.on("error", () => response.destroy());
    request.pipe(upstream);
  });
  function dribble(answer, response) {
    const pending = [];
    const timer = setInterval(() => {
      const piece = pending[0];
      if (!piece) return;
      response.write(piece.subarray(0, 1));
      if (piece.length > 1) pending[0] = piece.subarray(1);
      else pending.shift();
    }, 1);
    answer.on("data", (chunk) => pending.push(chunk));
    const stop = () => clearInterval(timer);
    answer.on("end", () => {
      stop();
      response.end(Buffer.concat(pending));
    });
    answer.on("error", stop);
    response.on("close", stop);
  }
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  relay.url = `http://127.0.0.1:${server.address().port}${target.pathname}${target.search}${target.hash}`;
  relay.cutStream = (n = 1, { lastEventId } = {}) => {
    cut = { left: n, lastEventId };
  };
  relay.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    });
  return relay;
}

// The serious and critical findings of axe-core (npm) on the page as it
// is now, as "rule: target" lines. The page's own policy allows no inline
// script; axe is evaluated through the debugging protocol instead.
const axeSource = fs.readFileSync(path.join(repo, "tests", "web", "node_modules", "axe-core", "axe.min.js"), "utf8");
export async function seriousViolations(page) {
  const result = await page.evaluate(async (source) => {
    if (!window.axe) (0, eval)(source);
    const report = await window.axe.run(document, { resultTypes: ["violations"] });
    return report.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")} (${n.failureSummary})`));
  }, axeSource);
  return result;
}

// Installs window.__contrast in the page: (foreground, element) gives the
// contrast ratio of a colour (CSS text) over what lies behind `element`
// (its own background and those of its ancestors, composited), and
// window.__behind(element) that background as [r, g, b].
export async function installContrast(page) {
  await page.evaluate(() => {
    const parse = (text) => {
      const m = text.match(/rgba?\(([^)]*)\)/);
      if (!m) return [0, 0, 0, 0];
      const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
      return [r, g, b, a];
    };
    const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a)];
    const lin = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    const luminance = ([r, g, b]) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    window.__behind = (element, extra = []) => {
      const layers = [];
      for (let e = element; e; e = e.parentElement) layers.push(parse(getComputedStyle(e).backgroundColor));
      let colour = [255, 255, 255];
      for (const layer of layers.reverse()) colour = over(layer, colour);
      for (const layer of extra) colour = over(parse(layer), colour);
      return colour;
    };
    window.__contrast = (foreground, element, extra = []) => {
      const back = window.__behind(element, extra);
      const front = over(parse(foreground), back);
      const [hi, lo] = [luminance(front), luminance(back)].sort((a, b) => b - a);
      return (hi + 0.05) / (lo + 0.05);
    };
  });
}

// The text of an element that can be seen: what lies inside the boxes of
// its ancestors that clip (overflow hidden), character by character, with
// an ellipsis where an element with text-overflow: ellipsis cuts it.
export function visibleText(locator) {
  return locator.evaluate((element) => {
    let out = "";
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      let clip = null;
      let ellipsis = false;
      for (let e = node.parentElement; e && e !== element.parentElement; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.overflowX !== "visible") {
          const box = e.getBoundingClientRect();
          clip = clip ? Math.min(clip, box.right) : box.right;
          if (style.textOverflow === "ellipsis" && e.scrollWidth > e.clientWidth) ellipsis = true;
        }
      }
      const range = document.createRange();
      let cut = false;
      for (let i = 0; i < node.data.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = range.getBoundingClientRect();
        if (clip === null || box.right <= clip + 0.5) out += node.data[i];
        else cut = true;
      }
      if (cut && ellipsis) out += "…";
    }
    return out;
  });
}

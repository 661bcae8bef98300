// The secret of the search page in Debian's Chromium against the real
// program: it leaves the address bar, reaches no other local server, needs
// no cookie, survives a reload of the tab, and a browser started by the
// program gets it through a private forwarding page, never on its command
// line.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { launchBrowser, makeTree, openPage, removeTree, startProgram, waitForEnd } from "./support.mjs";

let program;
let url;
let secret;
let browser;
const trees = [];

function tree(spec) {
  const root = makeTree(spec);
  trees.push(root);
  return root;
}

async function scan(page, root) {
  await page.fill("#root", root);
  await page.click("#go");
  return waitForEnd(page);
}

// A local web server that writes down every request it gets, whole: its
// line, its header fields and its body; it answers `page` (a function of
// the request's path) or a page of its own.
async function recordingServer(page = () => "<!DOCTYPE html><title>other</title><p>another local server</p>") {
  const seen = [];
  const server = http.createServer((request, response) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      seen.push(`${request.method} ${request.url}\n${request.rawHeaders.join("\n")}\n\n${body}`);
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(page(request.url));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    seen,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

before(async () => {
  program = startProgram();
  url = await program.url;
  secret = new URL(url).hash.match(/token=([0-9a-f]+)/)[1];
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (program) await program.stop("SIGTERM");
  for (const root of trees) removeTree(root);
});

describe("the page's secret", () => {
  test("leaves the address bar, reaches no other local server, and a reload of the tab keeps working", async () => {
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}$/, "the printed address holds it in its fragment");
    const root = tree({ files: { "a.bin": 3000, "b.bin": 2000 } });
    const page = await openPage(browser, url);
    const context = page.context();
    // What the page itself sends to the program.
    const sent = [];
    page.on("request", (request) => sent.push(request));
    assert.equal(page.url(), url.slice(0, url.indexOf("#")), "the address bar lost the secret");
    assert.match(await scan(page, root), /^Done in /);
    assert.equal(await page.locator(".row").count(), 2);
    assert.deepEqual(await context.cookies(), [], "no cookie at all");
    // The event stream's worker got it by message, not in its address.
    for (const worker of page.workers()) assert.ok(!worker.url().includes(secret), worker.url());
    const calls = sent.filter((request) => new URL(request.url()).pathname.startsWith("/call/"));
    assert.ok(calls.length > 0);
    for (const request of calls) {
      assert.equal(await request.headerValue("x-sizemole-secret"), secret, request.url());
      assert.ok(!request.url().includes(secret), request.url());
    }

    // Another local server, visited in the same browser: directly, in a
    // second tab and in this one, and sent there by another site (the
    // loopback address by another name) with an image, a fetch that asks
    // for credentials, and a form.
    const other = await recordingServer();
    const foreign = await recordingServer(
      () => `<!DOCTYPE html><img src="${other.origin}/img">
<form id=f method=post action="${other.origin}/form"><input name=x value=1></form>
<script>
fetch("${other.origin}/fetch", { credentials: "include", mode: "no-cors" }).finally(() => {
  document.getElementById("f").submit();
});
</script>`,
    );
    try {
      const second = await context.newPage();
      await second.goto(`${other.origin}/direct`);
      await second.goto(`${foreign.origin.replace("127.0.0.1", "localhost")}/bounce`);
      await second.waitForURL(`${other.origin}/form`);
      await page.goto(`${other.origin}/same-tab`);
      await page.goBack();
      await page.waitForFunction(() => document.getElementById("app-footer").childNodes.length > 0);
      await second.close();
      const paths = other.seen.map((request) => request.split("\n")[0]);
      for (const want of ["GET /direct", "GET /img", "GET /fetch", "POST /form", "GET /same-tab"])
        assert.ok(paths.includes(want), `${want} in ${paths}`);
      for (const request of [...other.seen, ...foreign.seen]) assert.ok(!request.includes(secret), request);
    } finally {
      await other.close();
      await foreign.close();
    }

    // Back in its tab, and reloaded: the page still works without the
    // secret in its address.
    await page.reload();
    await page.waitForFunction(() => document.getElementById("app-footer").childNodes.length > 0);
    assert.ok(!page.url().includes(secret));
    assert.match(await scan(page, root), /^Done in /);
    assert.equal(await page.locator(".row").count(), 2);
    assert.deepEqual(page.errors, []);

    // Leaving, the page says goodbye with the secret's field.
    const bye = context.waitForEvent("request", (request) => request.url().endsWith("/bye"));
    await page.goto("about:blank");
    assert.equal(await (await bye).headerValue("x-sizemole-secret"), secret);
    await context.close();
  });

  // The address of a tab that never had the secret: the page loads, and
  // says what is wrong when it is asked to act.
  test("a page opened without it says so", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(url.slice(0, url.indexOf("#")));
    await page.fill("#root", "/");
    await page.click("#go");
    assert.equal(
      await waitForEnd(page),
      "Error: this page was opened without its key: open the address that sizemole printed",
    );
    await context.close();
  });
});

// With a display but no window, sizemole starts the browser through
// xdg-open, here a stand-in that writes down the one argument it got: the
// page must open from that, in a real browser.
test("the browser started by sizemole opens the page through its forwarding page", async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "sizemole-web-launch-"));
  try {
    fs.mkdirSync(path.join(work, "bin"));
    fs.mkdirSync(path.join(work, "runtime"), { mode: 0o700 });
    const record = path.join(work, "xdg-open.args");
    fs.writeFileSync(
      path.join(work, "bin", "xdg-open"),
      `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}.partial' && /usr/bin/mv '${record}.partial' '${record}'\n`,
      { mode: 0o755 },
    );
    const launched = startProgram(undefined, {
      env: { DISPLAY: ":987", PATH: path.join(work, "bin"), XDG_RUNTIME_DIR: path.join(work, "runtime") },
    });
    try {
      const printed = await launched.url;
      const printedSecret = new URL(printed).hash.match(/token=([0-9a-f]+)/)[1];
      const deadline = Date.now() + 10_000;
      while (!fs.existsSync(record) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      const args = fs.readFileSync(record, "utf8");
      assert.match(args, /^file:\/\/\/.*\/runtime\/sizemole-page-[0-9a-f]{32}\.html\n$/);
      assert.ok(!args.includes(printedSecret));

      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(args.trim());
      await page.waitForURL(/^http:\/\/127\.0\.0\.1:\d+\/$/);
      await page.waitForFunction(() => document.getElementById("app-footer").childNodes.length > 0);
      assert.equal(page.url(), printed.slice(0, printed.indexOf("#")));
      assert.match(await scan(page, tree({ files: { "x.bin": 10 } })), /^Done in /);
      assert.equal(await page.locator(".row").count(), 1);
      await context.close();
    } finally {
      const { code } = await launched.stop("SIGTERM");
      assert.equal(code, 0);
    }
    assert.deepEqual(fs.readdirSync(path.join(work, "runtime")), [], "the forwarding page is gone");
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});

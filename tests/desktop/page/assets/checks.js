// The window module's test page: a bridge like the program's page has, and
// checks of the shell that the page runs by itself. The mode comes from the
// query of the start address:
//   ?mode=checks        run every check, then call Report with the outcomes
//   ?mode=pick&dir=D    call Pick(D, "Use this folder"), Report its outcome
//   ?mode=save&dir=D&name=N   call Save(D, N, "Export results"), Report its outcome
//   (none)              wait; the test drives the window from outside
const handler = window.webkit.messageHandlers.sizemole;
const pending = new Map();
const listeners = new Map();
let nextId = 0;
window.__sizemole = {
  reply(id, result, error) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (typeof error === "string" && error !== "") call.reject(new Error(error));
    else call.resolve(result);
  },
  event(name, payload) {
    for (const listener of listeners.get(name) ?? []) listener(payload);
  },
};

function call(method, ...args) {
  return new Promise((resolve, reject) => {
    const id = ++nextId;
    pending.set(id, { resolve, reject });
    handler.postMessage(JSON.stringify({ id, method, args }));
  });
}

function on(name, listener) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(listener);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function expect(ok, what) {
  if (!ok) throw new Error(what);
}

async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e.message;
  }
  return "(resolved)";
}

// Runs one burst and checks it: every event arrives, once, each thread's in
// its order, and with `ordered` all of them in the order of their stamps.
async function burst(count, ordered) {
  const got = [];
  let done;
  const ended = new Promise((resolve) => (done = resolve));
  listeners.set("burst", [(p) => got.push(p)]);
  listeners.set("burst-end", [(p) => done(p)]);
  await call("Burst", count, ordered);
  const end = await ended;
  expect(end.count === 2 * count, `end says ${end.count}`);
  expect(got.length === 2 * count, `${got.length} of ${2 * count} events before the end`);
  const next = [0, 0];
  for (const [i, e] of got.entries()) {
    expect(e.seq === next[e.t], `thread ${e.t}: seq ${e.seq} where ${next[e.t]} was due`);
    next[e.t]++;
    if (ordered) expect(e.stamp === i, `stamp ${e.stamp} arrived as event ${i}`);
  }
  return got.length;
}

const checks = {
  async assets() {
    const marker = getComputedStyle(document.getElementById("marker"));
    expect(marker.width === "123px", `style.css not applied: width ${marker.width}`);
    expect(document.characterSet === "UTF-8", `character set ${document.characterSet}`);
    const text = document.getElementById("text").textContent;
    expect(text === "Scanning… © ✓", `text decoded as ${text}`);
    expect(location.href === "sizemole://app/?mode=checks", `address ${location.href}`);
  },
  async served() {
    const types = {};
    for (const path of ["/", "/index.html?x=1#y", "/style.css", "/assets/checks.js", "/nope",
                        "/assets/", "/assets/nope.js", "/assets/../style.css", "/index.html/"]) {
      const r = await fetch(path);
      types[path] = `${r.status} ${r.headers.get("content-type")}`;
    }
    return types;
  },
  async otherHost() {
    try {
      const r = await fetch("sizemole://elsewhere/index.html");
      return r.status;
    } catch (e) {
      return "refused";
    }
  },
  async echo() {
    const value = { s: "päth \"q\" \\ </script> \u2028 \u0000 ✓", n: -1.5, a: [1, null, true], o: {} };
    const back = await call("Echo", value);
    expect(JSON.stringify(back) === JSON.stringify(value), `echo gave ${JSON.stringify(back)} for ${JSON.stringify(value)}`);
    expect((await call("Echo")) === null, "echo of nothing is not null");
  },
  async errors() {
    return {
      fail: await rejection(call("Fail", "bad \"thing\"\nhere ✓")),
      unknown: await rejection(call("NoSuchMethod")),
      openURL: await rejection(call("OpenURL", "file:///etc/passwd")),
    };
  },
  async malformed() {
    const answer = (id) => new Promise((resolve) => pending.set(id, { resolve, reject: (e) => resolve(e.message) }));
    const args = answer(1001);
    handler.postMessage(JSON.stringify({ id: 1001, method: "Echo", args: 5 }));
    const method = answer(1002);
    handler.postMessage(JSON.stringify({ id: 1002, args: [] }));
    handler.postMessage("not json");
    handler.postMessage(JSON.stringify({ method: "Echo", args: [1] }));
    return { args: await args, method: await method };
  },
  async slowCallKeepsWindowAlive() {
    const order = [];
    const slow = call("Sleep", 1500).then(() => order.push("slow"));
    const fast = call("Echo", "fast").then(() => order.push("fast"));
    await Promise.all([slow, fast]);
    expect(order.join() === "fast,slow", `answered in the order ${order.join()}`);
  },
  async burstOrdered() {
    return burst(3000, true);
  },
  async burstFree() {
    return burst(3000, false);
  },
  async navigationRefused() {
    location.href = "http://127.0.0.1:9/elsewhere";
    await sleep(300);
    const a = document.createElement("a");
    a.href = "file:///etc/passwd";
    document.body.append(a);
    a.click();
    await sleep(300);
    const opened = window.open("http://127.0.0.1:9/popup");
    await sleep(300);
    expect(opened === null, "window.open made a window");
    expect(location.href.startsWith("sizemole://app/"), `went to ${location.href}`);
  },
  async openURL() {
    handler.postMessage(JSON.stringify({ openURL: "file:///etc/passwd" }));
    handler.postMessage(JSON.stringify({ openURL: "javascript:alert(1)" }));
    handler.postMessage(JSON.stringify({ openURL: "https://sizemole.test/from-page" }));
    await call("OpenURL", "http://sizemole.test/from-thread");
  },
};

async function runChecks() {
  const report = {};
  for (const [name, check] of Object.entries(checks)) {
    try {
      const value = await check();
      report[name] = value === undefined ? "ok" : value;
    } catch (e) {
      report[name] = `FAILED: ${e.message}`;
    }
  }
  await call("Report", report);
}

const params = new URLSearchParams(location.search);
if (params.get("mode") === "checks") runChecks();
if (params.get("mode") === "pick") {
  call("Pick", params.get("dir") ?? "", params.get("dir") ? "Use this folder" : "").then(
    (chosen) => call("Report", { chosen }),
    (e) => call("Report", { error: e.message }));
}
if (params.get("mode") === "save") {
  call("Save", params.get("dir") ?? "", params.get("name") ?? "", "Export results").then(
    (chosen) => call("Report", { chosen }),
    (e) => call("Report", { error: e.message }));
}

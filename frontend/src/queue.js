// The page's work queue, and event listeners that run from it.

// The page's work queue: events and the removal of old rows run from it in
// order, in slices of some 50 milliseconds. A burst of result batches
// (100,000 results are 500 events, often hundreds in one network read) or
// a list of 100,000 rows to remove then never makes one long task, and the
// page is painted between the slices. Every frame drawn while a long list
// fills costs the list's layout and layers again, so the slices are no
// shorter than the page needs to stay responsive.
function workQueue() {
  const SLICE_MS = 50;
  const jobs = [];
  let head = 0;
  let scheduled = false;
  const wakeup = new MessageChannel();

  function drain() {
    scheduled = false;
    const end = performance.now() + SLICE_MS;
    while (head < jobs.length) {
      const job = jobs[head];
      jobs[head++] = undefined;
      job();
      if (performance.now() >= end) break;
    }
    if (head < jobs.length) {
      schedule();
    } else {
      jobs.length = 0;
      head = 0;
    }
  }

  function schedule() {
    if (scheduled) return;
    scheduled = true;
    wakeup.port2.postMessage(null);
  }
  wakeup.port1.onmessage = drain;

  return {
    push(job) {
      jobs.push(job);
      schedule();
    },
  };
}

export const work = workQueue();

// Event listeners by name. An event goes through the work queue and its
// payload is read (parsed) only when its turn comes.
export function eventListeners() {
  const listeners = new Map();
  return {
    // Whether `name` had no listener before.
    on(name, handler) {
      const first = !listeners.has(name);
      if (first) listeners.set(name, []);
      listeners.get(name).push(handler);
      return first;
    },
    push(name, read) {
      work.push(() => {
        const handlers = listeners.get(name);
        if (!handlers) return;
        const payload = read();
        for (const handler of handlers) handler(payload);
      });
    },
  };
}

"use strict";
// The service worker's handlers, run against a fake `self`.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const SOURCE = fs.readFileSync(path.join(__dirname, "../../src/web/sw.js"), "utf8");

// Loads the worker with a `self` that records what it is asked to do;
// `windows` are the clients `matchAll` finds.
function load(windows = []) {
  const calls = [];
  const listeners = {};
  const self = {
    addEventListener: (type, handler) => { listeners[type] = handler; },
    skipWaiting: () => { calls.push(["skipWaiting"]); return Promise.resolve(); },
    clients: {
      claim: () => { calls.push(["claim"]); return Promise.resolve(); },
      matchAll: (options) => {
        calls.push(["matchAll", JSON.parse(JSON.stringify(options))]);
        return Promise.resolve(windows);
      },
      openWindow: (url) => { calls.push(["openWindow", url]); return Promise.resolve(null); },
    },
    registration: {
      // Objects made inside the worker's realm are copied out, so that they
    // compare as plain data.
    showNotification: (title, options) => {
      calls.push(["showNotification", title, JSON.parse(JSON.stringify(options))]);
      return Promise.resolve();
    },
    },
  };
  vm.runInNewContext(SOURCE, { self });
  // Fires `type` and waits for what the handler hands to waitUntil.
  async function fire(type, extra = {}) {
    let waited = Promise.resolve();
    listeners[type]({ ...extra, waitUntil: (p) => { waited = p; } });
    await waited;
  }
  return { calls, fire };
}

test("installing skips waiting and activating claims the open pages", async () => {
  const worker = load();
  await worker.fire("install");
  await worker.fire("activate");
  assert.deepEqual(worker.calls, [["skipWaiting"], ["claim"]]);
});

test("a push shows the one fixed notification, re-alerting under its tag", async () => {
  const worker = load();
  await worker.fire("push", { data: null });
  assert.deepEqual(worker.calls, [["showNotification", "Kestrova", {
    body: "Someone wants to use your computer. Tap to review.",
    tag: "pair",
    renotify: true,
    icon: "icon.png",
  }]]);
});

test("a click closes the notification and focuses the first window, or opens one", async () => {
  const focused = [];
  const windows = [{ focus: () => { focused.push(0); } }, { focus: () => { focused.push(1); } }];
  for (const [name, found, expected] of [
    ["two windows", windows, []],
    ["none", [], [["openWindow", "./"]]],
  ]) {
    focused.length = 0;
    const worker = load(found);
    let closed = 0;
    await worker.fire("notificationclick", { notification: { close: () => { closed++; } } });
    assert.equal(closed, 1, name);
    assert.deepEqual(worker.calls[0], ["matchAll", { type: "window", includeUncontrolled: true }], name);
    assert.deepEqual(worker.calls.slice(1), expected, name);
    assert.deepEqual(focused, found.length ? [0] : [], name);
  }
});

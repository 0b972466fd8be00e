"use strict";
// The pair page's logic, run without a browser: node --test tests/web/

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const webDir = path.join(__dirname, "..", "..", "src", "web");
const PairLogic = require(path.join(webDir, "pair_logic.js"));

test("device name comes from the user agent, first match wins", () => {
  const cases = [
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148 Safari/604.1", "iPhone"],
    ["Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148 Safari/604.1", "iPad"],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/124.0 Mobile Safari/537.36", "Android phone"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/124.0 Safari/537.36", "Windows computer"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.4 Safari/605.1.15", "Mac"],
    ["Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0", "Browser"],
    ["Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 Chrome/124.0 Safari/537.36", "Browser"],
    ["", "Browser"],
    [undefined, "Browser"],
  ];
  for (const [ua, name] of cases) assert.equal(PairLogic.deviceName(ua), name, String(ua));
});

test("the code field keeps six digits at most, grouped in threes", () => {
  const cases = [
    ["", ""],
    ["1", "1"],
    ["123", "123"],
    ["1234", "123 4"],
    ["123456", "123 456"],
    ["1234567", "123 456"],
    ["12 34 56", "123 456"],
    ["123 456 ", "123 456"],
    ["a1b2-c3.d4", "123 4"],
    ["٣٤٥", ""], // only ASCII digits count
    ["abc", ""],
  ];
  for (const [typed, shown] of cases) assert.equal(PairLogic.formatCode(typed), shown, typed);
});

test("typing the sixth digit submits only while the button is enabled", () => {
  const cases = [
    // previous field text, text after typing, button enabled, submits
    ["123 45", "123 456", true, true],
    ["", "123456", true, true], // pasted or autofilled at once
    ["123 45", "123 456", false, false],
    ["123 456", "123 4567", true, false], // a seventh digit changes nothing
    ["123 456", "123 456", true, false],
    ["123 4", "123 45", true, false],
    ["123 456", "123 45", true, false],
  ];
  for (const [before, after, enabled, submits] of cases) {
    assert.equal(PairLogic.shouldAutoSubmit(before, after, enabled), submits, `${before} -> ${after}`);
  }
});

test("a submission needs exactly six digits", () => {
  for (const code of ["", "12345", "123 45", "1234567", "abcdef"]) {
    assert.deepEqual(PairLogic.pairRequest(code, "Mira's iPhone"),
      { ok: false, message: "The code is 6 digits." }, code);
  }
});

test("the pair request carries the digits and the name as typed", () => {
  const cases = [
    ["123 456", "Mira's iPhone"],
    ["123456", ""],
    ["000 001", "Quote \" backslash \\ and </script>"],
    ["987 654", "Ünïcødé 📱"],
  ];
  for (const [code, name] of cases) {
    const request = PairLogic.pairRequest(code, name);
    assert.equal(request.ok, true);
    assert.deepEqual(JSON.parse(request.body), { code: code.replace(" ", ""), name });
  }
});

test("the answer to the pair request gives an id or the message to show", () => {
  const cases = [
    [true, '{"id":"r-1"}', { ok: true, id: "r-1" }],
    [false, '{"error":"That is not the code on the computer."}', { ok: false, message: "That is not the code on the computer." }],
    [false, '{"error":"Give this device a name."}', { ok: false, message: "Give this device a name." }],
    [false, '{"error":""}', { ok: false, message: "That did not work." }],
    [false, '{"error":42}', { ok: false, message: "That did not work." }],
    [false, "<html>Bad Gateway</html>", { ok: false, message: "That did not work." }],
    [false, "", { ok: false, message: "That did not work." }],
    [true, "{}", { ok: false, message: "That did not work." }],
    [true, '{"id":7}', { ok: false, message: "That did not work." }],
    [true, "not json", { ok: false, message: "That did not work." }],
  ];
  for (const [success, body, expected] of cases) {
    assert.deepEqual(PairLogic.pairReply(success, body), expected, body);
  }
});

test("the wait address carries the id intact", () => {
  for (const id of ["abc123", "a b&c=d", "ü/?#%"]) {
    const url = new URL(PairLogic.waitPath(id), "https://relay.example/m/abc/");
    assert.equal(url.pathname, "/m/abc/pair/wait");
    assert.equal(url.searchParams.get("id"), id);
  }
});

test("each poll of pair/wait is an outcome, another poll, or a retry", () => {
  const cases = [
    [true, '{"status":"allowed","token":"ab12"}', { kind: "allowed", token: "ab12" }],
    [true, '{"status":"pending"}', { kind: "pending" }],
    [true, '{"status":"denied"}', { kind: "denied" }],
    [true, '{"status":"gone"}', { kind: "gone" }],
    [true, '{"status":"allowed"}', { kind: "retry" }],
    [true, '{"status":"allowed","token":""}', { kind: "retry" }],
    [true, '{"status":"maybe"}', { kind: "retry" }],
    [true, "", { kind: "retry" }],
    [false, '{"status":"gone"}', { kind: "retry" }],
    [false, "Service Unavailable", { kind: "retry" }],
  ];
  for (const [success, body, expected] of cases) {
    assert.deepEqual(PairLogic.waitReply(success, body), expected, body);
  }
});

test("outcomes have their texts and tones", () => {
  const cases = [
    ["allowed", { text: "Connected.", tone: "good" }],
    ["denied", { text: "The owner said no.", tone: "bad" }],
    ["gone", { text: "Nobody answered in time. Try again.", tone: "bad" }],
    ["pending", null],
    ["retry", null],
  ];
  for (const [kind, shown] of cases) assert.deepEqual(PairLogic.outcomeStatus(kind), shown, kind);
});

test("the key is stored per folder of the page", () => {
  const cases = [
    ["/", "velmorin-key"],
    ["/index.html", "velmorin-key"],
    ["", "velmorin-key"],
    ["/m/abc/", "velmorin-key:/m/abc/"],
    ["/m/abc/index.html", "velmorin-key:/m/abc/"],
    ["/m/abc", "velmorin-key:/m/"],
  ];
  for (const [pathname, slot] of cases) assert.equal(PairLogic.keySlot(pathname), slot, pathname);
});

test("the web client is opened in the page's folder with the token", () => {
  for (const token of ["0123456789abcdef0123456789abcdef0123456789abcdef", "a+b/c=&d"]) {
    for (const page of ["http://192.168.1.5:9248/", "https://relay.example/m/abc/"]) {
      const url = new URL(PairLogic.clientLocation(token), page);
      assert.equal(url.pathname, new URL(page).pathname);
      assert.equal(url.searchParams.get("k"), token);
    }
  }
});

test("the page only calls the logic it inlines", () => {
  const page = fs.readFileSync(path.join(webDir, "pair.html"), "utf8");
  const used = new Set([...page.matchAll(/PairLogic\.(\w+)/g)].map((m) => m[1]));
  assert.ok(used.size > 0);
  for (const name of used) assert.ok(name in PairLogic, name);
});

test("waiting for the owner asks again while pending and after a failed request", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const answers = [
    () => ({ ok: true, text: async () => JSON.stringify({ status: "pending" }) }),
    () => { throw new Error("offline"); },
    () => ({ ok: true, text: async () => JSON.stringify({ status: "allowed", token: "t0k" }) }),
  ];
  const asked = [];
  const fetchFn = async (url, options) => {
    asked.push([url, options.cache]);
    return answers[asked.length - 1]();
  };
  const outcome = PairLogic.waitForOwner("req1", fetchFn);
  // The failed request waits before the next poll.
  for (let i = 0; i < 10 && asked.length < 2; i++) await new Promise(setImmediate);
  assert.equal(asked.length, 2);
  t.mock.timers.tick(PairLogic.RETRY_MS);
  assert.deepEqual(await outcome, PairLogic.waitReply(true, JSON.stringify({ status: "allowed", token: "t0k" })));
  assert.deepEqual(asked.map((a) => a[1]), ["no-store", "no-store", "no-store"]);
  assert.ok(asked.every((a) => a[0] === PairLogic.waitPath("req1")));
});

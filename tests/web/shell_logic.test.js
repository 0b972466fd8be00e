"use strict";
// The web client's settings, pairing, push and keyboard-bar decisions, run
// without a browser: node --test tests/web/

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const S = require(path.join(__dirname, "..", "..", "src", "web", "shell_logic.js"));

const H = 3600 * 1000;
const MIN = 60 * 1000;

test("the code is grouped after its third character; none yet shows six dots", () => {
  const cases = [
    ["123456", "123 456"],
    ["", "······"],
    [123456, "······"],
    [null, "······"],
    [undefined, "······"],
  ];
  for (const [code, text] of cases) assert.equal(S.formatCode(code), text, String(code));
});

test("the code's bar starts at ttl over every, at most full, and is empty on bad numbers", () => {
  const cases = [
    [{ ttl: 7000, every: 10000 }, { from: 0.7, ms: 7000 }],
    [{ ttl: 12000, every: 10000 }, { from: 1, ms: 12000 }],
    [{ ttl: 7000, every: 0 }, { from: 0, ms: 0 }],
    [{ ttl: 7000, every: -5 }, { from: 0, ms: 0 }],
    [{ ttl: -1, every: 10000 }, { from: 0, ms: 0 }],
    [{ ttl: "7000", every: 10000 }, { from: 0, ms: 0 }],
    [{ ttl: 7000 }, { from: 0, ms: 0 }],
    [{ every: 10000 }, { from: 0, ms: 0 }],
    [{ ttl: NaN, every: 10000 }, { from: 0, ms: 0 }],
  ];
  for (const [message, bar] of cases) assert.deepEqual(S.codeBar(message), bar, JSON.stringify(message));
});

test("the link line says when the relay link is not reachable yet", () => {
  const link = "https://relay.example/m/abc/?k=1";
  const cases = [
    [{ link, relay: false, relayHost: true }, link + " (relay not connected yet)"],
    [{ link, relay: true, relayHost: true }, link],
    [{ link, relay: false, relayHost: false }, link],
    [{ link, relay: false }, link],
    [{ link: "", relay: false, relayHost: true }, "Waiting for the computer…"],
    [{ link: 42, relay: true, relayHost: true }, "Waiting for the computer…"],
    [{}, "Waiting for the computer…"],
  ];
  for (const [message, line] of cases) assert.equal(S.linkLine(message), line, JSON.stringify(message));
});

test("the check-in counts hours, then minutes, then is due", () => {
  const now = Date.UTC(2026, 11, 16, 12, 0, 0);
  const leftOf = (ms) => (now + ms - 24 * H) / 1000; // `verified` leaving ms until due
  const cases = [
    [(now - 23.5 * H) / 1000, "check-in in 30 min"],
    [(now - 25 * H) / 1000, "check-in due"],
    [(now - 30 * 1000) / 1000, "check-in in 24 h"],
    [leftOf(90 * 1000), "check-in in 2 min"],
    [leftOf(20 * 1000), "check-in in 1 min"],
    [leftOf(H), "check-in in 60 min"],
    [leftOf(H + 31 * MIN), "check-in in 2 h"],
    [leftOf(0), "check-in due"],
    ["1765800000", "check-in due"],
    [undefined, "check-in due"],
  ];
  for (const [verified, text] of cases) assert.equal(S.checkInText(verified, now), text, String(verified));
});

test("device rows: their details, their button and what it sends", () => {
  const now = Date.UTC(2026, 11, 16, 12, 0, 0);
  const added = Date.UTC(2026, 11, 1, 12, 0, 0) / 1000;
  const verified = (now - 2 * H) / 1000;
  const addedText = "added " + new Date(added * 1000).toLocaleDateString();
  const rows = S.deviceRows({
    t: "devices",
    list: [
      { id: "a", name: "My phone", owner: true, online: true, me: true, faceid: true, push: true, verified, added },
      { id: "b", name: "<img src=x onerror=alert(1)>", verified, added },
      { id: "c", name: "Owner link", owner: true, link: true, verified, added: "yesterday" },
      { name: "no id", verified, added },
      { id: 7, name: "number id" },
      null,
    ],
  }, now);
  assert.deepEqual(rows, [
    {
      id: "a", name: "My phone", button: null,
      detail: "Owner · connected now · this device · Face ID · notifications on · check-in in 22 h · " + addedText,
    },
    {
      id: "b", name: "<img src=x onerror=alert(1)>",
      detail: "Guest · check-in in 22 h · " + addedText,
      button: { label: "Disconnect", armed: "Sure?", message: { t: "forget", id: "b" } },
    },
    {
      id: "c", name: "Owner link",
      detail: "Owner · check-in in 22 h",
      button: { label: "New link", armed: "Sure?", message: { t: "resetlink" } },
    },
  ]);
  for (const list of [undefined, null, "[]", { 0: { id: "a" } }]) {
    assert.equal(S.deviceRows({ t: "devices", list }, now), null, JSON.stringify(list));
  }
});

test("the pairing dialog asks, or asks to renew without the owner switch", () => {
  const cases = [
    [{ id: "r1", name: "Pixel", renew: false },
      { id: "r1", renew: false, title: "Allow “Pixel” to use this computer?", ownSwitch: true,
        text: "It will see the screen and be able to click and type. It has to be allowed again every day." }],
    [{ id: "r2", name: "Pixel", renew: true },
      { id: "r2", renew: true, title: "Let “Pixel” keep using this computer?", ownSwitch: false,
        text: "Its daily check is due. Allow it for another day, or say no to cut it off." }],
    [{ id: "r3" }, { id: "r3", renew: false, title: "Allow “a device” to use this computer?", ownSwitch: true,
      text: "It will see the screen and be able to click and type. It has to be allowed again every day." }],
    [{ id: 3, name: "Pixel" }, null],
    [{ name: "Pixel" }, null],
  ];
  for (const [message, dialog] of cases) assert.deepEqual(S.pairDialog(message), dialog, JSON.stringify(message));

  const fresh = S.pairDialog({ id: "r1", name: "Pixel" });
  const renewal = S.pairDialog({ id: "r2", name: "Pixel", renew: true });
  assert.deepEqual(S.pairDecision(fresh, true, true), { t: "pairdecide", id: "r1", allow: true, owner: true });
  assert.deepEqual(S.pairDecision(fresh, false, false), { t: "pairdecide", id: "r1", allow: false, owner: false });
  assert.deepEqual(S.pairDecision(renewal, true, true), { t: "pairdecide", id: "r2", allow: true, owner: false });
  assert.equal(S.pairDoneCloses(fresh, { t: "pairdone", id: "r1" }), true);
  assert.equal(S.pairDoneCloses(fresh, { t: "pairdone", id: "r9" }), false);
  assert.equal(S.pairDoneCloses(null, { t: "pairdone", id: "r1" }), false);
});

test("the push row's text follows the app, the permission and the subscription", () => {
  const browser = { app: false, permission: "default", subscribed: false, turnedOff: false,
    appleMobile: false, standalone: false };
  const cases = [
    ["app with a token", { app: true, apns: "ab12" },
      "This phone is asked when someone enters the code.", true],
    ["app without a token", { app: true, apns: "" }, "Allow notifications for Kestrova in iOS Settings.", false],
    ["granted and subscribed", { permission: "granted", subscribed: true },
      "This device is asked when someone enters the code.", true],
    ["granted, no subscription", { permission: "granted" }, "Get a notification when someone enters the code.", false],
    ["denied", { permission: "denied" }, "Blocked in this browser's settings.", false],
    ["iPhone Safari", { appleMobile: true },
      "First add Kestrova to your Home Screen (Share → Add to Home Screen), then turn this on.", false],
    ["home-screen app", { appleMobile: true, standalone: true }, "Get a notification when someone enters the code.", false],
    ["Android", {}, "Get a notification when someone enters the code.", false],
    ["turned off here", { permission: "granted", turnedOff: true }, "Off for this device.", false],
  ];
  for (const [name, state, text, on] of cases) {
    assert.deepEqual(S.pushRow({ ...browser, ...state }), { text, on }, name);
  }
  const iPadOS = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.4 Safari/605.1.15";
  assert.equal(S.appleMobile("Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X)", 5), true);
  assert.equal(S.appleMobile(iPadOS, 5), true);
  assert.equal(S.appleMobile(iPadOS, 0), false);
  assert.equal(S.appleMobile("Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile", 5), false);
});

test("the push key decodes only as base64url of a P-256 point", () => {
  const point = Buffer.alloc(65, 0xfb);
  point[0] = 4;
  const good = point.toString("base64url");
  assert.deepEqual(S.vapidKey(good), new Uint8Array(point));
  assert.deepEqual(S.vapidKey(point.toString("base64")), null, "+ and / are not base64url");
  const bad = [
    "", good.slice(0, -4), good + "AA", Buffer.concat([Buffer.from([2]), point.subarray(1)]).toString("base64url"),
    good.slice(0, 20) + "!" + good.slice(21), "A", null, 65,
  ];
  for (const key of bad) assert.equal(S.vapidKey(key), null, String(key));
});

test("an armed button acts on a second tap within 3 s and goes back after them", () => {
  const b = new S.ArmedButton("Disconnect", "Sure?");
  assert.equal(b.text, "Disconnect");
  assert.equal(b.tap(1000), "armed");
  assert.equal(b.text, "Sure?");
  assert.equal(b.expire(3999), false);
  assert.equal(b.tap(3999), "act");
  assert.equal(b.text, "Disconnect");

  assert.equal(b.tap(10000), "armed");
  assert.equal(b.expire(13000), true);
  assert.equal(b.text, "Disconnect");
  assert.equal(b.tap(13000), "armed", "a tap after the 3 s arms again");
  // A late timer: the tap at the deadline arms anew rather than acting.
  assert.equal(b.tap(16000), "armed");
});

test("the keyboard bar applies armed modifiers to the next key only", () => {
  const text = (s) => ({ t: "text", s });
  const returnChip = { t: "key", code: "return" };
  // Each step: [action, argument, what is sent]; the bar starts empty.
  const cases = [
    ["Ctrl then c, then c", [
      ["tap", "ctrl", []],
      ["typed", [text("c")], [{ t: "press", code: "KeyC", mods: ["ctrl"] }]],
      ["typed", [text("c")], [text("c")]],
    ]],
    ["Ctrl twice disarms", [
      ["tap", "ctrl", []], ["tap", "ctrl", []],
      ["typed", [text("c")], [text("c")]],
    ]],
    ["Ctrl and Shift then Tab, in order", [
      ["tap", "shift", []], ["tap", "ctrl", []],
      ["barKey", "Tab", [{ t: "press", code: "Tab", mods: ["ctrl", "shift"] }]],
      ["barKey", "Tab", [{ t: "press", code: "Tab", mods: [] }]],
    ]],
    ["Alt then upper-case X adds shift; the rest is text", [
      ["tap", "alt", []],
      ["typed", [text("Xyz")], [{ t: "press", code: "KeyX", mods: ["alt", "shift"] }, text("yz")]],
    ]],
    ["Shift armed and a shifted character: shift once", [
      ["tap", "shift", []],
      ["typed", [text("?")], [{ t: "press", code: "Slash", mods: ["shift"] }]],
    ]],
    ["a character without a key drops the modifiers", [
      ["tap", "ctrl", []],
      ["typed", [text("é")], [text("é")]],
      ["typed", [text("c")], [text("c")]],
    ]],
    ["backspaces pass before the first character takes the modifiers", [
      ["tap", "ctrl", []],
      ["typed", [{ t: "key", code: "backspace" }, text("w")],
        [{ t: "key", code: "backspace" }, { t: "press", code: "KeyW", mods: ["ctrl"] }]],
    ]],
    ["a long press on Super sends the modifiers alone", [
      ["hold", "super", [{ t: "press", mods: ["super"] }]],
      ["typed", [text("a")], [text("a")]],
    ]],
    ["a long press with Ctrl armed", [
      ["tap", "ctrl", []],
      ["hold", "alt", [{ t: "press", mods: ["ctrl", "alt"] }]],
    ]],
    ["F5 alone", [["barKey", "F5", [{ t: "press", code: "F5", mods: [] }]]]],
    ["the Return chip with Ctrl armed, then alone", [
      ["tap", "ctrl", []],
      ["chip", returnChip, [{ t: "press", code: "Enter", mods: ["ctrl"] }]],
      ["chip", returnChip, [returnChip]],
    ]],
    ["a combo chip keeps its message and the armed modifiers", [
      ["tap", "ctrl", []],
      ["chip", { t: "combo", key: "c", cmd: true }, [{ t: "combo", key: "c", cmd: true }]],
      ["chip", { t: "key", code: "backspace" }, [{ t: "press", code: "Backspace", mods: ["ctrl"] }]],
    ]],
    ["closing the bar clears", [
      ["tap", "ctrl", []], ["clear", null, []],
      ["typed", [text("c")], [text("c")]],
    ]],
  ];
  for (const [name, steps] of cases) {
    const bar = new S.KeyBar();
    steps.forEach(([action, arg, sent], i) => {
      let got;
      if (action === "tap") { bar.tap(arg); got = []; }
      else if (action === "clear") { bar.clear(); got = []; }
      else if (action === "typed") got = bar.typed(arg);
      else if (action === "chip") got = [bar.chip(arg)];
      else got = [bar[action](arg)];
      assert.deepEqual(got, sent, `${name}, step ${i + 1}`);
    });
  }
  const bar = new S.KeyBar();
  bar.tap("alt");
  assert.equal(bar.isArmed("alt"), true);
  bar.tap("cmd");
  assert.equal(bar.isArmed("cmd"), false, "only the bar's modifiers arm");
});

test("characters map to their US key, shifted ones with shift", () => {
  const cases = [
    ["a", "KeyA", false], ["z", "KeyZ", false], ["Q", "KeyQ", true],
    ["0", "Digit0", false], ["9", "Digit9", false], [")", "Digit0", true], ["!", "Digit1", true],
    ["@", "Digit2", true], ["#", "Digit3", true], ["$", "Digit4", true], ["%", "Digit5", true],
    ["^", "Digit6", true], ["&", "Digit7", true], ["*", "Digit8", true], ["(", "Digit9", true],
    [" ", "Space", false],
    ["-", "Minus", false], ["_", "Minus", true], ["=", "Equal", false], ["+", "Equal", true],
    ["[", "BracketLeft", false], ["{", "BracketLeft", true], ["]", "BracketRight", false],
    ["}", "BracketRight", true], ["\\", "Backslash", false], ["|", "Backslash", true],
    [";", "Semicolon", false], [":", "Semicolon", true], ["'", "Quote", false], ["\"", "Quote", true],
    [",", "Comma", false], ["<", "Comma", true], [".", "Period", false], [">", "Period", true],
    ["/", "Slash", false], ["?", "Slash", true], ["`", "Backquote", false], ["~", "Backquote", true],
  ];
  for (const [ch, code, shift] of cases) assert.deepEqual(S.usKey(ch), { code, shift }, ch);
  for (const ch of ["é", "€", "😀", "\n", "ß"]) assert.equal(S.usKey(ch), null, ch);
});

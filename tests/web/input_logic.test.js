"use strict";
// The web client's input decisions, run without a browser: node --test tests/web/

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const I = require(path.join(__dirname, "..", "..", "src", "web", "input_logic.js"));

test("taps 320 ms and 30 px apart make a double; later or further, a click", () => {
  const last = { time: 1000, x: 100, y: 100 };
  const cases = [
    [null, 1300, { x: 100, y: 100 }, "click"],
    [last, 1300, { x: 120, y: 100 }, "double"],
    [last, 1320, { x: 118, y: 118 }, "double"],
    [last, 1321, { x: 100, y: 100 }, "click"],
    [last, 1100, { x: 131, y: 100 }, "click"],
  ];
  for (const [previous, t, point, kind] of cases) {
    assert.equal(I.tapKind(previous, t, point), kind, JSON.stringify([previous, t, point]));
  }
});

test("fling velocity blends the latest speed with the previous one", () => {
  assert.deepEqual(I.blendVelocity({ x: 0, y: 1 }, { x: 1, y: 0 }), { x: 0.65, y: 0.35 });
});

test("inertia starts only from a fresh, fast enough lift and fades to a stop", () => {
  assert.equal(I.startsInertia({ x: 0, y: 0.2 }, 10), true);
  assert.equal(I.startsInertia({ x: 0, y: 0.14 }, 10), false);
  assert.equal(I.startsInertia({ x: 0, y: 2 }, 80), false);

  // One 16 ms frame keeps 95 %; a long frame counts as 34 ms.
  const step = I.inertiaStep({ x: 0, y: 1 }, 16);
  assert.ok(Math.abs(step.velocity.y - 0.95) < 1e-12);
  assert.ok(Math.abs(step.dy - 0.95 * 16) < 1e-9);
  const long = I.inertiaStep({ x: 0, y: 1 }, 500);
  assert.ok(Math.abs(long.dy - Math.pow(0.95, 34 / 16) * 34) < 1e-9);

  let v = { x: 0, y: 1 };
  let frames = 0;
  let total = 0;
  for (let s = I.inertiaStep(v, 16); s; s = I.inertiaStep(v, 16)) {
    v = s.velocity;
    total += s.dy;
    frames += 1;
  }
  assert.ok(Math.hypot(v.x, v.y) * 0.95 < 0.03 + 1e-12, "stops below 0.03 px/ms");
  assert.ok(frames > 50 && frames < 80, `frames ${frames}`);
  assert.ok(total > 200 && total < 320, `distance ${total}`);
});

test("touch scrolling gathers a frame's movement as fractions of the picture", () => {
  const q = new I.ScrollQueue();
  assert.equal(q.take(), null);
  q.add({ x: 0.25, y: 0.5 }, 10, -20, 400, 200);
  q.add({ x: 0.9, y: 0.9 }, 10, 0, 400, 200); // the anchor of the frame's first movement stays
  assert.deepEqual(q.take(), { t: "scroll", x: 0.25, y: 0.5, dx: 0.05, dy: -0.1 });
  assert.equal(q.take(), null);
  // Movements too small to matter are not sent.
  q.add({ x: 0.5, y: 0.5 }, 0.1, 0.1, 400, 400);
  assert.equal(q.take(), null);
});

test("wheel turns sum per frame in pixels, lines of 36 and pages of 600", () => {
  const cases = [
    // deltaX, deltaY, mode, dx, dy
    [0, 3, 1, 0, -108],
    [0, 100, 0, 0, -100],
    [-1, 0, 2, 600, 0],
    [0.3, 0.3, 0, null, null],
  ];
  for (const [deltaX, deltaY, deltaMode, dx, dy] of cases) {
    const q = new I.WheelQueue();
    q.add({ x: 0.5, y: 0.25 }, deltaX, deltaY, deltaMode, ["shift"]);
    const m = q.take();
    if (dx === null) {
      assert.equal(m, null);
    } else {
      assert.deepEqual(m, { t: "wheel", x: 0.5, y: 0.25, dx, dy, mods: ["shift"] });
    }
  }
  const q = new I.WheelQueue();
  q.add({ x: 0.1, y: 0.1 }, 0, 0.6, 0, []);
  q.add({ x: 0.9, y: 0.9 }, 0, 0.6, 0, []);
  assert.deepEqual(q.take(), { t: "wheel", x: 0.1, y: 0.1, dx: 0, dy: -1, mods: [] });
});

test("mouse presses count up to three within 450 ms and 6 px on the same button", () => {
  let run = null;
  const press = (t, x, button) => {
    const count = I.clickRun(run, t, { x, y: 0 }, button);
    run = { time: t, x, y: 0, button, count };
    return count;
  };
  assert.deepEqual(
    [press(0, 0, "left"), press(200, 3, "left"), press(400, 3, "left"), press(600, 3, "left"),
      press(700, 3, "right"), press(1200, 3, "right"), press(1300, 10, "right")],
    [1, 2, 3, 3, 1, 1, 1]);
});

test("trackpad strokes speed up with distance, at most three times", () => {
  assert.equal(I.padSpeed(0), 1);
  assert.equal(I.padSpeed(12), 2);
  assert.equal(I.padSpeed(100), 3);
});

test("keys: Ctrl works as ⌘ in computer layout, ⌘V is left to the browser", () => {
  const key = (code, keyText, mods = {}, extra = {}) => ({
    code, key: keyText, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false,
    repeat: false, altGraph: false, ...mods, ...extra,
  });
  const computer = { mode: "computer", ctrlCmd: true };
  const plain = { mode: "computer", ctrlCmd: false };
  const phone = { mode: "phone", ctrlCmd: true };
  const cases = [
    [key("KeyC", "c", { ctrlKey: true }), computer, { kind: "send", message: { t: "kd", code: "KeyC", mods: ["cmd"] }, copy: true }],
    [key("KeyC", "c", { ctrlKey: true }), plain, { kind: "send", message: { t: "kd", code: "KeyC", mods: ["ctrl"] }, copy: false }],
    [key("KeyC", "c", { ctrlKey: true }), phone, { kind: "send", message: { t: "kd", code: "KeyC", mods: ["ctrl"] }, copy: false }],
    [key("ControlLeft", "Control", { ctrlKey: true }), computer, { kind: "send", message: { t: "kd", code: "MetaLeft", mods: ["cmd"] }, copy: false }],
    [key("MetaRight", "Meta", { metaKey: true }), computer, { kind: "send", message: { t: "kd", code: "ControlRight", mods: ["ctrl"] }, copy: false }],
    [key("OSLeft", "OS", { metaKey: true }), computer, { kind: "send", message: { t: "kd", code: "ControlLeft", mods: ["ctrl"] }, copy: false }],
    [key("KeyV", "v", { ctrlKey: true }), computer, { kind: "browser" }],
    [key("KeyV", "v", { metaKey: true }), plain, { kind: "browser" }],
    [key("KeyV", "v", { ctrlKey: true, altKey: true }), computer, { kind: "send", message: { t: "kd", code: "KeyV", mods: ["cmd", "alt"] }, copy: false }],
    [key("KeyV", "v", { metaKey: true }), phone, { kind: "send", message: { t: "kd", code: "KeyV", mods: ["cmd"] }, copy: false }],
    [key("KeyX", "x", { ctrlKey: true }, { repeat: true }), computer, { kind: "send", message: { t: "kd", code: "KeyX", mods: ["cmd"] }, copy: false }],
    [key("KeyA", "A", { shiftKey: true }), computer, { kind: "send", message: { t: "kd", code: "KeyA", mods: ["shift"], key: "A" }, copy: false }],
    [key("Enter", "Enter"), computer, { kind: "send", message: { t: "kd", code: "Enter", mods: [] }, copy: false }],
    [key("Quote", "Dead"), computer, { kind: "send", message: { t: "kd", code: "Quote", mods: [] }, copy: false }],
    [key("KeyQ", "@", { ctrlKey: true, altKey: true }, { altGraph: true }), plain, { kind: "send", message: { t: "kd", code: "KeyQ", mods: [], key: "@" }, copy: false }],
    [key("Digit2", "²", { altKey: true, shiftKey: true }, { altGraph: true }), plain, { kind: "send", message: { t: "kd", code: "Digit2", mods: ["shift"], key: "²" }, copy: false }],
    [key("KeyE", "é", { altKey: true }), plain, { kind: "send", message: { t: "kd", code: "KeyE", mods: ["alt"] }, copy: false }],
  ];
  cases.forEach(([ev, ctx, expected], i) => assert.deepEqual(I.keyDown(ev, ctx), expected, `case ${i}: ${ev.code}`));
  assert.deepEqual(I.keyUp(key("ControlLeft", "Control"), computer), { t: "ku", code: "MetaLeft", mods: [] });
  assert.deepEqual(I.keyUp(key("KeyC", "c", { ctrlKey: true }), computer), { t: "ku", code: "KeyC", mods: ["cmd"] });
});

test("typing sends backspaces for what went away at the end, then what was added", () => {
  const cases = [
    ["", "a", [{ t: "text", s: "a" }]],
    ["ab", "ac", [{ t: "key", code: "backspace" }, { t: "text", s: "c" }]],
    ["abc", "a", [{ t: "key", code: "backspace" }, { t: "key", code: "backspace" }]],
    ["ab", "ab", []],
    ["hello", "help me", [{ t: "key", code: "backspace" }, { t: "key", code: "backspace" }, { t: "text", s: "p me" }]],
    // Code points, not UTF-16 units: one emoji is one backspace.
    ["a😀", "a", [{ t: "key", code: "backspace" }]],
    ["a😀", "a😁", [{ t: "key", code: "backspace" }, { t: "text", s: "😁" }]],
  ];
  for (const [sent, now, messages] of cases) {
    assert.deepEqual(I.typedMessages(sent, now), messages, `${sent} → ${now}`);
  }
});

test("the typing target is a short field label, else the app, else the computer's name", () => {
  const cases = [
    [["Search", "Files", "Box"], "Search"],
    [["x".repeat(24), "Files", "Box"], "x".repeat(24)],
    [["x".repeat(25), "Files", "Box"], "Files"],
    [["", "", "Box"], "Box"],
    [["", "", ""], "computer"],
    [[undefined, undefined, undefined], "computer"],
  ];
  for (const [args, target] of cases) {
    assert.equal(I.typingTarget(...args), target, JSON.stringify(args));
  }
});

test("chips and the keys menu send the named keys and combinations", () => {
  const chip = Object.fromEntries(I.CHIPS);
  assert.deepEqual(chip["⌫"], { t: "key", code: "backspace" });
  assert.deepEqual(chip.Esc, { t: "key", code: "esc" });
  assert.deepEqual(chip["Select all"], { t: "combo", key: "a", cmd: true });
  assert.equal(I.CHIPS.length, 12);
  const menu = Object.fromEntries(I.KEYS_MENU.map(([label, code, mods, hint]) => [label, { code, mods, hint }]));
  assert.deepEqual(menu["Reopen closed tab"], { code: "KeyT", mods: ["cmd", "shift"], hint: "⇧⌘ T" });
  assert.deepEqual(menu["Mission Control"], { code: "ArrowUp", mods: ["ctrl"], hint: "⌃ ↑" });
  assert.deepEqual(menu["Force quit apps"], { code: "Escape", mods: ["cmd", "alt"], hint: "⌥⌘ Esc" });
  assert.equal(I.KEYS_MENU.length, 9);
});

test("pasted text gets the desktop's line ends and a toast that counts characters", () => {
  assert.equal(I.pasteText("a\r\nb\rc\nd"), "a\nb\nc\nd");
  assert.equal(I.pastedToast("x"), "Pasted from this computer");
  assert.equal(I.pastedToast("héllo"), "Pasted 5 characters from this computer");
});

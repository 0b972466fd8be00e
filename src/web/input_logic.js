// The web client's input decisions: gesture thresholds, scroll and wheel
// sums, click runs, keys and the typed-text diff. Free of the DOM so that
// node can test them; the page inlines this file.
"use strict";

const InputLogic = (() => {
  const HOLD_MS = 450;
  const MOVE_PX = 9;
  const DOUBLE_MS = 320;
  const DOUBLE_PX = 30;
  const FLING_FRESH_MS = 80;
  const INERTIA_MIN = 0.15;    // px/ms
  const INERTIA_STOP = 0.03;   // px/ms
  const INERTIA_MAX_STEP = 34; // ms
  const SCROLL_MIN = 0.0004;   // fraction of the picture
  const PAD_TAP_MS = 260;
  const RUN_MS = 450;
  const RUN_PX = 6;
  const MOVE_DELAY_MS = 8;
  const TYPED_CLEAR_MS = 1200;
  const WHEEL_UNITS = [1, 36, 600]; // pixels, lines, pages

  // Latest speed weighted against the previous one, so a finger's last
  // jitter does not decide the fling alone.
  function blendVelocity(previous, latest) {
    return {
      x: 0.65 * latest.x + 0.35 * previous.x,
      y: 0.65 * latest.y + 0.35 * previous.y,
    };
  }

  function speed(v) {
    return Math.hypot(v.x, v.y);
  }

  // Whether a lifted scroll keeps going on its own.
  function startsInertia(velocity, sinceLastMove) {
    return sinceLastMove < FLING_FRESH_MS && speed(velocity) >= INERTIA_MIN;
  }

  // One animation frame of inertia: the new velocity and the movement, or
  // null when it has slowed down enough to stop.
  function inertiaStep(velocity, elapsed) {
    const dt = Math.min(elapsed, INERTIA_MAX_STEP);
    const decay = Math.pow(0.95, dt / 16);
    const v = { x: velocity.x * decay, y: velocity.y * decay };
    if (speed(v) < INERTIA_STOP) return null;
    return { velocity: v, dx: v.x * dt, dy: v.y * dt };
  }

  // "double" for an unmoved tap close in time and place to the previous
  // single tap, else "click".
  function tapKind(lastTap, now, point) {
    if (lastTap && now - lastTap.time <= DOUBLE_MS &&
        Math.hypot(point.x - lastTap.x, point.y - lastTap.y) <= DOUBLE_PX) {
      return "double";
    }
    return "click";
  }

  // Touch movement gathered over one animation frame into one `scroll`.
  class ScrollQueue {
    constructor() { this.pending = null; }
    // `anchor` in fractions; the movement in CSS pixels over a picture of
    // width × height pixels.
    add(anchor, dx, dy, width, height) {
      if (!this.pending) this.pending = { x: anchor.x, y: anchor.y, dx: 0, dy: 0 };
      if (width > 0) this.pending.dx += dx / width;
      if (height > 0) this.pending.dy += dy / height;
    }
    take() {
      const p = this.pending;
      this.pending = null;
      if (!p || (Math.abs(p.dx) <= SCROLL_MIN && Math.abs(p.dy) <= SCROLL_MIN)) return null;
      return { t: "scroll", x: p.x, y: p.y, dx: p.dx, dy: p.dy };
    }
  }

  // Wheel turns of one animation frame, positioned at the first of them.
  class WheelQueue {
    constructor() { this.pending = null; }
    add(point, deltaX, deltaY, deltaMode, mods) {
      const unit = WHEEL_UNITS[deltaMode] || 1;
      if (!this.pending) this.pending = { x: point.x, y: point.y, dx: 0, dy: 0, mods };
      this.pending.dx += -deltaX * unit;
      this.pending.dy += -deltaY * unit;
      this.pending.mods = mods;
    }
    take() {
      const p = this.pending;
      this.pending = null;
      if (!p) return null;
      const dx = Math.round(p.dx);
      const dy = Math.round(p.dy);
      if (Math.abs(dx) < 1 && Math.abs(dy) < 1) return null;
      return { t: "wheel", x: p.x, y: p.y, dx, dy, mods: p.mods };
    }
  }

  // The click count of a mouse press: a run of presses of the same button
  // close in time and place counts up to three.
  function clickRun(previous, now, point, button) {
    if (previous && previous.button === button && now - previous.time <= RUN_MS &&
        Math.hypot(point.x - previous.x, point.y - previous.y) <= RUN_PX) {
      return Math.min(3, previous.count + 1);
    }
    return 1;
  }

  // Trackpad acceleration: faster strokes carry the cursor further.
  function padSpeed(distance) {
    return 1 + Math.min(2, distance / 12);
  }

  const MOD_ORDER = ["cmd", "ctrl", "alt", "shift"];

  // Codes as the desktop should see them when Ctrl works as ⌘.
  const SWAPPED_CODES = {
    ControlLeft: "MetaLeft", ControlRight: "MetaRight",
    MetaLeft: "ControlLeft", MetaRight: "ControlRight",
    OSLeft: "ControlLeft", OSRight: "ControlRight",
  };

  function modsOf(ev, swap) {
    const held = {
      cmd: swap ? ev.ctrlKey : ev.metaKey,
      ctrl: swap ? ev.metaKey : ev.ctrlKey,
      alt: ev.altKey,
      shift: ev.shiftKey,
    };
    return MOD_ORDER.filter((m) => held[m]);
  }

  function codeOf(code, swap) {
    return swap && SWAPPED_CODES[code] ? SWAPPED_CODES[code] : code;
  }

  // A key press of a real keyboard. ev: code, key, metaKey, ctrlKey, altKey,
  // shiftKey, repeat, altGraph. ctx: mode, ctrlCmd.
  // Returns { kind: "browser" } to let the browser have it (paste), or
  // { kind: "send", message, copy } with the default to be prevented.
  function keyDown(ev, ctx) {
    const swap = ctx.mode === "computer" && Boolean(ctx.ctrlCmd);
    let mods = modsOf(ev, swap);
    const code = codeOf(ev.code, swap);
    const has = (m) => mods.includes(m);
    if (ctx.mode === "computer" && ev.code === "KeyV" && has("cmd") && !has("alt") && !has("ctrl")) {
      return { kind: "browser" };
    }
    const copy = (ev.code === "KeyC" || ev.code === "KeyX") && has("cmd") && !has("alt") && !ev.repeat;
    const key = String(ev.key || "");
    if (ev.altGraph && [...key].length === 1) mods = mods.filter((m) => m === "shift");
    const message = { t: "kd", code, mods };
    if (key.length <= 2 && key !== "Dead" && key !== "" &&
        !mods.includes("cmd") && !mods.includes("ctrl") && !mods.includes("alt")) {
      message.key = key;
    }
    return { kind: "send", message, copy };
  }

  function keyUp(ev, ctx) {
    const swap = ctx.mode === "computer" && Boolean(ctx.ctrlCmd);
    return { t: "ku", code: codeOf(ev.code, swap), mods: modsOf(ev, swap) };
  }

  // What changed in the typing field since the last send, by code point:
  // backspaces for characters removed at the end, then the added text.
  function typedDiff(sent, now) {
    const before = [...String(sent)];
    const after = [...String(now)];
    let same = 0;
    while (same < before.length && same < after.length && before[same] === after[same]) same++;
    return { backspaces: before.length - same, text: after.slice(same).join("") };
  }

  function typedMessages(sent, now) {
    const diff = typedDiff(sent, now);
    const messages = [];
    for (let i = 0; i < diff.backspaces; i++) messages.push({ t: "key", code: "backspace" });
    if (diff.text) messages.push({ t: "text", s: diff.text });
    return messages;
  }

  // Whom the typing goes to, as the keyboard button and field name it.
  function typingTarget(label, appName, computerName) {
    if (typeof label === "string" && label && [...label].length <= 24) return label;
    if (typeof appName === "string" && appName) return appName;
    if (typeof computerName === "string" && computerName) return computerName;
    return "computer";
  }

  const CHIPS = [
    ["Return", { t: "key", code: "return" }],
    ["⌫", { t: "key", code: "backspace" }],
    ["Tab", { t: "key", code: "tab" }],
    ["Esc", { t: "key", code: "esc" }],
    ["↑", { t: "key", code: "up" }],
    ["↓", { t: "key", code: "down" }],
    ["←", { t: "key", code: "left" }],
    ["→", { t: "key", code: "right" }],
    ["Copy", { t: "combo", key: "c", cmd: true }],
    ["Paste", { t: "combo", key: "v", cmd: true }],
    ["Select all", { t: "combo", key: "a", cmd: true }],
    ["Undo", { t: "combo", key: "z", cmd: true }],
  ];

  const KEYS_MENU = [
    ["Spotlight search", "Space", ["cmd"], "⌘ Space"],
    ["Close window", "KeyW", ["cmd"], "⌘ W"],
    ["New tab", "KeyT", ["cmd"], "⌘ T"],
    ["Reopen closed tab", "KeyT", ["cmd", "shift"], "⇧⌘ T"],
    ["New window", "KeyN", ["cmd"], "⌘ N"],
    ["Quit app", "KeyQ", ["cmd"], "⌘ Q"],
    ["Mission Control", "ArrowUp", ["ctrl"], "⌃ ↑"],
    ["Screenshot of an area", "Digit4", ["cmd", "shift"], "⇧⌘ 4"],
    ["Force quit apps", "Escape", ["cmd", "alt"], "⌥⌘ Esc"],
  ];

  // Text pasted from this computer, with its line ends as the desktop's.
  function pasteText(text) {
    return String(text || "").replace(/\r\n?/g, "\n");
  }

  function pastedToast(text) {
    const n = [...text].length;
    return n > 1 ? "Pasted " + n + " characters from this computer" : "Pasted from this computer";
  }

  return {
    HOLD_MS, MOVE_PX, DOUBLE_MS, DOUBLE_PX, PAD_TAP_MS, MOVE_DELAY_MS, TYPED_CLEAR_MS,
    blendVelocity, speed, startsInertia, inertiaStep, tapKind, ScrollQueue, WheelQueue,
    clickRun, padSpeed, modsOf, codeOf, keyDown, keyUp, typedDiff, typedMessages,
    typingTarget, CHIPS, KEYS_MENU, pasteText, pastedToast,
  };
})();

if (typeof module !== "undefined" && module.exports) module.exports = InputLogic;

// The web client's input: touches, the trackpad, a mouse and its wheel,
// a real keyboard, paste from this computer (an image alone goes to the
// transfers), phone typing with its chips, and the computer toolbar's keys
// menu and paste box.
"use strict";

(() => {
  const I = InputLogic;
  const C = Client;
  const $ = (id) => document.getElementById(id);
  const stage = $("stage");
  const waitPanel = $("wait");
  const ring = $("ring");
  const body = document.body;
  const typed = $("typed");

  const held = new Set();
  let mouseBtn = null;
  let clickRunState = null;
  let cursor = { x: 0.5, y: 0.5 };
  let g = null;
  let lastTap = null;
  let inertia = null;
  const pads = new Map();
  let pad = null;
  const mouseTouches = new Map();
  let mouseScrolling = false;
  let typedSent = "";
  let composing = false;
  // Ctrl, Alt, Shift and Super armed on the keyboard bar for the next key.
  const keyBar = new ShellLogic.KeyBar();

  function now() { return performance.now(); }
  const send = (m) => C.send(m);

  // ---- Releasing ----

  function release() {
    if (held.size > 0 || mouseBtn) send({ t: "release" });
    forget();
  }

  function forget() {
    held.clear();
    mouseBtn = null;
    keyBar.clear();
    paintKeyBar();
  }

  C.input.release = release;
  C.input.forget = forget;
  C.input.layoutChanged = () => {
    drawRing();
  };
  C.input.focusChanged = paintKeyboardButton;

  // ---- Which model a pointer follows ----

  function modelFor(e) {
    if (e.pointerType === "mouse") return "mouse";
    if (C.mode === "phone") {
      if (C.prefs.phone.pad) return "pad";
      if (C.prefs.phone.mouse) return "mouse";
    }
    return "touch";
  }

  function paintPadMode() {
    body.classList.toggle("trackpad", C.mode === "phone" && C.prefs.phone.pad);
    drawRing();
  }
  setInterval(paintPadMode, 1000);
  paintPadMode();

  function pictureSize() {
    const r = C.contentRect();
    return { w: r.width, h: r.height };
  }

  function modsOf(e) {
    return I.modsOf(e, C.mode === "computer" && C.prefs.computer.ctrlCmd);
  }

  function ripple(clientX, clientY) {
    const s = stage.getBoundingClientRect();
    const dot = document.createElement("div");
    dot.className = "ripple";
    dot.style.left = clientX - s.left + "px";
    dot.style.top = clientY - s.top + "px";
    stage.appendChild(dot);
    setTimeout(() => dot.remove(), 450);
  }

  // ---- Queued scroll and wheel, sent once per animation frame ----

  const scrolls = new I.ScrollQueue();
  const wheels = new I.WheelQueue();
  let frameAsked = false;
  function flushLater() {
    if (frameAsked) return;
    frameAsked = true;
    requestAnimationFrame(() => {
      frameAsked = false;
      const s = scrolls.take();
      if (s) send(s);
      const w = wheels.take();
      if (w) send(w);
    });
  }

  function queueScroll(anchor, dx, dy) {
    const size = pictureSize();
    scrolls.add(anchor, dx, dy, size.w, size.h);
    flushLater();
  }

  // ---- Direct touch ----

  function stopInertia() {
    if (inertia) cancelAnimationFrame(inertia.frame);
    inertia = null;
  }

  function touchDown(e) {
    stopInertia();
    if (g) return; // one finger is tracked
    const t = now();
    g = {
      id: e.pointerId, sx: e.clientX, sy: e.clientY, lx: e.clientX, ly: e.clientY, lastAt: t,
      moved: false, held: false, down: false, v: { x: 0, y: 0 },
      anchor: C.clampNorm(e.clientX, e.clientY),
    };
    const mine = g;
    g.holdTimer = setTimeout(() => {
      if (g === mine && !mine.moved) {
        mine.held = true;
        ripple(mine.sx, mine.sy);
      }
    }, I.HOLD_MS);
  }

  function touchMove(e) {
    if (!g || e.pointerId !== g.id) return;
    if (!g.moved) {
      if (Math.hypot(e.clientX - g.sx, e.clientY - g.sy) < I.MOVE_PX) return;
      g.moved = true;
      clearTimeout(g.holdTimer);
    }
    const t = now();
    const dx = e.clientX - g.lx;
    const dy = e.clientY - g.ly;
    if (g.held) {
      if (!g.down) {
        g.down = true;
        const start = C.clampNorm(g.sx, g.sy);
        send({ t: "down", x: start.x, y: start.y });
      }
      const p = C.clampNorm(e.clientX, e.clientY);
      send({ t: "move", x: p.x, y: p.y });
    } else {
      const dt = Math.max(1, t - g.lastAt);
      g.v = I.blendVelocity(g.v, { x: dx / dt, y: dy / dt });
      queueScroll(g.anchor, dx, dy);
    }
    g.lx = e.clientX;
    g.ly = e.clientY;
    g.lastAt = t;
  }

  function touchUp(e) {
    if (!g || e.pointerId !== g.id) return;
    const done = g;
    g = null;
    clearTimeout(done.holdTimer);
    const t = now();
    if (done.held) {
      if (done.down) {
        const p = C.clampNorm(done.lx, done.ly);
        send({ t: "up", x: p.x, y: p.y });
      } else if (!done.moved) {
        const p = C.norm(done.sx, done.sy);
        if (p) send({ t: "right", x: p.x, y: p.y });
      }
      return;
    }
    if (!done.moved) {
      const p = C.norm(done.sx, done.sy);
      if (!p) return;
      const kind = I.tapKind(lastTap, t, { x: done.sx, y: done.sy });
      send({ t: kind, x: p.x, y: p.y });
      ripple(done.sx, done.sy);
      lastTap = kind === "double" ? null : { time: t, x: done.sx, y: done.sy };
      return;
    }
    if (I.startsInertia(done.v, t - done.lastAt)) startInertia(done.anchor, done.v);
  }

  function touchCancel(e) {
    if (!g || e.pointerId !== g.id) return;
    clearTimeout(g.holdTimer);
    if (g.down) {
      const p = C.clampNorm(g.lx, g.ly);
      send({ t: "up", x: p.x, y: p.y });
    }
    g = null;
  }

  function startInertia(anchor, velocity) {
    inertia = { v: velocity, at: now(), frame: 0 };
    const step = (t) => {
      if (!inertia) return;
      const s = I.inertiaStep(inertia.v, t - inertia.at);
      inertia.at = t;
      if (!s) {
        inertia = null;
        return;
      }
      inertia.v = s.velocity;
      queueScroll(anchor, s.dx, s.dy);
      inertia.frame = requestAnimationFrame(step);
    };
    inertia.frame = requestAnimationFrame(step);
  }

  // ---- Trackpad ----

  function drawRing() {
    if (!body.classList.contains("trackpad")) return;
    const r = C.contentRect();
    const s = stage.getBoundingClientRect();
    ring.style.left = r.left - s.left + cursor.x * r.width + "px";
    ring.style.top = r.top - s.top + cursor.y * r.height + "px";
  }

  function padDown(e) {
    if (pads.size === 0) pad = { t: now(), moved: false, scrolling: false };
    pads.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (pads.size >= 2) pad.scrolling = true;
  }

  function padMove(e) {
    const last = pads.get(e.pointerId);
    if (!last || !pad) return;
    const dx = e.clientX - last.x;
    const dy = e.clientY - last.y;
    pads.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (Math.abs(dx) + Math.abs(dy) > 1) pad.moved = true;
    if (pad.scrolling || pads.size >= 2) {
      queueScroll({ x: cursor.x, y: cursor.y }, dx / pads.size, dy / pads.size);
      return;
    }
    const size = pictureSize();
    if (!(size.w > 0 && size.h > 0)) return;
    const speed = I.padSpeed(Math.hypot(dx, dy));
    cursor = {
      x: Math.min(1, Math.max(0, cursor.x + (dx * speed) / size.w)),
      y: Math.min(1, Math.max(0, cursor.y + (dy * speed) / size.h)),
    };
    drawRing();
    send({ t: "hover", x: cursor.x, y: cursor.y });
  }

  function padUp(e) {
    if (!pads.delete(e.pointerId) || pads.size > 0 || !pad) return;
    if (!pad.moved && !pad.scrolling && now() - pad.t <= I.PAD_TAP_MS) {
      send({ t: "click", x: cursor.x, y: cursor.y });
    }
    pad = null;
  }

  $("padClick").addEventListener("click", () => send({ t: "click", x: cursor.x, y: cursor.y }));
  $("padRight").addEventListener("click", () => send({ t: "right", x: cursor.x, y: cursor.y }));

  // ---- Mouse ----

  let queuedMove = null;
  let moveTimer = null;
  function queueMove(message) {
    queuedMove = message;
    if (!moveTimer) moveTimer = setTimeout(sendQueuedMove, I.MOVE_DELAY_MS);
  }

  function sendQueuedMove() {
    clearTimeout(moveTimer);
    moveTimer = null;
    if (queuedMove) send(queuedMove);
    queuedMove = null;
  }

  function mouseDown(e) {
    if (e.pointerType === "touch") {
      mouseTouches.set(e.pointerId, { x: e.clientX, y: e.clientY });
      if (mouseTouches.size >= 2) {
        // A second finger turns the gesture into scrolling.
        if (mouseBtn) mouseUp(e);
        mouseScrolling = true;
        return;
      }
    }
    if (e.button !== 0 && e.button !== 2) return;
    const p = C.norm(e.clientX, e.clientY);
    if (!p) return;
    const button = e.button === 2 ? "right" : "left";
    const t = now();
    const n = I.clickRun(clickRunState, t, { x: e.clientX, y: e.clientY }, button);
    clickRunState = { time: t, x: e.clientX, y: e.clientY, button, count: n };
    mouseBtn = button;
    sendQueuedMove();
    send({ t: "mdown", b: button, n, mods: modsOf(e), x: p.x, y: p.y });
  }

  function mouseMove(e) {
    if (e.pointerType === "touch" && mouseTouches.has(e.pointerId)) {
      const last = mouseTouches.get(e.pointerId);
      mouseTouches.set(e.pointerId, { x: e.clientX, y: e.clientY });
      if (mouseScrolling) {
        const anchor = C.clampNorm(e.clientX, e.clientY);
        queueScroll(anchor, (e.clientX - last.x) / mouseTouches.size, (e.clientY - last.y) / mouseTouches.size);
        return;
      }
    }
    if (mouseBtn) {
      const p = C.clampNorm(e.clientX, e.clientY);
      queueMove({ t: "mdrag", mods: modsOf(e), x: p.x, y: p.y });
    } else if (e.pointerType === "mouse") {
      const p = C.norm(e.clientX, e.clientY);
      if (p) queueMove({ t: "hover", x: p.x, y: p.y });
    }
  }

  function mouseUp(e) {
    if (e.pointerType === "touch" && e.type !== "pointerdown") {
      mouseTouches.delete(e.pointerId);
      if (mouseTouches.size === 0) mouseScrolling = false;
    }
    if (!mouseBtn) return;
    sendQueuedMove();
    const p = C.clampNorm(e.clientX, e.clientY);
    const n = clickRunState ? clickRunState.count : 1;
    send({ t: "mup", b: mouseBtn, n, mods: modsOf(e), x: p.x, y: p.y });
    mouseBtn = null;
  }

  // ---- Pointer routing on the stage ----

  const routes = {
    touch: { down: touchDown, move: touchMove, up: touchUp, cancel: touchCancel },
    pad: { down: padDown, move: padMove, up: padUp, cancel: padUp },
    mouse: { down: mouseDown, move: mouseMove, up: mouseUp, cancel: mouseUp },
  };
  const pointerModel = new Map();

  stage.addEventListener("pointerdown", (e) => {
    // The waiting panel covers the picture and may hold a button (resuming
    // a stopped share): its taps are the page's, never the computer's.
    if (C.sheetOpen() || !waitPanel.hidden) return;
    try { stage.setPointerCapture(e.pointerId); } catch (err) { /* already gone */ }
    const model = modelFor(e);
    pointerModel.set(e.pointerId, model);
    routes[model].down(e);
  });
  stage.addEventListener("pointermove", (e) => {
    const model = pointerModel.get(e.pointerId) || (e.pointerType === "mouse" ? "mouse" : null);
    if (model) routes[model].move(e);
  });
  for (const [type, step] of [["pointerup", "up"], ["pointercancel", "cancel"]]) {
    stage.addEventListener(type, (e) => {
      const model = pointerModel.get(e.pointerId);
      pointerModel.delete(e.pointerId);
      if (model) routes[model][step](e);
    });
  }
  stage.addEventListener("contextmenu", (e) => e.preventDefault());
  stage.addEventListener("wheel", (e) => {
    e.preventDefault();
    const p = C.norm(e.clientX, e.clientY);
    if (!p) return;
    wheels.add(p, e.deltaX, e.deltaY, e.deltaMode, modsOf(e));
    flushLater();
  }, { passive: false });

  // ---- A real keyboard ----

  function inOwnField() {
    const el = document.activeElement;
    return Boolean(el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable));
  }

  addEventListener("keydown", (e) => {
    if (e.key === "Escape" && C.sheetOpen()) {
      C.closeSheets();
      e.preventDefault();
      return;
    }
    if (inOwnField() || C.sheetOpen() || !C.isOpen() || !e.code || e.code === "F11") return;
    const ctx = { mode: C.mode, ctrlCmd: C.prefs.computer.ctrlCmd };
    const result = I.keyDown({
      code: e.code, key: e.key, metaKey: e.metaKey, ctrlKey: e.ctrlKey, altKey: e.altKey,
      shiftKey: e.shiftKey, repeat: e.repeat, altGraph: e.getModifierState("AltGraph"),
    }, ctx);
    if (result.kind === "browser") return;
    e.preventDefault();
    send(result.message);
    held.add(result.message.code);
    // While the press counts as a gesture, this device's clipboard is
    // promised the text the computer is about to copy.
    if (result.copy && C.mode === "computer") C.transfer.copyKey();
  }, true);

  addEventListener("keyup", (e) => {
    const message = I.keyUp(e, { mode: C.mode, ctrlCmd: C.prefs.computer.ctrlCmd });
    if (!held.has(message.code)) return;
    held.delete(message.code);
    send(message);
  }, true);

  // ---- Paste from this computer ----

  function pasteToDesktop(text) {
    release();
    if (text) {
      send({ t: "paste", s: text });
      C.transfer.pasted(text);
      C.toast(I.pastedToast(text));
    } else {
      send({ t: "press", code: "KeyV", mods: ["cmd"] });
    }
  }

  document.addEventListener("paste", (e) => {
    if (C.mode !== "computer" || inOwnField() || C.sheetOpen()) return;
    e.preventDefault();
    const text = I.pasteText(e.clipboardData ? e.clipboardData.getData("text/plain") : "");
    // An image alone goes to the computer's clipboard as a file.
    if (!text && C.transfer.pasteImage(e.clipboardData)) {
      release();
      return;
    }
    pasteToDesktop(text);
  });

  // ---- Phone typing ----

  function target() {
    const f = C.focus;
    return I.typingTarget(f && f.text ? f.label : "", C.front.name, C.computerName);
  }

  function paintKeyboardButton() {
    const f = C.focus;
    const kbd = $("kbd");
    const name = "Type in " + target();
    kbd.classList.toggle("focused", Boolean(f && f.text));
    kbd.setAttribute("aria-label", name);
    kbd.title = name;
    typed.placeholder = name;
  }

  function openTyping() {
    body.classList.add("typing");
    C.typing = true;
    paintKeyboardButton();
    typed.focus();
  }

  function closeTyping() {
    syncTyped();
    emptyTyped();
    keyBar.clear();
    paintKeyBar();
    body.classList.remove("typing");
    C.typing = false;
    typed.blur();
    C.sendViewport();
  }

  function syncTyped() {
    if (composing) return;
    const messages = I.typedMessages(typedSent, typed.value);
    for (const m of keyBar.typed(messages)) send(m);
    typedSent = typed.value;
    if (messages.length) paintKeyBar();
  }

  // Emptying after a pause rather than on every letter: iOS drops queued
  // keystrokes when the field is reset under it.
  let emptyTimer = null;
  function emptyTyped() {
    clearTimeout(emptyTimer);
    if (composing) return;
    typed.value = "";
    typedSent = "";
  }

  $("kbd").addEventListener("click", openTyping);
  $("typedDone").addEventListener("click", closeTyping);
  typed.addEventListener("compositionstart", () => { composing = true; });
  typed.addEventListener("compositionend", () => {
    composing = false;
    syncTyped();
  });
  typed.addEventListener("input", () => {
    syncTyped();
    clearTimeout(emptyTimer);
    emptyTimer = setTimeout(emptyTyped, I.TYPED_CLEAR_MS);
  });
  typed.addEventListener("blur", () => {
    syncTyped();
    emptyTyped();
  });
  typed.addEventListener("keydown", (e) => {
    if (e.isComposing) return;
    if (e.key === "Backspace" && typed.value === "") {
      e.preventDefault();
      send(keyBar.chip({ t: "key", code: "backspace" }));
      paintKeyBar();
    } else if (e.key === "Enter") {
      e.preventDefault();
      syncTyped();
      emptyTyped();
      send(keyBar.chip({ t: "key", code: "return" }));
      paintKeyBar();
    }
  });

  const chips = $("chips");
  for (const [label, message] of I.CHIPS) {
    const chip = document.createElement("button");
    chip.type = "button";
    chip.textContent = label;
    // The field keeps its focus, so the phone's keyboard stays up.
    chip.addEventListener("pointerdown", (e) => e.preventDefault());
    chip.addEventListener("mousedown", (e) => e.preventDefault());
    chip.addEventListener("click", () => {
      syncTyped();
      send(keyBar.chip(message));
      paintKeyBar();
    });
    chips.appendChild(chip);
  }

  // ---- Keyboard bar: sticky modifiers, Esc, Tab, arrows, F-keys ----

  const keyBarRow = $("keyBar");
  const modButtons = new Map();
  function keyButton(label) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    // The field keeps its focus, so the phone's keyboard stays up.
    button.addEventListener("pointerdown", (e) => e.preventDefault());
    button.addEventListener("mousedown", (e) => e.preventDefault());
    keyBarRow.appendChild(button);
    return button;
  }
  for (const [label, mod] of ShellLogic.BAR_MODS) {
    const button = keyButton(label);
    modButtons.set(mod, button);
    // A long press sends the modifier alone (Super opens the launcher).
    let holdTimer = null;
    let heldDown = false;
    button.addEventListener("pointerdown", () => {
      heldDown = false;
      clearTimeout(holdTimer);
      holdTimer = setTimeout(() => {
        heldDown = true;
        syncTyped();
        send(keyBar.hold(mod));
        paintKeyBar();
      }, I.HOLD_MS);
    });
    for (const type of ["pointerup", "pointercancel", "pointerleave"]) {
      button.addEventListener(type, () => clearTimeout(holdTimer));
    }
    button.addEventListener("click", () => {
      if (heldDown) {
        heldDown = false;
        return;
      }
      keyBar.tap(mod);
      paintKeyBar();
    });
  }
  for (const [label, code] of ShellLogic.BAR_KEYS) {
    keyButton(label).addEventListener("click", () => {
      syncTyped();
      send(keyBar.barKey(code));
      paintKeyBar();
    });
  }

  function paintKeyBar() {
    for (const [mod, button] of modButtons) button.setAttribute("aria-pressed", String(keyBar.isArmed(mod)));
  }
  paintKeyBar();

  // ---- Computer toolbar: keys menu, paste box, full screen ----

  const keysList = $("keysList");
  for (const [label, code, mods, hint] of I.KEYS_MENU) {
    const row = document.createElement("button");
    row.type = "button";
    const name = document.createElement("span");
    name.textContent = label;
    const shortcut = document.createElement("span");
    shortcut.className = "hint";
    shortcut.textContent = hint;
    row.append(name, shortcut);
    row.addEventListener("click", () => {
      C.closeSheets();
      send({ t: "press", code, mods });
    });
    keysList.appendChild(row);
  }
  $("keysButton").addEventListener("click", () => {
    if ($("keysSheet").hidden) C.openSheet("keysSheet");
    else C.closeSheets();
  });
  $("pasteButton").addEventListener("click", () => {
    C.openSheet("pasteSheet");
    $("pasteText").focus();
  });
  $("pasteCancel").addEventListener("click", () => C.closeSheets());
  $("pasteSend").addEventListener("click", () => {
    const text = I.pasteText($("pasteText").value);
    $("pasteText").value = "";
    C.closeSheets();
    if (text) {
      send({ t: "paste", s: text });
      C.transfer.pasted(text);
      C.toast(I.pastedToast(text));
    }
  });

  const fullButton = $("fullButton");
  fullButton.hidden = !document.fullscreenEnabled;
  fullButton.addEventListener("click", () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch(() => {});
  });
  document.addEventListener("fullscreenchange", () => {
    body.classList.toggle("fullscreen", Boolean(document.fullscreenElement));
    body.classList.remove("showbar");
  });
  document.addEventListener("pointermove", (e) => {
    if (!document.fullscreenElement || C.mode !== "computer") return;
    if (e.clientY <= 6) body.classList.add("showbar");
    else if (e.clientY > 90 && $("keysSheet").hidden) body.classList.remove("showbar");
  });

  paintKeyboardButton();
})();

// The page's shell around the picture: the settings sheet (the owner's code,
// link and devices, notifications, layout, picture and control, restart),
// the pairing dialog, the install hint and the bridge to the iPhone app.
// Every text from the computer is set with textContent, never as markup.
"use strict";

const Shell = (() => {
  const C = Client;
  const S = ShellLogic;
  const T = S.TEXTS;
  const $ = (id) => document.getElementById(id);
  const base = ScreenLogic.baseOf(location.pathname);

  function stored(name) {
    try { return localStorage.getItem(name); } catch (e) { return null; }
  }
  function store(name, value) {
    try {
      if (value === null) localStorage.removeItem(name);
      else localStorage.setItem(name, value);
    } catch (e) { /* private mode: not kept */ }
  }

  // ---- The iPhone app: messages to it, and answers by id ----

  const bridge = (() => {
    const waiting = new Map();
    function handler() {
      const app = window.kestrovaApp;
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrova;
      return app && app.native === true && h ? h : null;
    }
    function post(message) {
      const h = handler();
      if (!h) return false;
      try {
        h.postMessage(message);
        return true;
      } catch (e) {
        return false;
      }
    }
    function randomId() {
      const bytes = new Uint8Array(8);
      crypto.getRandomValues(bytes);
      return [...bytes].map((b) => "abcdefghijklmnopqrstuvwxyz0123456789"[b % 36]).join("");
    }
    // Resolves with the app's answer.
    function request(message) {
      if (!handler()) return Promise.reject(new Error("not inside the app"));
      const id = randomId();
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        if (!post({ ...message, id })) {
          waiting.delete(id);
          resolve({ error: "unavailable" });
        }
      });
    }
    window.kestrovaReply = (id, data) => {
      const resolve = waiting.get(id);
      if (!resolve) return;
      waiting.delete(id);
      resolve(data);
    };
    return { available: () => handler() !== null, post, request };
  })();

  // ---- Buttons that act on a second tap within 3 s ----

  // `act` runs on the second tap; the label comes back 3 s after the first.
  function armed(button, label, armedLabel, act) {
    const state = new S.ArmedButton(label, armedLabel);
    let timer = null;
    const paint = () => { button.textContent = state.text; };
    button.addEventListener("click", () => {
      const outcome = state.tap(performance.now());
      clearTimeout(timer);
      if (outcome === "act") {
        paint();
        act();
        return;
      }
      timer = setTimeout(() => {
        if (state.expire(performance.now())) paint();
      }, S.ARM_MS);
      paint();
    });
    paint();
    return button;
  }

  // ---- Restart ----

  function restart() {
    C.closeSheets();
    C.send({ t: "restart" });
    C.showWait(T.restarting);
  }
  armed($("restartButton"), T.restart, T.restartArmed, restart);

  // ---- Settings sheet ----

  const sheet = $("settingsSheet");
  function openSettings() {
    C.openSheet("settingsSheet");
    paintOptions();
    paintDevices();
    paintPush();
  }
  $("settingsButton").addEventListener("click", openSettings);
  $("barSettings").addEventListener("click", () => {
    if (sheet.hidden) openSettings();
    else C.closeSheets();
  });
  $("settingsDone").addEventListener("click", () => C.closeSheets());

  const yourComputers = $("yourComputers");
  yourComputers.hidden = !bridge.available();
  yourComputers.addEventListener("click", () => {
    C.closeSheets();
    bridge.post({ t: "close" });
  });

  // Layout, picture and control: every change is stored and sent.
  const options = {
    optDesk: {
      get: (p, mode) => (mode === "phone" ? p.phone.desk : p.computer.desk),
      set: (p, mode, on) => { if (mode === "phone") p.phone.desk = on; else p.computer.desk = on; },
    },
    optFit: { get: (p) => p.phone.fit, set: (p, mode, on) => { p.phone.fit = on; } },
    optSharp: { get: (p) => p.computer.sharp, set: (p, mode, on) => { p.computer.sharp = on; } },
    optPad: { get: (p) => p.phone.pad, set: (p, mode, on) => { p.phone.pad = on; } },
    optMouse: {
      get: (p) => p.phone.mouse,
      // A mouse on the phone moves over the whole screen, unfitted.
      set: (p, mode, on) => {
        p.phone.mouse = on;
        if (on) {
          p.phone.desk = true;
          p.phone.fit = false;
        }
      },
    },
    optCtrlCmd: { get: (p) => p.computer.ctrlCmd, set: (p, mode, on) => { p.computer.ctrlCmd = on; } },
  };
  for (const [id, option] of Object.entries(options)) {
    $(id).addEventListener("change", (e) => {
      option.set(C.prefs, C.mode, e.target.checked);
      C.savePrefs();
      C.sendPrefs();
      C.input.layoutChanged();
      paintOptions();
    });
  }
  for (const [id, mode] of [["layoutPhone", "phone"], ["layoutComputer", "computer"]]) {
    $(id).addEventListener("click", () => {
      C.chooseMode(mode);
      paintOptions();
    });
  }

  function paintOptions() {
    for (const [id, option] of Object.entries(options)) $(id).checked = option.get(C.prefs, C.mode);
    $("layoutPhone").setAttribute("aria-pressed", String(C.mode === "phone"));
    $("layoutComputer").setAttribute("aria-pressed", String(C.mode === "computer"));
  }

  // ---- The owner's code and link ----

  $("pairHelp").textContent = T.codeHelp;
  let pair = null;
  let bar = { from: 0, ms: 0 };
  let barFrom = 0;

  function onPair(m) {
    pair = m;
    $("pairCode").textContent = S.formatCode(m.code);
    $("pairLink").textContent = S.linkLine(m);
    bar = S.codeBar(m);
    barFrom = performance.now();
    paintBar();
    // The first `pair` brings the key a subscription needs.
    if (!pushStarted) preparePush();
  }

  function paintBar() {
    let fraction = 0;
    if (bar.ms > 0) fraction = bar.from * Math.max(0, 1 - (performance.now() - barFrom) / bar.ms);
    $("pairBar").style.width = (fraction * 100).toFixed(1) + "%";
  }
  setInterval(() => {
    if (!sheet.hidden) paintBar();
  }, 200);

  const copyButton = $("copyLink");
  let copiedTimer = null;
  function copied() {
    copyButton.textContent = T.copied;
    clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => { copyButton.textContent = T.copyLink; }, S.COPIED_MS);
  }

  async function copyText(text) {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      try {
        await navigator.clipboard.writeText(text);
        return true;
      } catch (e) { /* the older way below */ }
    }
    const field = document.createElement("textarea");
    field.value = text;
    field.setAttribute("readonly", "");
    Object.assign(field.style, { position: "fixed", left: "0", top: "0", opacity: "0" });
    document.body.appendChild(field);
    field.select();
    let ok = false;
    try { ok = document.execCommand("copy"); } catch (e) { ok = false; }
    field.remove();
    return ok;
  }

  copyButton.addEventListener("click", async () => {
    const link = pair && typeof pair.link === "string" ? pair.link : "";
    if (!link) return;
    const touch = matchMedia("(pointer: coarse)").matches;
    if (touch && typeof navigator.share === "function") {
      try {
        await navigator.share({ title: "Kestrova", url: link });
        copied();
      } catch (e) { /* cancelled: nothing changes */ }
      return;
    }
    if (await copyText(link)) copied();
    else C.toast(T.copyBlocked);
  });

  // ---- Devices ----

  const deviceList = $("deviceList");
  let devices = null;

  function onDevices(m) {
    if (S.deviceRows(m, Date.now()) === null) return;
    devices = m;
    paintDevices();
  }

  // A row's button keeps its arming across paints: the list comes again
  // whenever a viewer connects or leaves, which may fall between two taps.
  const deviceButtons = new Map();
  function deviceButton(action) {
    const key = JSON.stringify([action.label, action.armed, action.message]);
    let button = deviceButtons.get(key);
    if (!button) {
      button = document.createElement("button");
      button.type = "button";
      const message = action.message;
      armed(button, action.label, action.armed, () => C.send(message));
      deviceButtons.set(key, button);
    }
    return { key, button };
  }

  function paintDevices() {
    const rows = devices ? S.deviceRows(devices, Date.now()) : [];
    const kept = new Set();
    const lines = rows.map((row) => {
      const line = document.createElement("div");
      line.className = "device";
      const about = document.createElement("div");
      about.className = "about";
      const name = document.createElement("div");
      name.className = "name";
      name.textContent = row.name;
      const detail = document.createElement("div");
      detail.className = "detail";
      detail.textContent = row.detail;
      about.append(name, detail);
      line.append(about);
      if (row.button) {
        const { key, button } = deviceButton(row.button);
        kept.add(key);
        line.append(button);
      }
      return line;
    });
    for (const key of deviceButtons.keys()) if (!kept.has(key)) deviceButtons.delete(key);
    deviceList.replaceChildren(...lines);
  }

  // ---- Pairing requests ----

  let dialog = null;

  function onPairRequest(m) {
    const next = S.pairDialog(m);
    if (!next) return;
    dialog = next;
    $("pairTitle").textContent = next.title;
    $("pairText").textContent = next.text;
    $("pairOwnRow").hidden = !next.ownSwitch;
    $("pairOwn").checked = false;
    C.openSheet("pairSheet");
  }

  function closeDialog() {
    dialog = null;
    if (!$("pairSheet").hidden) C.closeSheets();
  }

  function answer(allow) {
    if (!dialog) return;
    C.send(S.pairDecision(dialog, allow, $("pairOwn").checked));
    closeDialog();
  }
  $("pairAllow").addEventListener("click", () => answer(true));
  $("pairDeny").addEventListener("click", () => answer(false));

  // ---- Notifications for the owner ----

  const pushOffSlot = base === "/" ? "velmorin-push-off" : "velmorin-push-off:" + base;
  const pushState = {
    app: false, apns: "", permission: "default", subscribed: false,
    turnedOff: stored(pushOffSlot) === "1",
    appleMobile: S.appleMobile(navigator.userAgent, navigator.maxTouchPoints || 0),
    standalone: matchMedia("(display-mode: standalone)").matches || navigator.standalone === true,
  };
  let pushShown = false;
  let registration = null;
  let pushStarted = false;
  let pushBusy = false;

  function pushSupported() {
    return isSecureContext && "serviceWorker" in navigator && typeof PushManager === "function" &&
      typeof Notification === "function";
  }

  function paintPush() {
    $("pushPart").hidden = !pushShown;
    if (!pushShown) return;
    const row = S.pushRow(pushState);
    $("pushText").textContent = row.text;
    const toggle = $("pushToggle");
    toggle.checked = row.on;
    toggle.disabled = pushState.app || pushBusy;
  }

  async function subscribe() {
    const key = S.vapidKey(pair && pair.vapid);
    if (!registration || !key) return false;
    try {
      const sub = await registration.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: key });
      C.send({ t: "push", sub: sub.toJSON() });
      pushState.subscribed = true;
      return true;
    } catch (e) {
      return false;
    }
  }

  // Once per page, for an owner.
  async function preparePush() {
    if (!C.isOwner || pushStarted) return;
    pushStarted = true;
    const app = window.kestrovaApp;
    if (bridge.available()) {
      pushState.app = true;
      pushState.apns = typeof app.apns === "string" ? app.apns : "";
      pushShown = true;
      if (pushState.apns) C.send({ t: "push", apns: pushState.apns });
      paintPush();
      return;
    }
    if (!pushSupported()) return;
    pushBusy = true;
    try {
      if (!registration) registration = await navigator.serviceWorker.register("sw.js");
      pushShown = true;
      pushState.permission = Notification.permission;
      const existing = await registration.pushManager.getSubscription();
      pushState.subscribed = existing !== null;
      if (pushState.permission === "granted" && !pushState.turnedOff) {
        if (existing) C.send({ t: "push", sub: existing.toJSON() });
        else await subscribe();
      }
    } catch (e) {
      // No service worker here: the page carries on without notifications.
    }
    pushBusy = false;
    paintPush();
  }

  $("pushToggle").addEventListener("change", async () => {
    if (pushState.app || !registration) return paintPush();
    pushBusy = true;
    paintPush();
    try {
      const existing = await registration.pushManager.getSubscription();
      if (Notification.permission === "granted" && existing) {
        await existing.unsubscribe().catch(() => false);
        C.send({ t: "push", sub: null });
        pushState.subscribed = false;
        pushState.turnedOff = true;
        store(pushOffSlot, "1");
      } else {
        pushState.permission = await Notification.requestPermission();
        if (pushState.permission === "granted") {
          pushState.turnedOff = false;
          store(pushOffSlot, null);
          await subscribe();
        }
      }
    } catch (e) { /* left as it was */ }
    pushBusy = false;
    paintPush();
  });

  // ---- Install hint: iPhone and iPad Safari, outside a home-screen app ----

  function paintInstallHint() {
    const show = pushState.appleMobile && !pushState.standalone && !bridge.available() &&
      stored("velmorin-install-hide") !== "1";
    $("installHint").hidden = !show;
  }
  $("installText").textContent = T.installHint;
  $("installOK").addEventListener("click", () => {
    store("velmorin-install-hide", "1");
    $("installHint").hidden = true;
    C.layoutChanged();
  });
  paintInstallHint();

  // ---- Messages ----

  C.shell.message = (m) => {
    switch (m.t) {
      case "hello":
        document.body.classList.toggle("owner", C.isOwner);
        $("ownerPart").hidden = !C.isOwner;
        return;
      case "pair": return onPair(m);
      case "devices": return onDevices(m);
      case "pairreq": return onPairRequest(m);
      case "pairdone":
        if (S.pairDoneCloses(dialog, m)) closeDialog();
        return;
      default:
        return;
    }
  };
  C.shell.closed = () => {};

  return { bridge, restart, armed, copyText };
})();

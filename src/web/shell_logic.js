// The web client's shell decisions: the owner's code, link and device list,
// the pairing dialog, the push row, confirm-by-second-tap buttons and the
// keyboard bar's modifiers. Free of the DOM and of timers so that node can
// test them; the page inlines this file and drives the timers itself.
"use strict";

const ShellLogic = (() => {
  const NO_CODE = "······";
  const DAY_MS = 24 * 3600 * 1000;
  const HOUR_MS = 3600 * 1000;
  const MINUTE_MS = 60 * 1000;
  const ARM_MS = 3000;
  const COPIED_MS = 1500;

  const TEXTS = {
    settings: "Settings",
    done: "Done",
    yourComputers: "Your computers",
    letSomeoneIn: "Let someone in",
    codeHelp: "They open the link and type this code. It changes every 10 seconds and works once.",
    copyLink: "Copy the link",
    copied: "Copied",
    copyBlocked: "This browser blocked the copy",
    noLink: "Waiting for the computer…",
    relayPending: " (relay not connected yet)",
    askMe: "Ask me on this device",
    devices: "Devices",
    disconnect: "Disconnect",
    newLink: "New link",
    sure: "Sure?",
    restart: "Restart Kestrova on the computer",
    restartArmed: "Click again to restart",
    restarting: "Restarting Kestrova on the computer…",
    ownDevice: "This is my own device",
    allow: "Allow",
    deny: "Don’t allow",
    pairText: "It will see the screen and be able to click and type. It has to be allowed again every day.",
    renewText: "Its daily check is due. Allow it for another day, or say no to cut it off.",
    installHint: "Tap Share, then Add to Home Screen, and open that icon. It uses the whole screen, with no address bar.",
  };

  const PUSH_TEXTS = {
    onDevice: "This device is asked when someone enters the code.",
    onPhone: "This phone is asked when someone enters the code.",
    offer: "Get a notification when someone enters the code.",
    appAsk: "Allow notifications for Kestrova in iOS Settings.",
    blocked: "Blocked in this browser's settings.",
    addToHome: "First add Kestrova to your Home Screen (Share → Add to Home Screen), then turn this on.",
    off: "Off for this device.",
  };

  const isNumber = (v) => typeof v === "number" && Number.isFinite(v);

  // ---- Code, bar and link of the last `pair` ----

  function formatCode(code) {
    if (typeof code !== "string" || code === "") return NO_CODE;
    return code.length > 3 ? code.slice(0, 3) + " " + code.slice(3) : code;
  }

  // Where the code's bar starts and how long it takes to empty.
  function codeBar(message) {
    const ttl = message && message.ttl;
    const every = message && message.every;
    if (!isNumber(ttl) || !isNumber(every) || ttl < 0 || every <= 0) return { from: 0, ms: 0 };
    return { from: Math.min(1, ttl / every), ms: ttl };
  }

  function linkLine(message) {
    const link = message && message.link;
    if (typeof link !== "string" || link === "") return TEXTS.noLink;
    return message.relay === false && message.relayHost === true ? link + TEXTS.relayPending : link;
  }

  // ---- Devices ----

  // `verified` in seconds since 1970, `now` in milliseconds.
  function checkInText(verified, now) {
    if (!isNumber(verified)) return "check-in due";
    const remaining = verified * 1000 + DAY_MS - now;
    if (remaining > HOUR_MS) return "check-in in " + Math.round(remaining / HOUR_MS) + " h";
    if (remaining > 0) return "check-in in " + Math.max(1, Math.round(remaining / MINUTE_MS)) + " min";
    return "check-in due";
  }

  function localDate(ms) {
    return new Date(ms).toLocaleDateString();
  }

  // The rows of a `devices` message, or null when it carries no list.
  // Each row: id, name, detail, and button (null, or its label, armed label
  // and the message its second tap sends).
  function deviceRows(message, now, dateText = localDate) {
    const list = message && message.list;
    if (!Array.isArray(list)) return null;
    const rows = [];
    for (const d of list) {
      if (!d || typeof d.id !== "string") continue;
      const parts = [d.owner === true ? "Owner" : "Guest"];
      if (d.online === true) parts.push("connected now");
      if (d.me === true) parts.push("this device");
      if (d.faceid === true) parts.push("Face ID");
      if (d.push === true) parts.push("notifications on");
      parts.push(checkInText(d.verified, now));
      if (isNumber(d.added)) parts.push("added " + dateText(d.added * 1000));
      let button = null;
      if (d.me !== true) {
        button = d.link === true
          ? { label: TEXTS.newLink, armed: TEXTS.sure, message: { t: "resetlink" } }
          : { label: TEXTS.disconnect, armed: TEXTS.sure, message: { t: "forget", id: d.id } };
      }
      rows.push({ id: d.id, name: typeof d.name === "string" ? d.name : "", detail: parts.join(" · "), button });
    }
    return rows;
  }

  // ---- Pairing dialog ----

  // What the dialog shows for a `pairreq`, or null when it names no request.
  function pairDialog(message) {
    if (!message || typeof message.id !== "string") return null;
    const name = typeof message.name === "string" && message.name ? message.name : "a device";
    const renew = message.renew === true;
    return {
      id: message.id,
      renew,
      title: renew ? "Let “" + name + "” keep using this computer?" : "Allow “" + name + "” to use this computer?",
      text: renew ? TEXTS.renewText : TEXTS.pairText,
      ownSwitch: !renew,
    };
  }

  // Renewals keep the device's role, so they never make it an owner.
  function pairDecision(dialog, allow, ownDevice) {
    return { t: "pairdecide", id: dialog.id, allow: allow === true, owner: !dialog.renew && ownDevice === true };
  }

  function pairDoneCloses(dialog, message) {
    return !!dialog && !!message && typeof message.id === "string" && message.id === dialog.id;
  }

  // ---- Push ----

  // iPadOS presents itself as a Mac, but one with a touch screen.
  function appleMobile(userAgent, maxTouchPoints) {
    const ua = String(userAgent || "");
    return /iPhone|iPad|iPod/.test(ua) || (/Macintosh/.test(ua) && maxTouchPoints > 1);
  }

  // The push row: its text and whether the option shows on. s: app (inside
  // the iPhone app), apns (its token), permission ("granted", "denied",
  // "default"), subscribed, turnedOff (the user's choice on this page),
  // appleMobile, standalone (a home-screen app).
  function pushRow(s) {
    if (s.app) {
      const token = typeof s.apns === "string" && s.apns !== "";
      return { text: token ? PUSH_TEXTS.onPhone : PUSH_TEXTS.appAsk, on: token };
    }
    if (s.permission === "denied") return { text: PUSH_TEXTS.blocked, on: false };
    if (s.subscribed) return { text: PUSH_TEXTS.onDevice, on: true };
    if (s.turnedOff) return { text: PUSH_TEXTS.off, on: false };
    if (s.appleMobile && !s.standalone) return { text: PUSH_TEXTS.addToHome, on: false };
    return { text: PUSH_TEXTS.offer, on: false };
  }

  // The application server key of a `pair` message: a P-256 point,
  // uncompressed (65 bytes, first 4), in base64url. Anything else is null.
  function vapidKey(text) {
    if (typeof text !== "string" || !/^[A-Za-z0-9_-]+={0,2}$/.test(text)) return null;
    let standard = text.replace(/=+$/, "").replace(/-/g, "+").replace(/_/g, "/");
    if (standard.length % 4 === 1) return null;
    while (standard.length % 4) standard += "=";
    let binary;
    try { binary = atob(standard); } catch (e) { return null; }
    if (binary.length !== 65 || binary.charCodeAt(0) !== 4) return null;
    const bytes = new Uint8Array(65);
    for (let i = 0; i < 65; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // ---- Confirm by a second tap ----

  // A button whose first tap shows its armed label for 3 s and whose second
  // tap within them acts. The page passes the time and runs one timer that
  // calls expire() when `until` has passed.
  class ArmedButton {
    constructor(label, armedLabel) {
      this.label = label;
      this.armedLabel = armedLabel;
      this.until = null;
    }
    get armed() { return this.until !== null; }
    get text() { return this.armed ? this.armedLabel : this.label; }
    // "act" on a second tap in time, else "armed" (from now on for ARM_MS).
    tap(now) {
      if (this.until !== null && now < this.until) {
        this.until = null;
        return "act";
      }
      this.until = now + ARM_MS;
      return "armed";
    }
    // True when the label has just come back.
    expire(now) {
      if (this.until === null || now < this.until) return false;
      this.until = null;
      return true;
    }
  }

  // ---- Keyboard bar ----

  const MOD_ORDER = ["ctrl", "alt", "shift", "super"];
  const BAR_MODS = [["Ctrl", "ctrl"], ["Alt", "alt"], ["Shift", "shift"], ["Super", "super"]];
  const BAR_KEYS = [
    ["Esc", "Escape"], ["Tab", "Tab"],
    ["←", "ArrowLeft"], ["↑", "ArrowUp"], ["↓", "ArrowDown"], ["→", "ArrowRight"],
  ];
  for (let n = 1; n <= 12; n++) BAR_KEYS.push(["F" + n, "F" + n]);

  // The typing bar's chips and its field's Backspace and Enter, as codes.
  const CHIP_CODES = {
    return: "Enter", backspace: "Backspace", tab: "Tab", esc: "Escape",
    up: "ArrowUp", down: "ArrowDown", left: "ArrowLeft", right: "ArrowRight",
  };

  // Characters of a US keyboard: the key's code and whether Shift makes it.
  const US_KEYS = (() => {
    const keys = new Map();
    for (let i = 0; i < 26; i++) {
      const code = "Key" + String.fromCharCode(65 + i);
      keys.set(String.fromCharCode(97 + i), { code, shift: false });
      keys.set(String.fromCharCode(65 + i), { code, shift: true });
    }
    const shiftedDigits = ")!@#$%^&*(";
    for (let d = 0; d < 10; d++) {
      keys.set(String(d), { code: "Digit" + d, shift: false });
      keys.set(shiftedDigits[d], { code: "Digit" + d, shift: true });
    }
    keys.set(" ", { code: "Space", shift: false });
    const pairs = [
      ["-", "_", "Minus"], ["=", "+", "Equal"], ["[", "{", "BracketLeft"], ["]", "}", "BracketRight"],
      ["\\", "|", "Backslash"], [";", ":", "Semicolon"], ["'", "\"", "Quote"], [",", "<", "Comma"],
      [".", ">", "Period"], ["/", "?", "Slash"], ["`", "~", "Backquote"],
    ];
    for (const [plain, shifted, code] of pairs) {
      keys.set(plain, { code, shift: false });
      keys.set(shifted, { code, shift: true });
    }
    return keys;
  })();

  function usKey(ch) {
    return US_KEYS.get(ch) || null;
  }

  // Modifiers armed on the bar for the next key only. Nothing is held on the
  // computer meanwhile: each armed key goes as one `press`.
  class KeyBar {
    constructor() { this.held = new Set(); }
    isArmed(mod) { return this.held.has(mod); }
    get any() { return this.held.size > 0; }
    tap(mod) {
      if (!MOD_ORDER.includes(mod)) return;
      if (this.held.has(mod)) this.held.delete(mod);
      else this.held.add(mod);
    }
    clear() { this.held.clear(); }
    // The armed modifiers plus `extra`, in order, and nothing armed after.
    take(extra) {
      const mods = MOD_ORDER.filter((m) => this.held.has(m) || extra.includes(m));
      this.held.clear();
      return mods;
    }
    // A long press on a modifier: it and the armed ones alone.
    hold(mod) {
      return { t: "press", mods: this.take(MOD_ORDER.includes(mod) ? [mod] : []) };
    }
    barKey(code) {
      return { t: "press", code, mods: this.take([]) };
    }
    // A chip or the field's Backspace or Enter: its own message unless
    // modifiers are armed and it names a key.
    chip(message) {
      const code = message && message.t === "key" ? CHIP_CODES[message.code] : undefined;
      if (!code || !this.any) return message;
      return { t: "press", code, mods: this.take([]) };
    }
    // What the typing field sends (backspaces and text): with modifiers
    // armed, the first typed character becomes a key press; one without a
    // US key goes as text and the modifiers are dropped.
    typed(messages) {
      const out = [];
      for (const m of messages) {
        if (m.t !== "text" || !m.s || !this.any) {
          out.push(m);
          continue;
        }
        const [first, ...rest] = [...m.s];
        const key = usKey(first);
        const mods = this.take(key && key.shift ? ["shift"] : []);
        if (!key) {
          out.push(m);
          continue;
        }
        out.push({ t: "press", code: key.code, mods });
        if (rest.length) out.push({ t: "text", s: rest.join("") });
      }
      return out;
    }
  }

  return {
    NO_CODE, ARM_MS, COPIED_MS, TEXTS, PUSH_TEXTS,
    formatCode, codeBar, linkLine, checkInText, deviceRows,
    pairDialog, pairDecision, pairDoneCloses,
    appleMobile, pushRow, vapidKey,
    ArmedButton, BAR_MODS, BAR_KEYS, usKey, KeyBar,
  };
})();

if (typeof module !== "undefined" && module.exports) module.exports = ShellLogic;

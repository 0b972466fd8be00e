// The web client's decisions about connecting, the picture and the video
// stream, kept free of the DOM so that node can test them. The page inlines
// this file; node loads it as a module.
"use strict";

const ScreenLogic = (() => {
  const PAGE_BUILD = "1794593625";
  const KEY_NAME = "velmorin-key";
  const PREFS_NAME = "velmorin-prefs";

  const KEY_ASK_MS = 800;
  const ERROR_WINDOW_MS = 10000;
  const MAX_ERRORS = 4;
  const MAX_WAITING_PACKETS = 30;
  const MAX_STARTS = 120;
  const RECONNECT_STEP_MS = 900;
  const RECONNECT_MAX_MS = 5000;
  const PATIENT_DROPS = 6;

  const TEXTS = {
    connecting: "Connecting to your computer…",
    opening: "Opening your computer…",
    reconnecting: "Reconnecting…",
    notAnswering: "Your computer isn’t answering. It may be asleep, logged out, or offline. Still trying…",
    pausedGuest: "Sharing was stopped on the computer. This page reconnects when it’s back.",
    disconnected: "Disconnected from the computer. Reload to connect again.",
    removed: "This device was removed from the computer. Reload to pair again.",
    stoppedTitle: "Sharing was stopped on the computer",
    stoppedText: "Nobody can see or control it until it’s turned back on.",
    resume: "Resume sharing",
    resuming: "Resuming…",
  };

  // The page's folder: "/" at the root, "/m/<id>/" behind the relay.
  function baseOf(pathname) {
    const path = String(pathname || "/");
    return path.slice(0, path.lastIndexOf("/") + 1) || "/";
  }

  // Each computer behind the relay has its own folder, so its own key.
  function keySlot(base) {
    return base === "/" ? KEY_NAME : KEY_NAME + ":" + base;
  }

  function manifestHref(key) {
    return "manifest.webmanifest" + (key ? "?k=" + encodeURIComponent(key) : "");
  }

  function socketURL(protocol, host, base, key) {
    return (protocol === "https:" ? "wss" : "ws") + "://" + host + base + "ws?k=" +
      encodeURIComponent(key);
  }

  // After the n-th close in a row: the wait before the next try and the text.
  function reconnectDelay(drops) {
    return Math.min(RECONNECT_STEP_MS * drops, RECONNECT_MAX_MS);
  }

  function reconnectText(drops) {
    return drops < PATIENT_DROPS ? TEXTS.reconnecting : TEXTS.notAnswering;
  }

  // What a binary message is, from its first byte. Everything but a file
  // chunk is acknowledged, the desktop paces its pictures by that.
  function binaryKind(bytes) {
    if (bytes.length > 0 && bytes[0] === 2) return "file";
    if (bytes.length > 0 && bytes[0] === 1) return "video";
    return "jpeg";
  }

  function needsAck(bytes) {
    return binaryKind(bytes) !== "file";
  }

  // A video packet: kind byte, flags, 8-byte big-endian time stamp, data.
  // Null when too short to hold its header.
  function parseVideoPacket(bytes) {
    if (bytes.length < 10 || bytes[0] !== 1) return null;
    let stamp = 0;
    for (let i = 2; i < 10; i++) stamp = stamp * 256 + bytes[i];
    return { key: (bytes[1] & 1) === 1, timestamp: stamp, offset: 10 };
  }

  function base64Bytes(text) {
    const binary = typeof atob === "function"
      ? atob(text) : Buffer.from(text, "base64").toString("binary");
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // The decoder configuration a `vcfg` message describes, or null when it
  // lacks what a decoder needs.
  function decoderConfig(vcfg) {
    if (!vcfg || typeof vcfg.codec !== "string" || typeof vcfg.desc !== "string") return null;
    let description;
    try {
      description = base64Bytes(vcfg.desc);
    } catch (e) {
      return null;
    }
    return { codec: vcfg.codec, description, optimizeForLatency: true };
  }

  // A delta packet is useless without its key frame, and one arriving behind
  // a long decoder queue would only add delay.
  function mustSkipDelta(isKey, needKey, decodeQueueSize) {
    return !isKey && (needKey || decodeQueueSize > MAX_WAITING_PACKETS);
  }

  // The computer holds new pictures back while video packets it wrote are
  // unacknowledged, so a video packet is acknowledged once the decoder has
  // output it, or at once when it never reaches the decoder; packets still
  // inside a decoder that goes away are acknowledged then. One
  // acknowledgement per packet, as for every other binary frame.
  class DecodeAcks {
    constructor() { this.pending = 0; }
    decoding() { this.pending += 1; }
    // Acknowledgements a decoded frame releases: one while packets wait.
    output() {
      if (this.pending === 0) return 0;
      this.pending -= 1;
      return 1;
    }
    // The decoder is gone, or the socket the packets came on: all of them.
    drain() {
      const n = this.pending;
      this.pending = 0;
      return n;
    }
  }

  // At most one key-frame request per 800 ms.
  class KeyAsker {
    constructor() { this.last = -Infinity; }
    ask(now) {
      if (now - this.last < KEY_ASK_MS) return false;
      this.last = now;
      return true;
    }
  }

  // Decoder errors of the last 10 s; more than four of them end the video.
  class ErrorWindow {
    constructor() { this.times = []; }
    add(now) {
      this.times = this.times.filter((t) => now - t < ERROR_WINDOW_MS);
      this.times.push(now);
      return this.times.length > MAX_ERRORS;
    }
  }

  function videoOffMessage(reason, protocol, secure, userAgent) {
    return {
      t: "video", on: false,
      why: reason + " (" + protocol + (secure ? " secure" : " insecure") + ")",
      ua: String(userAgent),
    };
  }

  function noFrameReason(codec, decoderState) {
    return "no frame in 5s, cfg=" + (codec || "none") + " dec=" + (decoderState || "none");
  }

  // Decode timing for the statistics: start times by stamp, drawn frames,
  // decode sum and maximum, the largest decoder queue, timer stalls and
  // hidden ticks, reset by each report.
  class VideoStats {
    constructor() {
      this.starts = new Map();
      this.reset();
    }
    reset() {
      this.frames = 0;
      this.decodeSum = 0;
      this.decodeMax = 0;
      this.queueMax = 0;
      this.stallMax = 0;
      this.hidden = 0;
    }
    started(stamp, now, queueSize) {
      this.starts.set(stamp, now);
      if (queueSize > this.queueMax) this.queueMax = queueSize;
    }
    drawn(stamp, now) {
      if (this.starts.has(stamp)) {
        const took = now - this.starts.get(stamp);
        this.starts.delete(stamp);
        this.frames += 1;
        this.decodeSum += took;
        if (took > this.decodeMax) this.decodeMax = took;
      }
      // Stamps of dropped frames never come back; do not keep them forever.
      if (this.starts.size > MAX_STARTS) this.starts.clear();
    }
    // One tick of the 100 ms timer that `late` ms past its time.
    tick(late, hidden) {
      if (late > this.stallMax) this.stallMax = late;
      if (hidden) this.hidden += 1;
    }
    report(size) {
      const message = {
        t: "vstats",
        frames: this.frames,
        decodeAvg: this.frames ? Math.round(this.decodeSum / this.frames) : 0,
        decodeMax: Math.round(this.decodeMax),
        queueMax: this.queueMax,
        stallMax: Math.round(this.stallMax),
        hidden: this.hidden,
        size,
      };
      this.reset();
      return message;
    }
  }

  function statsSize(canvasW, canvasH, shownW, shownH) {
    return canvasW + "x" + canvasH + " in " + Math.round(shownW) + "x" + Math.round(shownH);
  }

  // Where the picture goes on the stage: contained and centred; while typing
  // in phone layout it may zoom to fill the width, keeping the focused line
  // (a fraction of the picture's height) in view.
  function fitPicture({ stageW, stageH, picW, picH, typingZoom, line }) {
    if (!(picW > 0 && picH > 0 && stageW > 0 && stageH > 0)) return null;
    let scale = Math.min(stageW / picW, stageH / picH);
    let zoomed = false;
    const widthScale = stageW / picW;
    if (typingZoom && widthScale > scale * 1.15) {
      scale = Math.min(widthScale, scale * 2);
      zoomed = true;
    }
    const width = Math.max(1, picW * scale);
    const height = Math.max(1, picH * scale);
    const left = (stageW - width) / 2;
    let top = (stageH - height) / 2;
    if (zoomed) {
      const at = typeof line === "number" ? line : 1;
      top = Math.min(0, Math.max(stageH - height, stageH / 2 - at * height));
    }
    return { left, top, width, height, zoomed };
  }

  // The line to keep in view while zoomed: the focused field, else the bottom.
  function focusLine(picture, focus) {
    if (focus && focus.text && typeof focus.fy === "number") return picture.y + focus.fy * picture.h;
    return 1;
  }

  // The desktop's content inside the shown element's box (the stage when the
  // element has no size yet).
  function contentRect(box, picture, stage) {
    const r = box.width < 2 || box.height < 2 ? stage : box;
    return {
      left: r.left + picture.x * r.width,
      top: r.top + picture.y * r.height,
      width: picture.w * r.width,
      height: picture.h * r.height,
    };
  }

  // A point as fractions of the content: null outside unless clamped.
  function mapPoint(clientX, clientY, rect, clamp) {
    if (!(rect.width > 0 && rect.height > 0)) return null;
    let x = (clientX - rect.left) / rect.width;
    let y = (clientY - rect.top) / rect.height;
    if (clamp) {
      x = Math.min(1, Math.max(0, x));
      y = Math.min(1, Math.max(0, y));
    } else if (x < 0 || x > 1 || y < 0 || y > 1) {
      return null;
    }
    return { x, y };
  }

  function insetFrom(message) {
    const num = (v, d) => (typeof v === "number" && Number.isFinite(v) ? v : d);
    return { x: num(message.x, 0), y: num(message.y, 0), w: num(message.w, 1), h: num(message.h, 1) };
  }

  function shapeOf(width, height) {
    return width >= 900 && height >= 480 ? "wide" : "narrow";
  }

  function isTouchPhone(env) {
    const ua = String(env.userAgent || "");
    if (/iPhone|iPod/.test(ua) || (/Android/.test(ua) && /Mobile/.test(ua))) return true;
    return Boolean(env.coarse) && env.screenShort < 600;
  }

  // "phone" or "computer". env: viewParam, width, height, layoutFor, layout,
  // userAgent, coarse, fine, screenShort.
  function layoutMode(env) {
    if (env.viewParam === "computer" || env.viewParam === "phone") return env.viewParam;
    const shape = shapeOf(env.width, env.height);
    const remembered = env.layoutFor && env.layoutFor[shape];
    if (remembered === "computer" || remembered === "phone") return remembered;
    if (shape === "wide") return "computer";
    if (isTouchPhone(env)) return "phone";
    if (env.layout === "computer" || env.layout === "phone") return env.layout;
    if (env.fine && env.screenShort >= 600) return "computer";
    return "phone";
  }

  // Stored settings with every member present; `macWithoutTouch` decides
  // whether Ctrl stands in for ⌘ by default.
  function loadPrefs(stored, macWithoutTouch) {
    const s = stored && typeof stored === "object" ? stored : {};
    const bool = (v, d) => (typeof v === "boolean" ? v : d);
    const oldPhone = { fit: s.fit, desk: s.desk, pad: s.pad };
    const phone = s.phone && typeof s.phone === "object" ? s.phone : oldPhone;
    const computer = s.computer && typeof s.computer === "object" ? s.computer : {};
    const layoutFor = {};
    if (s.layoutFor && typeof s.layoutFor === "object") {
      for (const shape of ["wide", "narrow"]) {
        const mode = s.layoutFor[shape];
        if (mode === "phone" || mode === "computer") layoutFor[shape] = mode;
      }
    }
    return {
      layout: s.layout === "phone" || s.layout === "computer" ? s.layout : undefined,
      phone: {
        fit: bool(phone.fit, true),
        desk: bool(phone.desk, false),
        pad: bool(phone.pad, false),
        mouse: bool(phone.mouse, false),
      },
      computer: {
        desk: bool(computer.desk, true),
        sharp: bool(computer.sharp, true),
        ctrlCmd: bool(computer.ctrlCmd, !macWithoutTouch),
      },
      layoutFor,
    };
  }

  function parsePrefs(text, macWithoutTouch) {
    let stored = null;
    try {
      stored = text ? JSON.parse(text) : null;
    } catch (e) {
      stored = null;
    }
    return loadPrefs(stored, macWithoutTouch);
  }

  function prefsMessage(mode, prefs, longerSide, pixelRatio) {
    const phone = mode === "phone";
    return {
      t: "prefs",
      fit: phone && prefs.phone.fit,
      desk: phone ? prefs.phone.desk : prefs.computer.desk,
      sharp: !phone && prefs.computer.sharp,
      view: Math.round(longerSide * pixelRatio),
    };
  }

  // A `hello` from another build reloads once per build and tab.
  function reloadForBuild(build, reloadedBuild) {
    return typeof build === "string" && build !== PAGE_BUILD && reloadedBuild !== build;
  }

  // What a `bye` does: whether the key is forgotten, and what is shown.
  function byeOutcome(why) {
    if (why === "paused") return { kind: "paused", forget: false, text: TEXTS.pausedGuest };
    if (why === "disconnected") return { kind: "closed", forget: false, text: TEXTS.disconnected };
    return { kind: "closed", forget: true, text: TEXTS.removed };
  }

  return {
    PAGE_BUILD, KEY_NAME, PREFS_NAME, TEXTS, KEY_ASK_MS,
    baseOf, keySlot, manifestHref, socketURL, reconnectDelay, reconnectText,
    binaryKind, needsAck, parseVideoPacket, decoderConfig, mustSkipDelta,
    DecodeAcks, KeyAsker, ErrorWindow, videoOffMessage, noFrameReason, VideoStats, statsSize,
    fitPicture, focusLine, contentRect, mapPoint, insetFrom,
    shapeOf, isTouchPhone, layoutMode, loadPrefs, parsePrefs, prefsMessage,
    reloadForBuild, byeOutcome,
  };
})();

if (typeof module !== "undefined" && module.exports) module.exports = ScreenLogic;

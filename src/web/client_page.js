// The web client's connection to the shared desktop: the socket and its liveness, the
// picture from JPEG or H.264 video, its placement, the layout, the reports
// of size and settings, the desktop's status messages, the toast and the sheets.
// The input half (client_input.js) plugs in through `Client`.
"use strict";

const Client = (() => {
  const L = ScreenLogic;
  const T = L.TEXTS;
  const $ = (id) => document.getElementById(id);
  const stage = $("stage");
  const frame = $("frame");
  const vframe = $("vframe");
  const wait = $("wait");
  const waitText = $("waitText");
  const body = document.body;

  const params = new URLSearchParams(location.search);
  const base = L.baseOf(location.pathname);
  const keySlot = L.keySlot(base);
  let key = params.get("k") || "";
  try {
    if (key) localStorage.setItem(keySlot, key);
    else key = localStorage.getItem(keySlot) || "";
  } catch (e) { /* private mode: the key lives in the address only */ }

  const canVideo = typeof VideoDecoder === "function" && typeof EncodedVideoChunk === "function" &&
    params.get("video") !== "off";
  const macWithoutTouch = /Macintosh/.test(navigator.userAgent) && !(navigator.maxTouchPoints > 0);
  let prefs = L.parsePrefs(readStored(L.PREFS_NAME), macWithoutTouch);
  let mode = null;
  let picture = { x: 0, y: 0, w: 1, h: 1 };
  let focus = null;
  let front = { pid: 0, name: "" };
  // The shared computer's name from `hello`, for the header when no app is in front.
  let computerName = "computer";
  let isOwner = false;
  let typing = false;

  let ws = null;
  let heardAt = 0;
  let drops = 0;
  let reconnectTimer = null;
  let stopped = false; // after `bye`: no more reconnecting

  let videoOn = false;
  let videoStopped = false;
  let vNeedKey = false;
  let decoder = null;
  let vcfg = null;
  let videoShown = false;
  let prefsAfterFirstFrame = false;
  const keyAsker = new L.KeyAsker();
  const errors = new L.ErrorWindow();
  const stats = new L.VideoStats();
  const decodeAcks = new L.DecodeAcks();
  let ctx2d = null;
  let imageURLs = [];
  let pictureShown = false;
  let lastFit = "";

  // Filled in by the input half.
  const input = { release() {}, forget() {}, layoutChanged() {} };
  // Filled in by the shell (client_shell.js): the owner's messages, and the
  // socket going away.
  const shell = { message() {}, closed() {} };
  // Filled in by the app switcher (client_apps.js): `hello`, `focus`, `apps`
  // and `catalog`, after this page has taken what it needs from them.
  const apps = { message() {} };
  // Filled in by the transfers (client_transfer.js): clipboard and file
  // messages, file chunks, the socket going away, and from the input half
  // the text pasted here, ⌘C and a pasted image.
  const transfer = {
    message() {}, frame() {}, closed() {}, pasted() {}, copyKey() {}, pasteImage() { return false; },
  };
  // Filled in by the lock card (client_lock.js): `hello` and `lock`, and
  // sharing stopped.
  const lock = { message() {}, paused() {} };

  function readStored(name) {
    try { return localStorage.getItem(name); } catch (e) { return null; }
  }

  function savePrefs() {
    try { localStorage.setItem(L.PREFS_NAME, JSON.stringify(prefs)); } catch (e) { /* not kept */ }
  }

  function now() { return performance.now(); }
  function isOpen() { return ws !== null && ws.readyState === WebSocket.OPEN; }

  function send(obj) {
    if (isOpen()) ws.send(JSON.stringify(obj));
  }

  // Whether the bytes went out: a file chunk not sent is sent again after
  // the reconnect.
  function sendBytes(bytes) {
    if (!isOpen()) return false;
    ws.send(bytes);
    return true;
  }

  // ---- Waiting panel, toast ----

  function showWait(text) {
    wait.replaceChildren(waitText);
    waitText.textContent = text;
    wait.hidden = false;
  }

  function hideWait() { wait.hidden = true; }

  let toastTimer = null;
  function toast(text) {
    const el = $("toast");
    el.textContent = text;
    el.classList.add("shown");
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => el.classList.remove("shown"), 1800);
  }

  // ---- Sheets: opening one releases input; Escape closes them all ----

  function sheetOpen() {
    return [...document.querySelectorAll("#sheets .sheet")].some((s) => !s.hidden);
  }

  function openSheet(id) {
    input.release();
    closeSheets();
    $(id).hidden = false;
    paintKeyboardState();
  }

  function closeSheets() {
    for (const s of document.querySelectorAll("#sheets .sheet")) s.hidden = true;
    paintKeyboardState();
  }

  // ---- Connecting ----

  function connect() {
    reconnectTimer = null;
    if (stopped) return;
    const sock = new WebSocket(L.socketURL(location.protocol, location.host, base, key));
    sock.binaryType = "arraybuffer";
    ws = sock;
    // Packets of the last socket are no longer the computer's to count.
    decodeAcks.drain();
    sock.onopen = () => opened(sock);
    sock.onclose = () => closed(sock);
    sock.onmessage = (event) => received(sock, event);
  }

  function opened(sock) {
    heardAt = now();
    drops = 0;
    if (!pictureShown) showWait(T.opening);
    sendPrefs();
    layout();
    sendViewport();
    send({ t: "apps" });
    paintKeyboardState();
    if (canVideo && !videoStopped) {
      videoOn = true;
      vNeedKey = true;
      send({ t: "video", on: true });
      setTimeout(() => {
        if (ws === sock && videoOn && !videoShown) {
          stopVideo(L.noFrameReason(vcfg && vcfg.codec, decoder && decoder.state));
        }
      }, 5000);
    } else if (!canVideo) {
      send(L.videoOffMessage("no WebCodecs", location.protocol, isSecureContext, navigator.userAgent));
    }
  }

  function detach(sock) {
    sock.onopen = null;
    sock.onclose = null;
    sock.onmessage = null;
  }

  function closed(sock) {
    if (sock !== ws) return;
    input.forget();
    shell.closed();
    transfer.closed();
    drops += 1;
    showWait(L.reconnectText(drops));
    paintKeyboardState();
    vNeedKey = true;
    clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(connect, L.reconnectDelay(drops));
  }

  // A socket that went quiet is replaced without waiting for its close.
  function reconnectNow() {
    if (ws) {
      detach(ws);
      try { ws.close(); } catch (e) { /* already closing */ }
    }
    ws = null;
    input.forget();
    transfer.closed();
    showWait(T.reconnecting);
    paintKeyboardState();
    vNeedKey = true;
    clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(connect, 100);
  }

  setInterval(() => {
    if (!isOpen() || document.visibilityState !== "visible") return;
    if (now() - heardAt > 7000) reconnectNow();
    else send({ t: "ping" });
  }, 2500);

  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "visible") {
      input.release();
      return;
    }
    claimView();
    if (!isOpen()) return;
    const askedAt = now();
    send({ t: "ping" });
    setTimeout(() => {
      if (isOpen() && heardAt < askedAt) reconnectNow();
    }, 2500);
  });

  // ---- Incoming ----

  function received(sock, event) {
    if (sock !== ws) return;
    heardAt = now();
    if (typeof event.data === "string") {
      let message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if (message && typeof message === "object") status(sock, message);
      return;
    }
    const bytes = new Uint8Array(event.data);
    const kind = L.binaryKind(bytes);
    if (kind === "file") {
      // Chunks of a download: acknowledged by bytes, never as pictures.
      transfer.frame(bytes);
      return;
    }
    if (kind === "video") {
      if (!videoPacket(bytes)) sendAcks(1);
      return;
    }
    sock.send('{"t":"ack"}');
    if (!videoOn) showJPEG(bytes);
  }

  function sendAcks(count) {
    for (let i = 0; i < count; i++) send({ t: "ack" });
  }

  function showJPEG(bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: "image/jpeg" }));
    imageURLs.push(url);
    frame.src = url;
    showElement(frame);
    hideWait();
  }

  frame.addEventListener("load", () => {
    // Older pictures that never finished loading are released too.
    const at = imageURLs.indexOf(frame.src);
    if (at > 0) {
      for (const url of imageURLs.slice(0, at)) URL.revokeObjectURL(url);
      imageURLs = imageURLs.slice(at);
    }
    pictureShown = true;
    fitPicture();
  });

  function showElement(el) {
    const other = el === frame ? vframe : frame;
    if (!el.classList.contains("shown")) {
      el.classList.add("shown");
      other.classList.remove("shown");
      lastFit = "";
      fitPicture();
    }
  }

  // ---- Video ----

  function askKeyFrame() {
    if (keyAsker.ask(now())) send({ t: "vkey" });
  }

  function configure() {
    const config = L.decoderConfig(vcfg);
    if (!config) return false;
    try {
      if (!decoder || decoder.state === "closed") {
        decoder = new VideoDecoder({ output: drawFrame, error: decoderError });
      }
      decoder.configure(config);
      vNeedKey = true;
      return true;
    } catch (error) {
      stopVideo("configure: " + error);
      return false;
    }
  }

  // Whether the packet went to the decoder, which then owes its
  // acknowledgement.
  function videoPacket(bytes) {
    if (!videoOn) return false;
    const packet = L.parseVideoPacket(bytes);
    if (!packet) return false;
    if (!decoder || decoder.state !== "configured") {
      if (!vcfg || !configure()) return false;
    }
    if (L.mustSkipDelta(packet.key, vNeedKey, decoder.decodeQueueSize)) {
      vNeedKey = true;
      askKeyFrame();
      return false;
    }
    vNeedKey = false;
    stats.started(packet.timestamp, now(), decoder.decodeQueueSize);
    decodeAcks.decoding();
    try {
      decoder.decode(new EncodedVideoChunk({
        type: packet.key ? "key" : "delta",
        timestamp: packet.timestamp,
        data: bytes.subarray(packet.offset),
      }));
    } catch (error) {
      decoderError(error);
    }
    return true;
  }

  function drawFrame(videoFrame) {
    sendAcks(decodeAcks.output());
    stats.drawn(videoFrame.timestamp, now());
    if (!videoOn) {
      videoFrame.close();
      return;
    }
    const w = videoFrame.displayWidth;
    const h = videoFrame.displayHeight;
    if (vframe.width !== w || vframe.height !== h) {
      vframe.width = w;
      vframe.height = h;
      lastFit = "";
    }
    if (!ctx2d) ctx2d = vframe.getContext("2d");
    ctx2d.drawImage(videoFrame, 0, 0);
    videoFrame.close();
    const first = !videoShown;
    videoShown = true;
    pictureShown = true;
    showElement(vframe);
    hideWait();
    if (first) fitPicture();
    if (first && !prefsAfterFirstFrame) {
      prefsAfterFirstFrame = true;
      sendPrefs();
    }
  }

  function decoderError(error) {
    if (decoder) {
      try { decoder.close(); } catch (e) { /* already closed */ }
    }
    decoder = null;
    sendAcks(decodeAcks.drain());
    vNeedKey = true;
    if (errors.add(now())) stopVideo("decode errors: " + error);
    else askKeyFrame();
  }

  // Back to JPEG for the rest of this page's life; the desktop logs why.
  function stopVideo(reason) {
    if (!videoOn) return;
    videoOn = false;
    videoStopped = true;
    if (decoder) {
      try { decoder.close(); } catch (e) { /* already closed */ }
    }
    decoder = null;
    sendAcks(decodeAcks.drain());
    showElement(frame);
    send(L.videoOffMessage(reason, location.protocol, isSecureContext, navigator.userAgent));
  }

  // Timer lateness and hidden ticks every 100 ms; a report every 2 s.
  let tickDue = now() + 100;
  setInterval(() => {
    const t = now();
    stats.tick(Math.max(0, t - tickDue), document.visibilityState !== "visible");
    tickDue = t + 100;
  }, 100);
  setInterval(() => {
    if (!videoOn) return;
    const box = vframe.getBoundingClientRect();
    send(stats.report(L.statsSize(vframe.width, vframe.height, box.width, box.height)));
  }, 2000);

  // ---- Picture placement and mapping ----

  function shownElement() {
    return vframe.classList.contains("shown") ? vframe : frame;
  }

  function naturalSize() {
    const el = shownElement();
    if (el === vframe) return { w: vframe.width, h: vframe.height };
    return { w: frame.naturalWidth, h: frame.naturalHeight };
  }

  function fitPicture() {
    const size = naturalSize();
    if (!pictureShown || !(size.w > 0)) return;
    const place = L.fitPicture({
      stageW: stage.clientWidth, stageH: stage.clientHeight, picW: size.w, picH: size.h,
      typingZoom: mode === "phone" && typing, line: L.focusLine(picture, focus),
    });
    if (!place) return;
    const el = shownElement();
    const text = [el.id, place.left, place.top, place.width, place.height].map(String).join(",");
    if (text === lastFit) return;
    lastFit = text;
    Object.assign(el.style, {
      left: place.left + "px", top: place.top + "px",
      width: place.width + "px", height: place.height + "px",
    });
    input.layoutChanged();
  }
  setInterval(fitPicture, 1000);

  function contentRect() {
    const s = stage.getBoundingClientRect();
    return L.contentRect(shownElement().getBoundingClientRect(), picture, s);
  }

  // Fractions of the desktop's content for a point on the page.
  function norm(clientX, clientY) {
    return L.mapPoint(clientX, clientY, contentRect(), false);
  }

  function clampNorm(clientX, clientY) {
    return L.mapPoint(clientX, clientY, contentRect(), true);
  }

  // ---- Layout ----

  function evaluateMode() {
    return L.layoutMode({
      viewParam: params.get("view"),
      width: innerWidth, height: innerHeight,
      layoutFor: prefs.layoutFor, layout: prefs.layout,
      userAgent: navigator.userAgent,
      coarse: matchMedia("(pointer: coarse)").matches,
      fine: matchMedia("(pointer: fine)").matches,
      screenShort: Math.min(screen.width, screen.height),
    });
  }

  function setMode(next) {
    if (next === mode) return;
    input.release();
    mode = next;
    body.classList.toggle("phone", mode === "phone");
    body.classList.toggle("computer", mode === "computer");
    lastFit = "";
    paintKeyboardState();
    layoutChangedLater();
  }

  // The user's own choice, remembered for the window's current shape.
  function chooseMode(next) {
    prefs.layout = next;
    prefs.layoutFor[L.shapeOf(innerWidth, innerHeight)] = next;
    savePrefs();
    setMode(next);
    sendPrefs();
  }

  function layout() {
    setMode(evaluateMode());
    const sideways = mode === "phone" && L.isTouchPhone({
      userAgent: navigator.userAgent, coarse: matchMedia("(pointer: coarse)").matches,
      screenShort: Math.min(screen.width, screen.height),
    }) && innerWidth > 1.3 * innerHeight;
    body.classList.toggle("sideways", sideways);
    fitPicture();
  }

  let viewportTimer = null;
  let prefsTimer = null;
  function layoutChangedLater() {
    clearTimeout(viewportTimer);
    viewportTimer = setTimeout(() => {
      if (!typing) sendViewport();
    }, 250);
  }

  function sendViewport() {
    const w = stage.clientWidth;
    const h = stage.clientHeight;
    if (w > 100 && h > 100) send({ t: "viewport", w: Math.round(w), h: Math.round(h) });
  }

  function sendPrefs() {
    let longer;
    if (pictureShown) {
      const box = shownElement().getBoundingClientRect();
      longer = Math.max(box.width, box.height);
    } else {
      longer = Math.max(innerWidth, innerHeight);
    }
    send(L.prefsMessage(mode || evaluateMode(), prefs, longer, devicePixelRatio || 1));
  }

  addEventListener("resize", () => {
    layout();
    layoutChangedLater();
    clearTimeout(prefsTimer);
    prefsTimer = setTimeout(sendPrefs, 400);
  });
  setInterval(layout, 1000);

  // The desktop keeps one picture setting for everyone: the screen in use claims it.
  let claimedAt = -Infinity;
  function claimView() {
    if (now() - claimedAt < 1500 || !isOpen()) return;
    claimedAt = now();
    sendPrefs();
    // The typing bar shrinks the stage for a moment only; the desktop keeps the full size.
    if (mode === "phone" && !typing) sendViewport();
  }
  addEventListener("focus", () => { claimView(); paintKeyboardState(); });
  addEventListener("blur", () => { input.release(); paintKeyboardState(); });
  document.addEventListener("pointerdown", claimView, true);

  // Slide the header over a sideways picture for a moment.
  let topTimer = null;
  stage.addEventListener("pointerdown", (e) => {
    if (!body.classList.contains("sideways") || e.clientY - stage.getBoundingClientRect().top > 24) return;
    body.classList.add("showtop");
    clearTimeout(topTimer);
    topTimer = setTimeout(() => body.classList.remove("showtop"), 3500);
  }, true);

  // ---- Header and keyboard state ----

  function paintHeader() {
    const name = AppsLogic.headerName(front, computerName);
    $("appName").textContent = name;
    document.title = AppsLogic.documentTitle(name);
  }

  // The app switcher makes an app front before the computer confirms it.
  function showFront(pid, name) {
    front = { pid, name };
    paintHeader();
    input.focusChanged && input.focusChanged();
  }

  function paintKeyboardState() {
    let text = "Click the screen to type";
    if (!isOpen()) text = "Not connected";
    else if (document.hasFocus() && !sheetOpen()) text = "Typing goes to the computer";
    $("kbdState").textContent = text;
  }

  // ---- Status messages ----

  function reload() {
    if (ws) detach(ws);
    leaveGuard(false);
    location.reload();
  }

  function status(sock, m) {
    switch (m.t) {
      case "hello": return hello(m);
      case "inset":
        picture = L.insetFrom(m);
        input.layoutChanged();
        return;
      case "vcfg":
        vcfg = m;
        if (videoOn) configure();
        return;
      case "verify": return reload();
      case "resumed": return reload();
      case "paused": return paused();
      case "bye":
        shell.closed();
        return bye(sock, m);
      case "focus":
        focus = m;
        if (typeof m.pid === "number" && typeof m.app === "string") front = { pid: m.pid, name: m.app };
        paintHeader();
        input.focusChanged && input.focusChanged();
        lastFit = "";
        fitPicture();
        apps.message(m);
        return;
      default:
        shell.message(m);
        apps.message(m);
        transfer.message(m);
        lock.message(m);
        return;
    }
  }

  function hello(m) {
    let reloaded = null;
    try { reloaded = sessionStorage.getItem("vmReloaded"); } catch (e) { reloaded = null; }
    if (L.reloadForBuild(m.build, reloaded)) {
      try { sessionStorage.setItem("vmReloaded", m.build); } catch (e) { /* reload anyway */ }
      reload();
      return;
    }
    isOwner = m.owner === true;
    body.classList.toggle("owner", isOwner);
    const app = window.kestrovaApp;
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrova;
    if (app && app.native && handler && typeof m.mac === "string") {
      handler.postMessage({ t: "macName", name: m.mac });
    }
    const pid = typeof m.pid === "number" ? m.pid : 0;
    if (pid !== front.pid) send({ t: "apps" });
    computerName = typeof m.mac === "string" && m.mac ? m.mac : "computer";
    front = { pid, name: typeof m.app === "string" ? m.app : "" };
    paintHeader();
    input.focusChanged && input.focusChanged();
    shell.message(m);
    apps.message(m);
    transfer.message(m);
    lock.message(m);
  }

  function paused() {
    lock.paused();
    if (!isOwner) return;
    const title = document.createElement("h2");
    title.textContent = T.stoppedTitle;
    const text = document.createElement("p");
    text.textContent = T.stoppedText;
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = T.resume;
    button.addEventListener("click", () => {
      button.disabled = true;
      button.textContent = T.resuming;
      send({ t: "resume" });
    });
    wait.replaceChildren(title, text, button);
    wait.hidden = false;
  }

  function bye(sock, m) {
    const outcome = L.byeOutcome(m.why);
    detach(sock);
    try { sock.close(); } catch (e) { /* closing */ }
    ws = null;
    input.forget();
    transfer.closed();
    leaveGuard(false);
    showWait(outcome.text);
    paintKeyboardState();
    if (outcome.kind === "paused") {
      lock.paused();
      clearTimeout(reconnectTimer);
      reconnectTimer = setTimeout(connect, 15000);
      return;
    }
    stopped = true;
    if (outcome.forget) {
      try { localStorage.removeItem(keySlot); } catch (e) { /* nothing stored */ }
      // The cookie is out of the page's reach; the computer drops it when
      // asked for its first page with a key it no longer knows.
      fetch(base, { cache: "no-store", credentials: "same-origin" }).catch(() => {});
    }
  }

  // Leaving in computer layout while connected asks first.
  let guarding = true;
  function leaveGuard(on) { guarding = on; }
  addEventListener("beforeunload", (e) => {
    if (guarding && mode === "computer" && isOpen()) {
      e.preventDefault();
      e.returnValue = "";
    }
  });

  // Pinch zooming the page would fight the gestures.
  document.addEventListener("gesturestart", (e) => e.preventDefault());

  // ---- Start ----
  layout();
  // The halves after this script fill in their handlers above as they run,
  // and the browser may take a message between two scripts: the socket opens
  // once they all have, so that none of them misses the hello.
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", connect, { once: true });
  } else {
    connect();
  }

  return {
    input, shell, apps, transfer, lock, send, sendBytes, showFront, isOpen, toast, showWait, openSheet, closeSheets, sheetOpen,
    norm, clampNorm, contentRect, fitPicture, sendViewport, sendPrefs, savePrefs, chooseMode, paintKeyboardState,
    layoutChanged: layoutChangedLater,
    get mode() { return mode; },
    get prefs() { return prefs; },
    get focus() { return focus; },
    get front() { return front; },
    get computerName() { return computerName; },
    get isOwner() { return isOwner; },
    get typing() { return typing; },
    set typing(on) {
      typing = on;
      lastFit = "";
      fitPicture();
    },
  };
})();

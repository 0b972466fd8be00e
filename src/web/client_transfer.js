// Clipboard hand-over and files between this device and the computer: the
// computer's copies offered here (the chip), ⌘C promising the computer's
// next copy to this device's clipboard, files sent into the computer's
// Downloads (buttons, the settings row, dropping, pasted images) and files
// the computer copied fetched here, each transfer resumed after a reconnect.
// Names and texts from the computer are set with textContent.
"use strict";

(() => {
  const C = Client;
  const X = TransferLogic;
  const T = X.TEXTS;
  const $ = (id) => document.getElementById(id);
  // The second read of an upload, for its hash, goes in pieces this big.
  const HASH_READ_BYTES = 4194304;
  const READ_AHEAD_BYTES = 4194304;

  const copied = X.copiedText(X.deviceWord({
    userAgent: navigator.userAgent,
    maxTouchPoints: navigator.maxTouchPoints || 0,
    fine: matchMedia("(pointer: fine)").matches,
    screenShort: Math.min(screen.width, screen.height),
  }));

  const isText = (v) => typeof v === "string";
  const reason = (why, fallback) => (isText(why) && why ? why : fallback);
  // Inside the iPhone app a download asks where to keep the file.
  const inApp = () => Boolean(window.kestrovaApp && window.kestrovaApp.native);

  function randomBytes(n) {
    const bytes = new Uint8Array(n);
    crypto.getRandomValues(bytes);
    return bytes;
  }

  // Whether this browser takes a ClipboardItem of `type`, whose data may
  // still be on its way.
  function canWrite(type) {
    if (typeof ClipboardItem !== "function" || !navigator.clipboard ||
        typeof navigator.clipboard.write !== "function") return false;
    return typeof ClipboardItem.supports !== "function" || ClipboardItem.supports(type);
  }

  // ---- The chip: one offer at a time ----

  const chip = $("offer");
  let chipAct = null;
  let chipTimer = null;

  function offer(text, label, ms, act) {
    $("offerText").textContent = text;
    $("offerAction").textContent = label;
    chipAct = act;
    chip.hidden = false;
    clearTimeout(chipTimer);
    chipTimer = setTimeout(hideChip, ms);
  }

  function hideChip() {
    clearTimeout(chipTimer);
    chipAct = null;
    chip.hidden = true;
  }

  $("offerAction").addEventListener("click", () => {
    const act = chipAct;
    hideChip();
    if (act) act();
  });

  // ---- Clipboard text ----

  const memory = new X.ClipMemory();
  // A ⌘C whose clipboard write waits for the computer's text.
  let waiting = null;

  function copyKey() {
    if (!canWrite("text/plain")) return;
    if (waiting) waiting.settle("");
    let settle = null;
    const text = new Promise((resolve, reject) => {
      settle = (t) => (t ? resolve(new Blob([t], { type: "text/plain" })) : reject(new Error("no text")));
    });
    text.catch(() => {});
    const mine = { news: false, timer: 0, settle: null };
    mine.settle = (t) => {
      clearTimeout(mine.timer);
      if (waiting === mine) waiting = null;
      settle(t);
    };
    // Copying what was already copied changes nothing on the computer.
    mine.timer = setTimeout(() => mine.settle(memory.macClip), X.COPY_WAIT_MS);
    waiting = mine;
    try {
      navigator.clipboard.write([new ClipboardItem({ "text/plain": text })]).then(() => {
        if (mine.news) C.toast(copied);
      }, () => {});
    } catch (e) {
      mine.settle("");
    }
  }

  function onClip(m) {
    const t = isText(m.s) ? m.s : "";
    const what = memory.fromComputer(t, C.isOwner);
    if (what === "release") {
      if (waiting) waiting.settle(memory.macClip);
      return;
    }
    if (waiting) {
      waiting.news = what === "show";
      waiting.settle(t);
      return;
    }
    if (what === "show") showCopy(t);
  }

  function showCopy(t) {
    if (Shell.bridge.available() && Shell.bridge.post({ t: "clip", s: t })) {
      C.toast(copied);
      return;
    }
    if (document.hasFocus() && navigator.clipboard && typeof navigator.clipboard.writeText === "function") {
      navigator.clipboard.writeText(t).then(() => C.toast(copied), () => offerText(t));
      return;
    }
    offerText(t);
  }

  function offerText(t) {
    offer(X.clipChipText(t), T.copyHere, X.CLIP_CHIP_MS, async () => {
      C.toast((await Shell.copyText(t)) ? copied : T.copyBlocked);
    });
  }

  // ---- The transfers bar ----

  const transfers = $("transfers");

  function transferRow(cancel) {
    const row = document.createElement("div");
    row.className = "transfer";
    const what = document.createElement("span");
    what.className = "what";
    const meter = document.createElement("div");
    meter.className = "meter";
    const fill = document.createElement("div");
    fill.className = "fill";
    meter.append(fill);
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = T.cancel;
    button.addEventListener("click", cancel);
    row.append(what, meter, button);
    return { row, what, fill };
  }
  const upRow = transferRow(cancelUpload);
  const downRow = transferRow(cancelDownload);

  function paintRow(row, text, done, size) {
    row.what.textContent = text;
    row.fill.style.width = (size > 0 ? (100 * done) / size : 0).toFixed(1) + "%";
  }

  function paintTransfers() {
    const rows = [];
    if (upload) {
      paintRow(upRow, X.sendingText(upload.name), upload.pace.acked, upload.size);
      rows.push(upRow.row);
    }
    if (download) {
      paintRow(downRow, X.gettingText(download.name), download.got, download.size);
      rows.push(downRow.row);
    }
    transfers.replaceChildren(...rows);
    transfers.hidden = rows.length === 0;
  }

  // ---- Sending files ----

  const sendQueue = [];
  let upload = null;

  function sendFiles(files, clip) {
    if (files.length === 0) return;
    if (!C.isOpen()) {
      notConnected();
      return;
    }
    for (const file of files) sendQueue.push({ file, name: clip ? X.PASTED_IMAGE_NAME : file.name, clip });
    startNext();
  }

  function notConnected() {
    sendQueue.length = 0;
    C.toast(T.notConnected);
  }

  function startNext() {
    if (upload) return;
    const next = sendQueue.shift();
    if (next && !C.isOpen()) notConnected();
    else if (next) {
      const size = next.file.size;
      upload = {
        id: X.newId(randomBytes), file: next.file, name: next.name, size, clip: next.clip,
        pace: new X.UploadPace(size),
        live: false, // the computer said `fok` on this connection
        resume: false, // the connection dropped since
        round: 0, // counts `fok`s, so a read started before one is not sent after it
        reading: false, sum: "", sumSent: false, ended: false,
      };
      C.send(X.fputMessage(upload, false));
      hashUpload(upload);
    }
    paintTransfers();
  }

  async function hashUpload(u) {
    const sha = new X.Sha256();
    try {
      for (let at = 0; at < u.size; at += HASH_READ_BYTES) {
        if (u.ended) return;
        sha.update(new Uint8Array(await u.file.slice(at, at + HASH_READ_BYTES).arrayBuffer()));
      }
    } catch (e) {
      failUpload(u, "");
      return;
    }
    u.sum = sha.hex();
    pump(u);
  }

  // Sends what the window allows; the sum goes once the bytes are all out
  // and the hash is ready. The file is read a window at a time and sent in
  // chunks from that: a browser reads a large slice several times faster
  // than the same bytes in chunk-sized slices.
  async function pump(u) {
    if (u !== upload || !u.live || u.reading) return;
    const n = u.pace.next();
    if (n === 0) {
      if (u.pace.allSent && u.sum && !u.sumSent) {
        u.sumSent = true;
        C.send({ t: "fsum", id: u.id, sha256: u.sum });
      }
      return;
    }
    const from = u.pace.sent;
    const ahead = u.ahead;
    if (!ahead || from < ahead.at || from + n > ahead.at + ahead.bytes.length) {
      const round = u.round;
      const want = Math.min(READ_AHEAD_BYTES, u.size - from);
      u.reading = true;
      let bytes;
      try {
        bytes = new Uint8Array(await u.file.slice(from, from + want).arrayBuffer());
      } catch (e) {
        u.reading = false;
        failUpload(u, "");
        return;
      }
      u.reading = false;
      if (u !== upload) return;
      // A file changed since it was picked.
      if (bytes.length !== want) {
        failUpload(u, "");
        return;
      }
      u.ahead = { at: from, bytes };
      if (u.round !== round || u.pace.sent !== from) {
        pump(u);
        return;
      }
    }
    const data = u.ahead.bytes.subarray(from - u.ahead.at, from - u.ahead.at + n);
    if (!u.live || !C.sendBytes(X.buildFrame(u.id, data))) return;
    u.pace.advance(n);
    pump(u);
  }

  function endUpload() {
    upload.ended = true;
    upload = null;
    startNext();
  }

  function failUpload(u, why) {
    if (u !== upload) return;
    C.send({ t: "fcancel", id: u.id });
    C.toast(reason(why, T.sendFailed));
    endUpload();
  }

  function cancelUpload() {
    if (!upload) return;
    C.send({ t: "fcancel", id: upload.id });
    sendQueue.length = 0;
    endUpload();
  }

  function onFok(m) {
    const u = upload;
    if (!u || m.id !== u.id) return;
    u.pace.restart(m.got);
    u.live = true;
    u.round += 1;
    u.sumSent = false;
    paintTransfers();
    pump(u);
  }

  function onFack(m) {
    const u = upload;
    if (!u || m.id !== u.id) return;
    u.pace.ack(m.got);
    paintTransfers();
    pump(u);
  }

  function onFdone(m) {
    const u = upload;
    if (!u || m.id !== u.id) return;
    C.toast(X.doneText(u.clip, m.name));
    endUpload();
  }

  // An image alone in a paste: to the computer's clipboard, as a file.
  function pasteImage(data) {
    const file = data ? [...data.files].find((f) => /^image\//.test(f.type)) : null;
    if (!file) return false;
    if (file.size > X.IMAGE_MAX_BYTES) C.toast(T.imagesUpTo);
    else sendFiles([file], true);
    return true;
  }

  // ---- The file picker, the buttons and dropping ----

  const picker = $("filePick");
  function pickFiles() {
    C.closeSheets();
    picker.value = "";
    picker.click();
  }
  picker.addEventListener("change", () => {
    const files = [...picker.files];
    picker.value = "";
    sendFiles(files, false);
  });
  $("sendFileButton").addEventListener("click", pickFiles);
  $("belowSendFile").addEventListener("click", pickFiles);
  const settingsRow = document.createElement("button");
  settingsRow.type = "button";
  settingsRow.className = "wide";
  settingsRow.textContent = T.sendFileRow;
  settingsRow.addEventListener("click", pickFiles);
  $("sendFileSlot").append(settingsRow);

  // Entering and leaving each element under the pointer come in pairs; the
  // cover goes when the drag has left them all.
  const cover = $("dropCover");
  let dragDepth = 0;
  const carriesFiles = (e) => Boolean(e.dataTransfer) && [...e.dataTransfer.types].includes("Files");
  addEventListener("dragenter", (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    dragDepth += 1;
    cover.hidden = false;
  });
  addEventListener("dragover", (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    cover.hidden = false;
  });
  addEventListener("dragleave", (e) => {
    if (!carriesFiles(e)) return;
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) cover.hidden = true;
  });
  addEventListener("drop", (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    dragDepth = 0;
    cover.hidden = true;
    sendFiles([...e.dataTransfer.files], false);
  });

  // ---- Files the computer copied ----

  let download = null;

  function onClipFile(m) {
    const o = X.offerFrom(m);
    if (!o) return;
    if (o.image && canWrite("image/png")) {
      offer(X.imageChipText(o.size), T.copyHere, X.FILE_CHIP_MS, () => fetchOffer(o, true));
    } else {
      const text = o.image ? X.imageChipText(o.size) : X.fileChipText(o.name, o.size);
      offer(text, T.download, X.FILE_CHIP_MS, () => fetchOffer(o, false));
    }
  }

  function fetchOffer(o, toClipboard) {
    if (download) {
      C.toast(T.oneDownload);
      return;
    }
    const d = {
      offerId: o.id, name: o.name, size: o.size, image: o.image,
      stream: null, got: 0, parts: [], sha: new X.Sha256(), sum: "",
      resume: false, failed: false,
      copy: null, // the clipboard write waiting for the image
    };
    download = d;
    // The write is started inside the tap; its image follows when complete.
    if (toClipboard) {
      const image = new Promise((resolve, reject) => { d.copy = { resolve, reject }; });
      image.catch(() => {});
      try {
        navigator.clipboard.write([new ClipboardItem({ "image/png": image })]).then(() => C.toast(copied), () => {
          if (d.failed) return;
          C.toast(T.copyBlocked);
          // Still running: it ends as a download instead.
          d.copy = null;
        });
      } catch (e) {
        d.copy = null;
      }
    }
    C.send(X.fgetMessage(o.id));
    paintTransfers();
  }

  function onFstart(m) {
    const d = download;
    if (!d || m.id !== d.offerId || !isText(m.stream) || m.stream === "") return;
    if (!Number.isInteger(m.size) || m.size < 0) {
      failDownload(d, "");
      return;
    }
    const start = X.downloadStart(d.got, m.from);
    if (start === "mismatch") {
      C.send({ t: "fcancel", id: m.stream });
      failDownload(d, "");
      return;
    }
    if (start === "fresh") {
      d.got = 0;
      d.parts = [];
      d.sha = new X.Sha256();
    }
    d.stream = m.stream;
    d.size = m.size;
    d.sum = "";
    if (isText(m.name) && m.name) d.name = m.name;
    paintTransfers();
    if (d.size === 0) saveDownload(d);
  }

  function onFrame(bytes) {
    const d = download;
    if (!d || d.stream === null || X.frameId(bytes) !== d.stream) return;
    const data = X.frameData(bytes);
    if (d.got + data.length > d.size) {
      C.send({ t: "fcancel", id: d.stream });
      failDownload(d, "");
      return;
    }
    d.parts.push(data);
    d.sha.update(data);
    d.got += data.length;
    C.send({ t: "fack", id: d.stream, got: d.got });
    paintTransfers();
    checkDownload(d);
  }

  function onFsum(m) {
    const d = download;
    if (!d || d.stream === null || m.id !== d.stream || !isText(m.sha256)) return;
    d.sum = m.sha256.toLowerCase();
    checkDownload(d);
  }

  function checkDownload(d) {
    if (d.got !== d.size || !d.sum) return;
    if (d.sha.hex() === d.sum) saveDownload(d);
    else failDownload(d, "");
  }

  function saveDownload(d) {
    download = null;
    paintTransfers();
    const blob = new Blob(d.parts, { type: d.image ? "image/png" : "application/octet-stream" });
    if (d.copy) {
      d.copy.resolve(blob);
      return;
    }
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = d.name;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    // The browser reads the address after this turn; a minute is ample.
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    C.toast(X.downloadedText(d.name, inApp()));
  }

  function dropDownload(d) {
    d.failed = true;
    if (d.copy) d.copy.reject(new Error("no image"));
    download = null;
    paintTransfers();
  }

  function failDownload(d, why) {
    if (d !== download) return;
    dropDownload(d);
    C.toast(reason(why, T.downloadFailed));
  }

  function cancelDownload() {
    const d = download;
    if (!d) return;
    C.send({ t: "fcancel", id: d.stream || d.offerId });
    dropDownload(d);
  }

  function onFerr(m) {
    if (upload && m.id === upload.id) {
      // The computer has already dropped it: no cancel back.
      C.toast(reason(m.why, T.sendFailed));
      endUpload();
      return;
    }
    const d = download;
    if (d && (m.id === d.offerId || (d.stream !== null && m.id === d.stream))) failDownload(d, m.why);
  }

  // ---- Reconnecting ----

  function closed() {
    if (upload) {
      upload.live = false;
      upload.resume = true;
    }
    if (download) download.resume = true;
  }

  // A new `hello` after a drop: both transfers pick up where the computer is.
  function hello() {
    if (upload && upload.resume) {
      upload.resume = false;
      C.send(X.fputMessage(upload, true));
    }
    if (download && download.resume) {
      download.resume = false;
      download.stream = null;
      C.send(X.fgetMessage(download.offerId, download.got));
    }
  }

  // ---- Messages ----

  C.transfer.message = (m) => {
    switch (m.t) {
      case "hello": return hello();
      case "clip": return onClip(m);
      case "clipfile": return onClipFile(m);
      case "fok": return onFok(m);
      case "fack": return onFack(m);
      case "fdone": return onFdone(m);
      case "ferr": return onFerr(m);
      case "fstart": return onFstart(m);
      case "fsum": return onFsum(m);
      default: return;
    }
  };
  C.transfer.frame = onFrame;
  C.transfer.closed = closed;
  C.transfer.pasted = (text) => memory.pasted(text);
  C.transfer.copyKey = copyKey;
  C.transfer.pasteImage = pasteImage;

  paintTransfers();
})();

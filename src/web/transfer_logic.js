// Clipboard hand-over and file transfer decisions: the texts, sizes and
// offers, the device's name for itself, the framing of file chunks, how far
// an upload may run ahead of the computer's acknowledgements, transfer ids,
// resuming after a reconnect, and an incremental SHA-256 (Web Crypto digests
// whole buffers only). Free of the DOM so that node can test them; the page
// inlines this file.
"use strict";

const TransferLogic = (() => {
  const CHUNK_BYTES = 196608;
  const WINDOW_BYTES = 1048576;
  const IMAGE_MAX_BYTES = 32 * 1048576;
  const CLIP_CHIP_MS = 7000;
  const FILE_CHIP_MS = 12000;
  const COPY_WAIT_MS = 1500;
  const CLIP_CHARS = 40;
  const ID_LENGTH = 8;
  const ID_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The largest multiple of 36 below 256: bytes from here on would favour
  // the alphabet's first letters.
  const ID_BYTE_LIMIT = 252;
  const FILE_FRAME = 2;
  const PASTED_IMAGE_NAME = "Pasted image.png";

  const TEXTS = {
    copyHere: "Copy here",
    download: "Download",
    copyBlocked: "This browser blocked the copy",
    oneDownload: "One download at a time",
    downloadFailed: "The file didn't download",
    sendFileRow: "Send a file to the computer",
    notConnected: "Not connected to the computer",
    sendFailed: "The file didn't send",
    imagesUpTo: "Images up to 32 MB",
    pastedImage: "Pasted an image from this computer",
    cancel: "Cancel",
  };

  const isText = (v) => typeof v === "string";

  function sizeText(n) {
    if (n < 1024) return n + " B";
    if (n < 1048576) return Math.round(n / 1024) + " KB";
    const mb = n / 1048576;
    return (n < 10 * 1048576 ? mb.toFixed(1) : String(Math.round(mb))) + " MB";
  }

  // What this device calls itself in "Copied to this …". env: userAgent,
  // maxTouchPoints, fine (a fine pointer), screenShort (the screen's shorter side).
  function deviceWord(env) {
    const ua = String(env.userAgent || "");
    if (/iPhone|iPod/.test(ua)) return "iPhone";
    // iPadOS presents itself as a Mac, told apart by its touch points.
    if (/iPad/.test(ua) || (/Macintosh/.test(ua) && env.maxTouchPoints > 1)) return "iPad";
    if (env.fine && env.screenShort >= 600) return "computer";
    return "phone";
  }

  function copiedText(word) {
    return "Copied to this " + word;
  }

  // The computer's text on one line, cut by characters (not UTF-16 units).
  function clipLine(text) {
    const chars = [...String(text).replace(/\r\n|\r|\n/g, " ")];
    return chars.length > CLIP_CHARS ? chars.slice(0, CLIP_CHARS).join("") + "…" : chars.join("");
  }

  function clipChipText(text) {
    return "Computer copied “" + clipLine(text) + "”";
  }

  function fileChipText(name, size) {
    return "Computer copied " + name + " · " + sizeText(size);
  }

  function imageChipText(size) {
    return "Computer copied an image · " + sizeText(size);
  }

  function gettingText(name) { return "Getting " + name + " from the computer"; }
  function sendingText(name) { return "Sending " + name; }

  // inApp: inside the iPhone app, which asks where the file goes.
  function downloadedText(name, inApp) {
    return (inApp ? "Choose where to keep " : "Downloaded ") + name;
  }

  // An upload's end: a pasted image went to the computer's clipboard.
  function doneText(clip, name) {
    if (clip || !isText(name) || name === "") return TEXTS.pastedImage;
    return "Saved to Downloads on the computer: " + name;
  }

  // What a `clip` text from the computer means to this page. The owner is
  // told the computer's latest text right after connecting; that one was
  // already on the clipboard, so it is only remembered.
  class ClipMemory {
    constructor() {
      this.macClip = "";
      this.heard = false;
    }

    // "release": nothing new, a waiting copy may take `macClip`;
    // "remember": the text from before, shown nowhere; "show": a new copy.
    fromComputer(text, owner) {
      if (!isText(text) || text === "" || text === this.macClip) return "release";
      const first = !this.heard;
      this.heard = true;
      this.macClip = text;
      return first && owner ? "remember" : "show";
    }

    // Text this device pasted: the computer's copy of it is no news.
    pasted(text) {
      if (isText(text) && text !== "") this.macClip = text;
    }
  }

  // A transfer id: ID_LENGTH characters of ID_ALPHABET, each equally likely.
  // randomBytes(n) gives n random bytes (crypto.getRandomValues on the page).
  function newId(randomBytes) {
    let id = "";
    while (id.length < ID_LENGTH) {
      for (const b of randomBytes(ID_LENGTH - id.length)) {
        if (b < ID_BYTE_LIMIT && id.length < ID_LENGTH) id += ID_ALPHABET[b % ID_ALPHABET.length];
      }
    }
    return id;
  }

  // A chunk as sent: the kind byte, the id's 8 ASCII characters, the data.
  function buildFrame(id, data) {
    const frame = new Uint8Array(1 + ID_LENGTH + data.length);
    frame[0] = FILE_FRAME;
    for (let i = 0; i < ID_LENGTH; i++) frame[1 + i] = id.charCodeAt(i) & 0xff;
    frame.set(data, 1 + ID_LENGTH);
    return frame;
  }

  // The id of a received chunk, or null when it is no file chunk.
  function frameId(bytes) {
    if (bytes.length < 1 + ID_LENGTH || bytes[0] !== FILE_FRAME) return null;
    return String.fromCharCode(...bytes.subarray(1, 1 + ID_LENGTH));
  }

  function frameData(bytes) {
    return bytes.subarray(1 + ID_LENGTH);
  }

  // Where a (resumed) upload continues: the computer's `got` when it is a
  // whole number within the file, else the start.
  function resumeFrom(got, size) {
    return Number.isInteger(got) && got >= 0 && got <= size ? got : 0;
  }

  // An `fstart` for the download in hand: "fresh" from the start, "continue"
  // after the bytes already here, or "mismatch" when it continues elsewhere.
  function downloadStart(received, from) {
    if (from === undefined || from === null || from === 0) return "fresh";
    return from === received ? "continue" : "mismatch";
  }

  // An upload's pace: at most WINDOW_BYTES sent beyond the last acknowledged
  // byte, in chunks of at most CHUNK_BYTES.
  class UploadPace {
    constructor(size) {
      this.size = size;
      this.sent = 0;
      this.acked = 0;
    }

    // After the computer's `fok`: start again where it holds the bytes.
    restart(got) {
      this.sent = resumeFrom(got, this.size);
      this.acked = this.sent;
    }

    ack(got) {
      if (!Number.isInteger(got)) return;
      this.acked = Math.min(this.sent, Math.max(this.acked, got));
    }

    // How many bytes may go now.
    next() {
      const room = WINDOW_BYTES - (this.sent - this.acked);
      return Math.max(0, Math.min(CHUNK_BYTES, this.size - this.sent, room));
    }

    advance(n) {
      this.sent += n;
    }

    get allSent() {
      return this.sent >= this.size;
    }
  }

  // The messages that start or resume an upload.
  function fputMessage(upload, resume) {
    const m = { t: "fput", id: upload.id, name: upload.name, size: upload.size, sum: true };
    if (upload.clip) m.clip = true;
    if (resume) m.resume = true;
    return m;
  }

  function fgetMessage(offerId, from) {
    const m = { t: "fget", id: offerId, sum: true };
    if (from !== undefined) m.from = from;
    return m;
  }

  // An offer from `clipfile`, or null when it names no file.
  function offerFrom(m) {
    if (!isText(m.id) || m.id === "" || !Number.isInteger(m.size) || m.size < 0) return null;
    const image = m.image === true;
    if (!image && (!isText(m.name) || m.name === "")) return null;
    return { id: m.id, name: isText(m.name) && m.name ? m.name : PASTED_IMAGE_NAME, size: m.size, image };
  }

  // ---- SHA-256, fed in pieces ----

  const K = new Uint32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
  ]);

  class Sha256 {
    constructor() {
      this.h = new Uint32Array([
        0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
      ]);
      this.w = new Uint32Array(64);
      this.block = new Uint8Array(64);
      this.filled = 0;
      this.length = 0;
    }

    update(bytes) {
      this.length += bytes.length;
      let at = 0;
      if (this.filled > 0) {
        const take = Math.min(64 - this.filled, bytes.length);
        this.block.set(bytes.subarray(0, take), this.filled);
        this.filled += take;
        at = take;
        if (this.filled < 64) return this;
        this.compress(this.block, 0);
        this.filled = 0;
      }
      for (; at + 64 <= bytes.length; at += 64) this.compress(bytes, at);
      if (at < bytes.length) {
        this.block.set(bytes.subarray(at), 0);
        this.filled = bytes.length - at;
      }
      return this;
    }

    // The digest of everything so far, as lower-case hex; more may follow.
    hex() {
      const copy = new Sha256();
      copy.h.set(this.h);
      copy.block.set(this.block);
      copy.filled = this.filled;
      const bits = this.length * 8;
      const tail = new Uint8Array((this.filled < 56 ? 64 : 128) - this.filled);
      tail[0] = 0x80;
      // The bit count, big-endian in the last 8 bytes; beyond 2^32 by division.
      const high = Math.floor(bits / 0x100000000);
      const low = bits >>> 0;
      const n = tail.length;
      for (let i = 0; i < 4; i++) {
        tail[n - 8 + i] = (high >>> (24 - 8 * i)) & 0xff;
        tail[n - 4 + i] = (low >>> (24 - 8 * i)) & 0xff;
      }
      copy.update(tail);
      return [...copy.h].map((v) => v.toString(16).padStart(8, "0")).join("");
    }

    compress(bytes, at) {
      const w = this.w;
      for (let i = 0; i < 16; i++) {
        const j = at + 4 * i;
        w[i] = (bytes[j] << 24) | (bytes[j + 1] << 16) | (bytes[j + 2] << 8) | bytes[j + 3];
      }
      for (let i = 16; i < 64; i++) {
        const a = w[i - 15];
        const b = w[i - 2];
        const s0 = ((a >>> 7) | (a << 25)) ^ ((a >>> 18) | (a << 14)) ^ (a >>> 3);
        const s1 = ((b >>> 17) | (b << 15)) ^ ((b >>> 19) | (b << 13)) ^ (b >>> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
      }
      const h = this.h;
      let a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
      for (let i = 0; i < 64; i++) {
        const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
        const ch = (e & f) ^ (~e & g);
        const t1 = (k + S1 + ch + K[i] + w[i]) | 0;
        const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
        const maj = (a & b) ^ (a & c) ^ (b & c);
        const t2 = (S0 + maj) | 0;
        k = g;
        g = f;
        f = e;
        e = (d + t1) | 0;
        d = c;
        c = b;
        b = a;
        a = (t1 + t2) | 0;
      }
      h[0] += a; h[1] += b; h[2] += c; h[3] += d;
      h[4] += e; h[5] += f; h[6] += g; h[7] += k;
    }
  }

  return {
    CHUNK_BYTES, WINDOW_BYTES, IMAGE_MAX_BYTES, CLIP_CHIP_MS, FILE_CHIP_MS, COPY_WAIT_MS,
    ID_LENGTH, ID_ALPHABET, PASTED_IMAGE_NAME, TEXTS,
    sizeText, deviceWord, copiedText, clipLine, clipChipText, fileChipText, imageChipText,
    gettingText, sendingText, downloadedText, doneText, ClipMemory,
    newId, buildFrame, frameId, frameData, resumeFrom, downloadStart, UploadPace,
    fputMessage, fgetMessage, offerFrom, Sha256,
  };
})();

if (typeof module !== "undefined" && module.exports) module.exports = TransferLogic;

"use strict";
// Runs inside the viewer's page before its own scripts (an init script). In
// every animation frame it copies the two time patches from the page's
// canvas, decodes them and keeps what a person would see: each new value of
// the 100 Hz patch (the frame rate) and the first sight of each value of the
// random patch (change -> visible latency). For this program's page it also
// times each video picture: received, decode output, drawn, first animation
// frame after drawing. Node reads window.__probe.
//
// `stages` turns the timing of video pictures on. `monoToWall` (ms) turns the monotonic clock of the machine, which stamps
// the program's video packets at capture, into wall time.

function installProbe({ monoToWall, stages }) {
  const PATCH_W = 128;
  const PATCH_H = 64;
  const CELL = 16;
  const WRAP = 1 << 24;
  const wallNow = () => performance.timeOrigin + performance.now();

  const probe = {
    fast: [],       // [wall ms, value] for each new value of the 100 Hz patch
    fastAge: [],    // its age in ms when first seen
    slow: [],       // [wall ms, latency ms] for each new value of the random patch
    badReads: 0,    // patch reads whose check byte was wrong
    frames: 0,      // animation frames that read the patches
    source: "",
    stages: [],     // per video picture: capture, received, decodeIn, decoded, drawn, painted
  };
  window.__probe = probe;
  window.__probeReset = () => {
    probe.fast = [];
    probe.fastAge = [];
    probe.slow = [];
    probe.badReads = 0;
    probe.frames = 0;
    probe.stages = [];
  };

  function crc8(bytes) {
    let crc = 0;
    for (const b of bytes) {
      crc ^= b;
      for (let i = 0; i < 8; i++) crc = crc & 0x80 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
    }
    return crc;
  }

  // The value of the patch whose left edge is at `left` desktop pixels, or
  // null when unreadable. `pixels` holds the canvas copy, `scale` is canvas
  // pixels per desktop pixel.
  function decode(pixels, width, scale, left) {
    let word = 0;
    for (let bit = 0; bit < 32; bit++) {
      const cx = Math.floor((left + (bit % 8) * CELL + CELL / 2) * scale);
      const cy = Math.floor((Math.floor(bit / 8) * CELL + CELL / 2) * scale);
      let sum = 0;
      for (let dy = -1; dy <= 1; dy++) {
        for (let dx = -1; dx <= 1; dx++) {
          const i = ((cy + dy) * width + (cx + dx)) * 4;
          sum += pixels[i] + pixels[i + 1] + pixels[i + 2];
        }
      }
      word = word * 2 + (sum / 27 < 128 ? 1 : 0);
    }
    const value = Math.floor(word / 256);
    const check = word % 256;
    if (crc8([(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff]) !== check) return null;
    return value;
  }

  // Milliseconds from an encoded time to now, modulo 2^24.
  const age = (now, value) => {
    const d = (((Math.floor(now) - value) % WRAP) + WRAP) % WRAP;
    return d > WRAP / 2 ? d - WRAP : d;
  };

  // The program's picture is its video canvas or, without video, its image;
  // noVNC's is its only canvas.
  function pictureSource() {
    const vframe = document.getElementById("vframe");
    if (vframe && vframe.classList.contains("shown")) return ["vframe", vframe, vframe.width];
    const frame = document.getElementById("frame");
    if (frame && frame.classList.contains("shown") && frame.naturalWidth) {
      return ["jpeg", frame, frame.naturalWidth];
    }
    const canvas = document.querySelector("canvas");
    if (canvas && canvas.width > 0 && !vframe) return ["canvas", canvas, canvas.width];
    return null;
  }

  let copy = null;
  let copyCtx = null;
  let lastFast = -1;
  let lastSlow = -1;
  let drawnWaiting = [];

  function onFrame() {
    requestAnimationFrame(onFrame);
    const now = wallNow();
    for (const entry of drawnWaiting) entry.painted = now;
    drawnWaiting = [];
    const found = pictureSource();
    if (!found) return;
    const [name, source, sourceWidth] = found;
    probe.source = name;
    const scale = sourceWidth / 1920;
    const w = Math.ceil(2 * PATCH_W * scale) + 2;
    const h = Math.ceil(PATCH_H * scale) + 2;
    if (!copy || copy.width !== w || copy.height !== h) {
      copy = document.createElement("canvas");
      copy.width = w;
      copy.height = h;
      copyCtx = copy.getContext("2d", { willReadFrequently: true });
    }
    copyCtx.drawImage(source, 0, 0, w, h, 0, 0, w, h);
    const pixels = copyCtx.getImageData(0, 0, w, h).data;
    probe.frames += 1;
    const fast = decode(pixels, w, scale, 0);
    const slow = decode(pixels, w, scale, PATCH_W);
    if (fast === null || slow === null) probe.badReads += 1;
    if (fast !== null && fast !== lastFast) {
      lastFast = fast;
      probe.fast.push([now, fast]);
      probe.fastAge.push(age(now, fast));
    }
    if (slow !== null && slow !== lastSlow) {
      lastSlow = slow;
      probe.slow.push([now, age(now, slow)]);
    }
  }
  requestAnimationFrame(onFrame);

  // ---- Stage timings of the program's video pictures ----

  const byStamp = new Map();
  function entry(stamp) {
    let e = byStamp.get(stamp);
    if (!e) {
      e = { stamp, capture: stamp / 1000 + monoToWall };
      byStamp.set(stamp, e);
      probe.stages.push(e);
      if (byStamp.size > 500) byStamp.delete(byStamp.keys().next().value);
    }
    return e;
  }

  if (!stages) return;
  // A plain native socket with one more listener, registered before the
  // page's own handler so that it runs first.
  const NativeSocket = window.WebSocket;
  function ProbedSocket(...args) {
    const socket = new NativeSocket(...args);
    socket.addEventListener("message", (event) => {
      if (!(event.data instanceof ArrayBuffer) || event.data.byteLength < 10) return;
      const bytes = new Uint8Array(event.data, 0, 10);
      if (bytes[0] !== 1) return;
      let stamp = 0;
      for (let i = 2; i < 10; i++) stamp = stamp * 256 + bytes[i];
      entry(stamp).received = wallNow();
    });
    return socket;
  }
  ProbedSocket.prototype = NativeSocket.prototype;
  for (const name of ["CONNECTING", "OPEN", "CLOSING", "CLOSED"]) ProbedSocket[name] = NativeSocket[name];
  window.WebSocket = ProbedSocket;

  if (typeof window.VideoDecoder === "function") {
    const NativeDecoder = window.VideoDecoder;
    window.VideoDecoder = class extends NativeDecoder {
      constructor(init) {
        super({
          ...init,
          output: (frame) => {
            entry(frame.timestamp).decoded = wallNow();
            init.output(frame);
          },
        });
      }
      decode(chunk) {
        entry(chunk.timestamp).decodeIn = wallNow();
        return super.decode(chunk);
      }
    };
  }

  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
    if (typeof VideoFrame === "function" && source instanceof VideoFrame) {
      const e = entry(source.timestamp);
      e.drawn = wallNow();
      drawnWaiting.push(e);
    }
    return draw.call(this, source, ...rest);
  };
}

module.exports = { installProbe };

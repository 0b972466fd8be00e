"use strict";
// The ways Chromium can put a decoded VideoFrame on the screen, timed in the
// browser the benchmarks use (Debian's Chromium, headless, the e2e harness's
// flags, so everything renders in software): 2D canvas drawImage,
// ImageBitmapRenderingContext.transferFromImageBitmap(createImageBitmap) and
// WebGL (texImage2D from the frame onto a full-canvas quad), beside "none"
// (decode and close, nothing drawn) as the floor. Run by hand; it prints
// figures and never fails on them.
//
//   unshare -n bash -c 'ip link set lo up; node bench/draw_paths.js'
//
// The page encodes a moving desktop-like picture (scrolling coloured text, a
// striped box) with WebCodecs' VideoEncoder at each size, then per path
// decodes it at 60 pictures/s with VideoDecoder (optimizeForLatency) and
// draws each output as it comes, the way the viewer's page does. Per path
// and size: the draw call (synchronous main-thread time), decode output ->
// drawn (with createImageBitmap's wait), drawn -> next animation frame,
// animation frames/s and their longest gap, long tasks, and CPU from /proc:
// the renderer's main thread, the renderer's other threads, the GPU process
// (the display compositor) and the whole browser, also per picture drawn,
// which compares paths fairly on a busy machine (wall times there include
// waiting for a core; rendererTop shows the renderer's busiest other
// threads, such as the thread pool, which share a draw's work). Env:
//   DRAW_SECONDS   measured seconds per path and size (default 8)
//   DRAW_FPS       pictures per second fed to the decoder (default 60)
//   DRAW_SIZES     e.g. "1920x1080,1600x900" (the default)
//   DRAW_PATHS     e.g. "none,2d,bitmap,webgl" (the default)
// Needs scripts/install-e2e.sh (playwright-core) and /usr/bin/chromium. It
// serves its page on 127.0.0.1 (a secure context, which WebCodecs needs).

const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");

const ROOT = path.join(__dirname, "..");
const { launchBrowser } = require(path.join(ROOT, "tests/e2e/support/kestrova"));

const SECONDS = Number(process.env.DRAW_SECONDS || 8);
const FPS = Number(process.env.DRAW_FPS || 60);
const SIZES = (process.env.DRAW_SIZES || "1920x1080,1600x900").split(",").map((s) => s.split("x").map(Number));
const PATHS = (process.env.DRAW_PATHS || "none,2d,bitmap,webgl").split(",");
const TICKS = 100; // USER_HZ

const round = (v, digits = 1) => (typeof v === "number" && Number.isFinite(v) ? Math.round(v * 10 ** digits) / 10 ** digits : null);

// ---- The page ----

function pageCode() {
  const now = () => performance.now();
  const quantile = (values, q) => {
    if (!values.length) return null;
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  };
  const r2 = (v) => (v === null ? null : Math.round(v * 100) / 100);
  const spread = (values) => ({
    p50: r2(quantile(values, 0.5)), p90: r2(quantile(values, 0.9)), p99: r2(quantile(values, 0.99)),
    max: r2(values.length ? Math.max(...values) : null), n: values.length,
  });
  const COLORS = ["#d0d0d0", "#7fd17f", "#e0c060", "#6fa8ff", "#ff7070", "#c080ff"];

  // A desktop-like picture that changes in every frame: text scrolling 3
  // pixels a frame over most of the screen and a striped box moving across.
  function paintScene(ctx, w, h, i) {
    ctx.fillStyle = "#1c2028";
    ctx.fillRect(0, 0, w, h);
    const lineH = Math.round(h / 48);
    ctx.font = `${Math.round(lineH * 0.8)}px monospace`;
    const scrolled = i * 3;
    const first = Math.floor(scrolled / lineH);
    for (let n = 0, y = -(scrolled % lineH); y < h; n++, y += lineH) {
      const line = first + n;
      ctx.fillStyle = COLORS[line % COLORS.length];
      ctx.fillText(`[${String(line).padStart(5, "0")}] c++ -O2 -Wall -fPIC -c src/screen/part_${(line * 7919) % 1000}.cc -o build/part_${line}.o`,
        16, y + lineH * 0.8);
    }
    const bx = (i * 13) % (w - 192);
    const by = Math.round(h / 2 + Math.sin(i / 10) * (h / 4));
    for (let s = 0; s < 8; s++) {
      ctx.fillStyle = s % 2 ? "#e83030" : "#f8d030";
      ctx.fillRect(bx + s * 24, by, 24, 144);
    }
  }

  const clips = {};

  // Encodes `count` pictures of the scene; the first is a key frame.
  window.__encode = async (w, h, count) => {
    const candidates = ["avc1.42E028", "avc1.640028", "vp8"];
    let config = null;
    for (const codec of candidates) {
      const c = { codec, width: w, height: h, bitrate: 6_000_000, framerate: 60, latencyMode: "realtime" };
      if (codec.startsWith("avc")) c.avc = { format: "annexb" };
      const support = await VideoEncoder.isConfigSupported(c).catch(() => ({ supported: false }));
      if (support.supported) { config = c; break; }
    }
    if (!config) return { error: "no software VideoEncoder for " + candidates.join(", ") };
    const canvas = new OffscreenCanvas(w, h);
    const ctx = canvas.getContext("2d");
    const chunks = [];
    let failure = null;
    const encoder = new VideoEncoder({
      output: (chunk) => {
        const data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        chunks.push({ key: chunk.type === "key", data });
      },
      error: (e) => { failure = String(e); },
    });
    encoder.configure(config);
    const t0 = now();
    for (let i = 0; i < count && !failure; i++) {
      paintScene(ctx, w, h, i);
      const frame = new VideoFrame(canvas, { timestamp: Math.round((i * 1e6) / 60) });
      encoder.encode(frame, { keyFrame: i === 0 });
      frame.close();
      while (encoder.encodeQueueSize > 2) await new Promise((resolve) => setTimeout(resolve, 2));
    }
    await encoder.flush().catch((e) => { failure = failure || String(e); });
    encoder.close();
    if (failure) return { error: failure };
    if (!chunks.length || !chunks[0].key) return { error: "the first encoded picture is not a key frame" };
    clips[`${w}x${h}`] = { codec: config.codec, w, h, chunks };
    const bytes = chunks.reduce((sum, c) => sum + c.data.length, 0);
    return { codec: config.codec, pictures: chunks.length, kBPerPicture: Math.round(bytes / chunks.length / 100) / 10,
      encodeMsPerPicture: r2((now() - t0) / count) };
  };

  // ---- The drawing paths ----

  // Each returns { draw(frame, done), stop() }: draw takes the frame (and
  // closes it) and calls done(syncMs, laterMs) when the picture is on the
  // canvas: its main-thread time in all, and the part of it that ran after
  // draw returned.
  function makeGl(canvas) {
    const gl = canvas.getContext("webgl", { alpha: false, antialias: false, depth: false, premultipliedAlpha: false,
      preserveDrawingBuffer: false, desynchronized: false });
    if (!gl) throw new Error("no WebGL context");
    const shader = (type, text) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, text);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
      return s;
    };
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER,
      "attribute vec2 p; varying vec2 uv; void main(){ uv = vec2((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5); gl_Position = vec4(p, 0.0, 1.0); }"));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER,
      "precision mediump float; varying vec2 uv; uniform sampler2D t; void main(){ gl_FragColor = texture2D(t, uv); }"));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    gl.useProgram(program);
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const where = gl.getAttribLocation(program, "p");
    gl.enableVertexAttribArray(where);
    gl.vertexAttribPointer(where, 2, gl.FLOAT, false, 0, 0);
    const texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.viewport(0, 0, canvas.width, canvas.height);
    const ext = gl.getExtension("WEBGL_debug_renderer_info");
    const renderer = ext ? gl.getParameter(ext.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
    return {
      renderer,
      draw(frame, done) {
        const t0 = now();
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, frame);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
        frame.close();
        done(now() - t0);
      },
      stop() {
        const lose = gl.getExtension("WEBGL_lose_context");
        if (lose) lose.loseContext();
      },
    };
  }

  function makePath(name, canvas) {
    if (name === "none") {
      return { draw(frame, done) { frame.close(); done(0); }, stop() {} };
    }
    if (name === "2d") {
      const ctx = canvas.getContext("2d", { alpha: false });
      return {
        draw(frame, done) {
          const t0 = now();
          ctx.drawImage(frame, 0, 0);
          frame.close();
          done(now() - t0);
        },
        stop() {},
      };
    }
    if (name === "bitmap") {
      const ctx = canvas.getContext("bitmaprenderer");
      return {
        draw(frame, done) {
          const t0 = now();
          const pending = createImageBitmap(frame);
          const sync = now() - t0;
          pending.then((bitmap) => {
            frame.close();
            const t1 = now();
            ctx.transferFromImageBitmap(bitmap);
            const later = now() - t1;
            done(sync + later, later);
          }, (error) => { frame.close(); state.errors.push(String(error)); });
        },
        stop() {},
      };
    }
    if (name === "webgl") return makeGl(canvas);
    throw new Error("unknown path " + name);
  }

  // ---- One path at one size ----

  let state = null;

  window.__start = async (size, name, fps) => {
    const clip = clips[size];
    if (!clip) return { error: "no clip for " + size };
    const canvas = document.createElement("canvas");
    canvas.width = clip.w;
    canvas.height = clip.h;
    document.body.replaceChildren(canvas);
    let drawer;
    try {
      drawer = makePath(name, canvas);
    } catch (error) {
      return { error: String(error.message || error) };
    }
    state = {
      clip, drawer, canvas, errors: [], measuring: false, stopped: false,
      fed: 0, skipped: 0, next: 0, fedAt: new Map(), pendingRaf: [], inFlight: 0, maxInFlight: 0,
      m: null,
    };
    const s = state;
    const resetFigures = () => {
      s.m = { t0: now(), drawCall: [], outputToDrawn: [], feedToOutput: [], drawnToRaf: [], rafGaps: [],
        rafs: 0, outputs: 0, drawn: 0, longTasks: [], callbackMs: 0, skipped: 0, maxInFlight: 0 };
    };
    resetFigures();
    s.resetFigures = resetFigures;

    s.decoder = new VideoDecoder({
      output: (frame) => {
        const tOut = now();
        const fedAt = s.fedAt.get(frame.timestamp);
        s.fedAt.delete(frame.timestamp);
        if (s.measuring) {
          s.m.outputs += 1;
          if (fedAt !== undefined) s.m.feedToOutput.push(tOut - fedAt);
        }
        s.inFlight += 1;
        s.maxInFlight = Math.max(s.maxInFlight, s.inFlight);
        const measuring = s.measuring;
        s.drawer.draw(frame, (syncMs, laterMs = 0) => {
          const tDrawn = now();
          s.inFlight -= 1;
          if (measuring && s.measuring) {
            s.m.drawn += 1;
            s.m.drawCall.push(syncMs);
            s.m.outputToDrawn.push(tDrawn - tOut);
            s.m.callbackMs += laterMs;
            s.pendingRaf.push(tDrawn);
          }
        });
        if (measuring) s.m.callbackMs += now() - tOut;
      },
      error: (e) => s.errors.push(String(e)),
    });
    s.decoder.configure({ codec: clip.codec, codedWidth: clip.w, codedHeight: clip.h, optimizeForLatency: true });

    // 60 pictures a second on a schedule that does not drift; a decoder
    // that falls behind by more than a few pictures is not fed more.
    // Timers fire early or twice in one slot of the schedule, so each slot
    // feeds one picture at most.
    const period = 1000 / fps;
    const startAt = now();
    let lastSlot = -1;
    const feed = () => {
      if (s.stopped) return;
      const slot = Math.floor((now() - startAt) / period);
      if (slot <= lastSlot) {
        setTimeout(feed, Math.max(1, startAt + (lastSlot + 1) * period - now()));
        return;
      }
      lastSlot = slot;
      if (s.decoder.decodeQueueSize > 4) {
        s.skipped += 1;
        if (s.measuring) s.m.skipped += 1;
      } else {
        const index = s.next % clip.chunks.length;
        const chunk = clip.chunks[index];
        const timestamp = Math.round((s.fed * 1e6) / fps);
        s.fedAt.set(timestamp, now());
        const t0 = now();
        s.decoder.decode(new EncodedVideoChunk({ type: chunk.key ? "key" : "delta", timestamp, data: chunk.data }));
        if (s.measuring) s.m.callbackMs += now() - t0;
        s.fed += 1;
        s.next += 1;
      }
      setTimeout(feed, Math.max(1, startAt + (slot + 1) * period - now()));
    };
    feed();

    let lastRaf = null;
    const onRaf = (t) => {
      if (s.stopped) return;
      requestAnimationFrame(onRaf);
      const tNow = now();
      if (s.measuring) {
        s.m.rafs += 1;
        if (lastRaf !== null) s.m.rafGaps.push(t - lastRaf);
        for (const drawn of s.pendingRaf) s.m.drawnToRaf.push(tNow - drawn);
      }
      s.pendingRaf = [];
      lastRaf = t;
    };
    requestAnimationFrame(onRaf);

    s.observer = new PerformanceObserver((list) => {
      if (!s.measuring) return;
      for (const entry of list.getEntries()) s.m.longTasks.push(entry.duration);
    });
    try { s.observer.observe({ type: "longtask" }); } catch { /* not offered */ }

    await new Promise((resolve) => setTimeout(resolve, 1500)); // warm up
    return { renderer: drawer.renderer || null, errors: s.errors.slice(0, 3) };
  };

  window.__measure = async (seconds) => {
    const s = state;
    s.resetFigures();
    s.maxInFlight = 0;
    s.pendingRaf = [];
    s.measuring = true;
    await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
    s.measuring = false;
    const m = s.m;
    const wall = (now() - m.t0) / 1000;
    const longMs = m.longTasks.reduce((a, b) => a + b, 0);
    return {
      seconds: r2(wall),
      outputsPerS: r2(m.outputs / wall),
      drawnPerS: r2(m.drawn / wall),
      rafPerS: r2(m.rafs / wall),
      skippedFeeds: m.skipped,
      drawCallMs: spread(m.drawCall),
      outputToDrawnMs: spread(m.outputToDrawn),
      drawnToRafMs: spread(m.drawnToRaf),
      feedToOutputMs: spread(m.feedToOutput),
      rafGapMs: spread(m.rafGaps),
      longTasks: { count: m.longTasks.length, totalMs: Math.round(longMs), sharePct: r2((100 * longMs) / (wall * 1000)) },
      ourCallbacksPct: r2((100 * m.callbackMs) / (wall * 1000)),
      maxDrawsInFlight: s.maxInFlight,
      errors: s.errors.slice(0, 3),
    };
  };

  window.__stop = async () => {
    const s = state;
    s.stopped = true;
    if (s.observer) s.observer.disconnect();
    try { s.decoder.close(); } catch { /* closed after an error */ }
    s.drawer.stop();
    s.canvas.remove();
    state = null;
  };
}

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>draw paths</title>
<style>html,body{margin:0;background:#000;overflow:hidden}
canvas{display:block;width:100vw;height:100vh;object-fit:contain}</style></head>
<body><script>(${pageCode})()</script></body></html>`;

// ---- CPU of the browser's threads, from /proc ----

function readTicks(file) {
  try {
    const text = fs.readFileSync(file, "utf8");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]),
      comm: text.slice(text.indexOf("(") + 1, text.lastIndexOf(")")) };
  } catch {
    return null;
  }
}

// The browser's processes (descendants of this node process) by kind, and
// each of their threads' CPU ticks.
function browserThreads() {
  const parents = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readTicks(`/proc/${name}/stat`);
    if (stat) parents.set(Number(name), stat.ppid);
  }
  const ours = new Set([process.pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (!ours.has(pid) && ours.has(ppid)) { ours.add(pid); grew = true; }
    }
  }
  ours.delete(process.pid);
  const threads = new Map();
  for (const pid of ours) {
    let kind = "browser";
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
      const type = /--type=([a-z-]+)/.exec(cmdline);
      if (type) kind = type[1];
      else if (!cmdline.includes("chromium")) kind = "other";
    } catch { continue; }
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tids) {
      const stat = readTicks(`/proc/${pid}/task/${tid}/stat`);
      if (stat) threads.set(`${pid}/${tid}`, { kind, main: String(pid) === tid, comm: stat.comm, ticks: stat.ticks });
    }
  }
  return threads;
}

function machineTicks() {
  const v = fs.readFileSync("/proc/stat", "utf8").split("\n")[0].trim().split(/\s+/).slice(1).map(Number);
  return { busy: v.slice(0, 8).reduce((a, b) => a + b, 0) - v[3] - (v[4] || 0) };
}

function cpuSnapshot() {
  return { at: Date.now(), threads: browserThreads(), machine: machineTicks() };
}

// % of one core between two snapshots: the renderer's main thread, its other
// threads (top ones by name), the GPU process, the whole browser, and the
// rest of the machine.
function cpuBetween(a, b) {
  const seconds = (b.at - a.at) / 1000;
  const pct = (ticks) => round((100 * ticks) / TICKS / seconds);
  const sums = { rendererMain: 0, rendererOther: 0, gpu: 0, browser: 0 };
  const byName = new Map();
  for (const [key, t] of b.threads) {
    const before = a.threads.get(key);
    const used = t.ticks - (before ? before.ticks : 0);
    if (used <= 0) continue;
    sums.browser += used;
    if (t.kind === "renderer" && t.main) sums.rendererMain += used;
    else if (t.kind === "renderer") {
      sums.rendererOther += used;
      byName.set(t.comm, (byName.get(t.comm) || 0) + used);
    } else if (t.kind === "gpu-process") sums.gpu += used;
  }
  const top = [...byName].sort((x, y) => y[1] - x[1]).slice(0, 4).map(([name, ticks]) => `${name} ${pct(ticks)}`);
  return {
    rendererMainPct: pct(sums.rendererMain), rendererOtherPct: pct(sums.rendererOther), rendererTop: top,
    gpuProcessPct: pct(sums.gpu), browserPct: pct(sums.browser),
    otherMachinePct: pct(Math.max(0, b.machine.busy - a.machine.busy - sums.browser)),
  };
}

// ---- Run ----

function table(rows) {
  const cols = [
    ["size", (r) => r.size], ["path", (r) => r.path], ["drawn/s", (r) => r.drawnPerS], ["rAF/s", (r) => r.rafPerS],
    ["call p50/p99 ms", (r) => r.drawCallMs && `${r.drawCallMs.p50}/${r.drawCallMs.p99}`],
    ["out→drawn p50/p99", (r) => r.outputToDrawnMs && `${r.outputToDrawnMs.p50}/${r.outputToDrawnMs.p99}`],
    ["drawn→rAF p50/p99", (r) => r.drawnToRafMs && `${r.drawnToRafMs.p50}/${r.drawnToRafMs.p99}`],
    ["rAF gap max", (r) => r.rafGapMs && r.rafGapMs.max],
    ["long tasks", (r) => r.longTasks && `${r.longTasks.count} (${r.longTasks.sharePct}%)`],
    ["main %", (r) => r.cpu && r.cpu.rendererMainPct], ["rend. other %", (r) => r.cpu && r.cpu.rendererOtherPct],
    ["gpu %", (r) => r.cpu && r.cpu.gpuProcessPct], ["browser %", (r) => r.cpu && r.cpu.browserPct],
    ["main ms/pic", (r) => r.cpu && r.cpu.mainMsPerPicture], ["browser ms/pic", (r) => r.cpu && r.cpu.browserMsPerPicture],
    ["others %", (r) => r.cpu && r.cpu.otherMachinePct],
  ];
  const cells = rows.map((r) => cols.map(([, get]) => (r.error ? "" : String(get(r) ?? "-"))));
  const widths = cols.map(([name], i) => Math.max(name.length, ...cells.map((c) => c[i].length)) + 2);
  const lines = [cols.map(([name], i) => name.padEnd(widths[i])).join("")];
  rows.forEach((r, k) => {
    lines.push(r.error ? `${r.size.padEnd(widths[0])}${r.path.padEnd(widths[1])}error: ${r.error.slice(0, 120)}`
      : cells[k].map((c, i) => c.padEnd(widths[i])).join(""));
  });
  return lines.join("\n");
}

async function main() {
  const server = http.createServer((request, response) => {
    response.setHeader("content-type", "text/html; charset=utf-8");
    response.end(PAGE);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const browser = await launchBrowser();
  const rows = [];
  try {
    const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    console.log(JSON.stringify({ chromium: browser.version(), cores: os.cpus().length, loadAvg: os.loadavg().map((v) => round(v, 2)) }));
    for (const [w, h] of SIZES) {
      const size = `${w}x${h}`;
      const clip = await page.evaluate(([cw, ch]) => window.__encode(cw, ch, 120), [w, h]);
      console.log(JSON.stringify({ size, clip }));
      for (const name of PATHS) {
        const row = { path: name, size };
        if (clip.error) {
          row.error = `no clip: ${clip.error}`;
        } else {
          const started = await page.evaluate(([s, n, f]) => window.__start(s, n, f), [size, name, FPS]);
          if (started.error) {
            row.error = started.error;
          } else {
            const before = cpuSnapshot();
            const loadBefore = os.loadavg()[0];
            const figures = await page.evaluate((s) => window.__measure(s), SECONDS);
            const after = cpuSnapshot();
            await page.evaluate(() => window.__stop());
            const cpu = cpuBetween(before, after);
            // CPU per picture drawn holds up better than wall times on a
            // busy machine, where each thread gets a share of a core.
            const perPicture = (pct) => (figures.drawnPerS ? round((pct * 10) / figures.drawnPerS, 2) : null);
            cpu.mainMsPerPicture = perPicture(cpu.rendererMainPct);
            cpu.browserMsPerPicture = perPicture(cpu.browserPct);
            Object.assign(row, { codec: clip.codec, fps: FPS }, figures, { cpu },
              { loadAvg1: round((loadBefore + os.loadavg()[0]) / 2, 2) });
            if (started.renderer) row.renderer = started.renderer;
          }
        }
        rows.push(row);
        console.log(JSON.stringify(row));
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
  console.log("");
  console.log(`draw paths, ${FPS} pictures/s decoded and drawn, ${SECONDS} s each; CPU in % of one core ` +
    `(main = the renderer's main thread; others = the rest of the machine)`);
  console.log(table(rows));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

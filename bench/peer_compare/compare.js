"use strict";
// This program against a VNC peer (x0vncserver + websockify + noVNC), side
// by side on one desktop and one browser, the way a person sees them: the
// frame rate and change -> visible latency read back from the page's canvas,
// WebSocket bytes, and the CPU of each server, of the browser and of the
// rest of the machine. Prints one JSON line per run and a summary with
// medians, ranges and the ratios against the goals. Never fails on figures.
//
// Started by run.sh, which installs the peer and builds the workload. Env:
//   KESTROVA_BIN       the program (default build/release/kestrova)
//   BENCH_WORKLOAD     the workload binary (the box and the time patches)
//   BENCH_RUNS         runs of each side, alternating (default 3)
//   BENCH_SECONDS      measured seconds per run (default 20)
//   BENCH_WARMUP_S     seconds between the first picture and the measure (default 3)
//   BENCH_IDLE_PCT     other CPU use, % of a core, that counts as idle (default 25)
//   BENCH_IDLE_WAIT_S  longest wait for an idle machine before a run (default 30)
//   BENCH_ONLY         "kestrova" or "peer" to run one side only
//   NOVNC_DIR          noVNC's web folder (default /usr/share/novnc)
//   BENCH_SHOTS        a folder for a picture of the page after each run
//   BENCH_MODE         "compare" (the default, both sides under the workload),
//                      "idle" (a still desktop, nothing but openbox, one video
//                      viewer: CPU over BENCH_SECONDS) or "second" (under the
//                      workload: one viewer, two viewers on the same link, one
//                      again, BENCH_SECONDS each, and the CPU the second adds).
//                      These two run this program only unless BENCH_ONLY=peer.

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");

const ROOT = path.join(__dirname, "../..");
process.env.KESTROVA_BIN = process.env.KESTROVA_BIN || path.join(ROOT, "build/release/kestrova");
const support = path.join(ROOT, "tests/e2e/support");
const { startDesktop, until } = require(path.join(support, "desktop"));
const { startKestrova, launchBrowser, answers } = require(path.join(support, "kestrova"));
const { installProbe } = require("./page_probe");
const { CpuMeter, otherLoad, round } = require("./cpu");

const RUNS = Number(process.env.BENCH_RUNS || 3);
const SECONDS = Number(process.env.BENCH_SECONDS || 20);
const WARMUP_S = Number(process.env.BENCH_WARMUP_S || 3);
const IDLE_PCT = Number(process.env.BENCH_IDLE_PCT || 25);
const IDLE_WAIT_S = Number(process.env.BENCH_IDLE_WAIT_S || 30);
const ONLY = process.env.BENCH_ONLY || "";
const MODE = process.env.BENCH_MODE || "compare";
const NOVNC_DIR = process.env.NOVNC_DIR || "/usr/share/novnc";
const WORKLOAD = process.env.BENCH_WORKLOAD;
const BUILDLOG = path.join(__dirname, "buildlog.sh");
const VNC_SERVER = fs.existsSync("/usr/bin/X0tigervnc") ? "/usr/bin/X0tigervnc" : "x0vncserver";

// What is running now, stopped on SIGINT or SIGTERM too.
const running = { server: null, browser: null, desktop: null };
async function stopAll() {
  if (running.browser) await running.browser.close().catch(() => {});
  if (running.server) await running.server.stop().catch(() => {});
  if (running.desktop) await running.desktop.stop().catch(() => {});
}
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => stopAll().finally(() => process.exit(130)));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => { socket.destroy(); resolve(true); });
    socket.once("error", () => resolve(false));
  });
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const done = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const late = setTimeout(() => child.kill("SIGKILL"), 5000);
  await done;
  clearTimeout(late);
}

// Chromium's processes are children of this node process.
function browserRoots() {
  const roots = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid !== process.pid) continue;
      if (fs.readFileSync(`/proc/${name}/cmdline`, "utf8").includes("chromium")) roots.push(Number(name));
    } catch { /* gone */ }
  }
  return roots;
}

// ---- The two servers ----

async function startPeer(desktop) {
  const rfbPort = await freePort();
  const webPort = await freePort();
  const quiet = { stdio: ["ignore", "ignore", "pipe"] };
  let log = "";
  // Default settings but for the password: the browser connects without one.
  // Debian's x0vncserver is a wrapper that detaches the real server, whose
  // CPU would then be lost: start the real one.
  const vnc = spawn(VNC_SERVER, ["-display", desktop.display, "-rfbport", String(rfbPort),
    "-SecurityTypes", "None", "-localhost"], { ...quiet, env: { ...process.env, DISPLAY: desktop.display } });
  vnc.stderr.on("data", (chunk) => { log += chunk; });
  let proxy = null;
  const stop = async () => {
    if (proxy) await stopChild(proxy);
    await stopChild(vnc);
  };
  const base = `http://127.0.0.1:${webPort}`;
  try {
    await until("x0vncserver to listen", 20000, () => portOpen(rfbPort));
    proxy = spawn("websockify", ["--web", NOVNC_DIR, String(webPort), `127.0.0.1:${rfbPort}`], quiet);
    proxy.stderr.on("data", (chunk) => { log += chunk; });
    await until("websockify to answer", 20000, () => answers(base + "/vnc.html"));
  } catch (error) {
    await stop();
    throw new Error(`${error.message}\n${log.slice(-3000)}`);
  }
  return {
    url: `${base}/vnc.html?autoconnect=true&host=127.0.0.1&port=${webPort}`,
    roots: () => [vnc.pid, proxy.pid],
    output: () => log.slice(-20000),
    stop,
  };
}

async function startOurs(desktop) {
  // The program records when each video packet was encoded, handed to the
  // socket and written (KESTROVA_VIDEO_STAGES).
  const stageFile = path.join(os.tmpdir(), `kestrova-stages-${process.pid}-${Date.now()}.txt`);
  process.env.KESTROVA_VIDEO_STAGES = stageFile;
  const kestrova = await startKestrova({ desktop });
  delete process.env.KESTROVA_VIDEO_STAGES;
  return {
    url: kestrova.ownerLink,
    roots: () => [kestrova.pid()],
    output: () => kestrova.output(),
    programStages: () => readProgramStages(stageFile),
    stop: async () => {
      const result = await kestrova.stop();
      fs.rmSync(stageFile, { force: true });
      return result;
    },
  };
}

// The program's stage file: by capture stamp, its times in wall ms.
function readProgramStages(file) {
  const monoToWall = Date.now() - Number(process.hrtime.bigint()) / 1e6;
  const byStamp = new Map();
  let text = "";
  try { text = fs.readFileSync(file, "utf8"); } catch (e) { return byStamp; }
  for (const line of text.split("\n")) {
    const [stamp, offered, handed, written] = line.split(" ");
    if (written === undefined) continue;
    const wall = (us) => Number(us) / 1000 + monoToWall;
    // The first viewer's write is the one the benchmark's page saw.
    if (!byStamp.has(stamp)) byStamp.set(stamp, { encoded: wall(offered), handed: wall(handed), written: wall(written) });
  }
  return byStamp;
}

// ---- Figures ----

function quantile(values, q) {
  if (!values.length) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const spread = (values) => ({
  p50: round(quantile(values, 0.5)), p90: round(quantile(values, 0.9)), p99: round(quantile(values, 0.99)),
  n: values.length,
});

// Per stage of the program's pictures, in ms: capture -> received by the
// page -> decode output (split into the wait in the decoder's queue and the
// decoding itself) -> drawn on the canvas -> first animation frame.
function stageFigures(stages, from, to, program) {
  const inside = stages.filter((e) => e.received >= from && e.received <= to);
  for (const e of inside) Object.assign(e, program.get(String(e.stamp)) || {});
  const diff = (a, b) => inside.filter((e) => e[a] !== undefined && e[b] !== undefined).map((e) => e[b] - e[a]);
  // The decoder works on one picture at a time, in order: a picture's own
  // decoding starts when it was handed over or when the one before came
  // out, whichever is later; before that it waits in the decoder's queue.
  const decoded = inside.filter((e) => e.decodeIn !== undefined && e.decoded !== undefined)
    .sort((a, b) => a.decodeIn - b.decodeIn);
  const waiting = [];
  const decoding = [];
  let previousOut = -Infinity;
  for (const e of decoded) {
    const start = Math.max(e.decodeIn, previousOut);
    waiting.push(start - e.decodeIn);
    decoding.push(e.decoded - start);
    previousOut = e.decoded;
  }
  return {
    received: inside.length,
    decodeStarted: inside.filter((e) => e.decodeIn !== undefined).length,
    drawn: inside.filter((e) => e.drawn !== undefined).length,
    captureToReceived: spread(diff("capture", "received")),
    captureToEncoded: spread(diff("capture", "encoded")),
    encodedToHanded: spread(diff("encoded", "handed")),
    handedToWritten: spread(diff("handed", "written")),
    writtenToReceived: spread(diff("written", "received")),
    receivedToDecoded: spread(diff("received", "decoded")),
    inDecoderQueue: spread(waiting),
    decoding: spread(decoding),
    decodedToDrawn: spread(diff("decoded", "drawn")),
    drawnToPainted: spread(diff("drawn", "painted")),
    captureToPainted: spread(diff("capture", "painted")),
  };
}

async function waitForIdle(ourRoots) {
  const start = Date.now();
  let other = await otherLoad(ourRoots, 2000);
  while (other > IDLE_PCT && Date.now() - start < IDLE_WAIT_S * 1000) other = await otherLoad(ourRoots, 2000);
  return { waitedS: round((Date.now() - start) / 1000), otherBeforePct: other };
}

// A viewer's page in a browser context of its own (as a second device
// would be), with the probe and its WebSocket traffic counted.
async function openViewer(browser, side, url, { stages }) {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  const monoToWall = Date.now() - Number(process.hrtime.bigint()) / 1e6;
  await context.addInitScript(`(${installProbe})(${JSON.stringify({ monoToWall, stages })})`);
  const page = await context.newPage();
  const traffic = { bytes: 0, messages: 0, reports: [] };
  page.on("websocket", (ws) => {
    ws.on("framereceived", (f) => {
      traffic.bytes += typeof f.payload === "string" ? Buffer.byteLength(f.payload) : f.payload.length;
      traffic.messages += 1;
    });
    ws.on("framesent", (f) => {
      if (typeof f.payload === "string" && f.payload.startsWith('{"t":"vstats"')) traffic.reports.push(JSON.parse(f.payload));
    });
  });
  await page.goto(url);
  return { context, page, traffic };
}

// Waits for the page to show a picture: with `patches`, one whose time
// patch reads back; without (a still desktop has none), any picture.
async function firstPicture({ page }, side, index, server, { patches }) {
  try {
    await page.waitForFunction((withPatches) => window.__probe &&
      (withPatches ? window.__probe.fast.length > 0 : window.__probe.source !== ""), patches,
    { timeout: 30000, polling: 100 });
  } catch (error) {
    const seen = await page.evaluate(() => window.__probe &&
      { source: window.__probe.source, frames: window.__probe.frames, badReads: window.__probe.badReads });
    if (process.env.BENCH_SHOTS) await page.screenshot({ path: path.join(process.env.BENCH_SHOTS, `${side}-${index + 1}.png`) });
    throw new Error(`no ${patches ? "readable time patch" : "picture"} on the page (${JSON.stringify(seen)})\n${server.output().slice(-3000)}`);
  }
}

async function oneRun(side, index, desktop) {
  const idle = await waitForIdle(() => [process.pid]);
  const server = side === "peer" ? await startPeer(desktop) : await startOurs(desktop);
  running.server = server;
  let browser = null;
  try {
    browser = await launchBrowser();
    running.browser = browser;
    const loaded = Date.now();
    const viewer = await openViewer(browser, side, server.url, { stages: side === "kestrova" });
    const { page, traffic } = viewer;
    await firstPicture(viewer, side, index, server, { patches: true });
    const firstPictureMs = Date.now() - loaded;
    await sleep(WARMUP_S * 1000);
    const reports = traffic.reports;

    const meter = new CpuMeter({ server: server.roots, browser: browserRoots, all: () => [process.pid] });
    await page.evaluate(() => window.__probeReset());
    const bytesAtStart = traffic.bytes;
    const messagesAtStart = traffic.messages;
    const reportsAtStart = reports.length;
    meter.start();
    const from = await page.evaluate(() => performance.timeOrigin + performance.now());
    await sleep(SECONDS * 1000);
    const to = await page.evaluate(() => performance.timeOrigin + performance.now());
    const cpu = meter.stop();
    if (process.env.BENCH_SHOTS) await page.screenshot({ path: path.join(process.env.BENCH_SHOTS, `${side}-${index + 1}.png`) });
    const probe = await page.evaluate(() => window.__probe);
    const seconds = (to - from) / 1000;
    const received = traffic.bytes - bytesAtStart;
    const pictures = probe.fast.length;
    const fps = pictures / seconds;
    const during = reports.slice(reportsAtStart);
    const result = {
      side, run: index + 1, seconds: round(seconds),
      picturesPerS: round(fps),
      latencyMs: spread(probe.slow.map(([, ms]) => ms)),
      fastAgeMs: spread(probe.fastAge),
      kBps: round(received / seconds / 1000),
      bytesPerPicture: pictures ? Math.round(received / pictures) : null,
      messagesPerS: round((traffic.messages - messagesAtStart) / seconds),
      cpuPct: {
        server: cpu.server, browser: cpu.browser,
        desktopAndDriver: round(cpu.all - cpu.server - cpu.browser), other: cpu.other, machine: cpu.machine,
      },
      serverCpuMsPerPicture: pictures ? round((cpu.server * 10) / fps, 2) : null,
      animationFramesPerS: round(probe.frames / seconds),
      badReads: probe.badReads,
      source: probe.source,
      firstPictureMs,
      idle,
    };
    if (side === "kestrova") {
      // What the program's rate control did, in its own words.
      result.rateChanges = server.output().split("\n")
        .filter((line) => /frame rate (down|up) to|bitrate (down|up) to/.test(line))
        .map((line) => line.replace(/^.*?(video|viewer)/, "$1").slice(0, 120));
      result.stages = stageFigures(probe.stages, from, to, server.programStages());
      if (during.length) {
        result.pageReports = {
          decodeAvgMax: Math.max(...during.map((r) => r.decodeAvg)),
          decodeMax: Math.max(...during.map((r) => r.decodeMax)),
          queueMax: Math.max(...during.map((r) => r.queueMax)),
          size: during[during.length - 1].size,
        };
      }
    }
    return result;
  } finally {
    if (browser) await browser.close();
    running.browser = null;
    await server.stop();
    running.server = null;
  }
}

// ---- The still desktop and the second viewer ----

// Starts `side` with a browser and one viewer showing a picture; `measure`
// gets them and gives the run's figures. Stops everything after.
async function withViewer(side, index, desktop, patches, measure) {
  const idle = await waitForIdle(() => [process.pid]);
  const server = side === "peer" ? await startPeer(desktop) : await startOurs(desktop);
  running.server = server;
  let browser = null;
  try {
    browser = await launchBrowser();
    running.browser = browser;
    const viewer = await openViewer(browser, side, server.url, { stages: false });
    await firstPicture(viewer, side, index, server, { patches });
    await sleep(WARMUP_S * 1000);
    return { ...(await measure({ server, browser, viewer })), idle };
  } finally {
    if (browser) await browser.close();
    running.browser = null;
    await server.stop();
    running.server = null;
  }
}

// CPU of the server, the browser and the rest over SECONDS, the bytes each
// viewer received, and the pictures the first one saw when it reads patches.
async function phase(server, viewers) {
  const meter = new CpuMeter({ server: server.roots, browser: browserRoots, all: () => [process.pid] });
  await viewers[0].page.evaluate(() => window.__probeReset());
  const bytesAtStart = viewers.map((v) => v.traffic.bytes);
  meter.start();
  const t0 = Date.now();
  await sleep(SECONDS * 1000);
  const cpu = meter.stop();
  const seconds = (Date.now() - t0) / 1000;
  const probe = await viewers[0].page.evaluate(() => ({ source: window.__probe.source, fast: window.__probe.fast.length }));
  const sources = [probe.source];
  for (const v of viewers.slice(1)) sources.push(await v.page.evaluate(() => window.__probe.source));
  return {
    seconds: round(seconds),
    cpuPct: { server: cpu.server, browser: cpu.browser, desktopAndDriver: round(cpu.all - cpu.server - cpu.browser),
      other: cpu.other, machine: cpu.machine },
    kBpsPerViewer: viewers.map((v, i) => round((v.traffic.bytes - bytesAtStart[i]) / seconds / 1000)),
    sources,
    picturesPerS: round(probe.fast / seconds),
  };
}

// One video viewer on a desktop where nothing changes.
function idleRun(side, index, desktop) {
  return withViewer(side, index, desktop, false, async ({ server, viewer }) => {
    const figures = await phase(server, [viewer]);
    return { mode: "idle", side, run: index + 1, ...figures, picturesPerS: undefined };
  });
}

// One viewer, then a second page on the same link, then the first alone
// again: the phases either side show the drift of the machine.
function secondRun(side, index, desktop) {
  return withViewer(side, index, desktop, true, async ({ server, browser, viewer }) => {
    const one = await phase(server, [viewer]);
    const second = await openViewer(browser, side, server.url, { stages: false });
    await firstPicture(second, side, index, server, { patches: true });
    await sleep(WARMUP_S * 1000);
    const two = await phase(server, [viewer, second]);
    await second.context.close();
    await sleep(WARMUP_S * 1000);
    const oneAgain = await phase(server, [viewer]);
    const added = round(two.cpuPct.server - (one.cpuPct.server + oneAgain.cpuPct.server) / 2);
    return { mode: "second", side, run: index + 1, addedServerPct: added, one, two, oneAgain };
  });
}

// A machine whose cores are all busy caps every process's share: say so.
function saturation(machinePcts) {
  const full = 100 * os.cpus().length;
  const busiest = median(machinePcts);
  return busiest !== null && busiest >= 0.9 * full
    ? [`  note: the machine was saturated (median ${round(busiest)} % of ${full} %): these figures are capped by its other load`]
    : [];
}

function idleSummary(results) {
  const lines = ["still desktop, one video viewer, median (range) over runs:"];
  for (const side of ["kestrova", "peer"]) {
    const runs = results.filter((r) => r.side === side);
    if (!runs.length) continue;
    const server = median(runs.map((r) => r.cpuPct.server));
    lines.push(`  ${side}: server CPU ${cell(runs.map((r) => r.cpuPct.server))} % of a core, ` +
      `browser ${cell(runs.map((r) => r.cpuPct.browser))} %, ${cell(runs.map((r) => r.kBpsPerViewer[0]))} kB/s, ` +
      `other ${cell(runs.map((r) => r.cpuPct.other))} %` +
      (side === "kestrova" ? `; goal <= 1 %: ${server === null ? "not measured" : server <= 1 ? "met" : "missed"}` : ""));
  }
  lines.push(...saturation(results.filter((r) => r.cpuPct).map((r) => r.cpuPct.machine)));
  return lines.join("\n");
}

function secondSummary(results) {
  const lines = ["a second viewer during the workload, server CPU % of a core, median (range) over runs:"];
  for (const side of ["kestrova", "peer"]) {
    const runs = results.filter((r) => r.side === side);
    if (!runs.length) continue;
    const added = median(runs.map((r) => r.addedServerPct));
    lines.push(`  ${side}: one ${cell(runs.map((r) => r.one.cpuPct.server))}, two ${cell(runs.map((r) => r.two.cpuPct.server))}, ` +
      `one again ${cell(runs.map((r) => r.oneAgain.cpuPct.server))}: the second adds ${cell(runs.map((r) => r.addedServerPct))}` +
      (side === "kestrova" ? `; goal <= 3 %: ${added === null ? "not measured" : added <= 3 ? "met" : "missed"}` : ""));
    lines.push(`    first viewer's pictures/s one ${cell(runs.map((r) => r.one.picturesPerS))}, ` +
      `two ${cell(runs.map((r) => r.two.picturesPerS))}; kB/s of the second ${cell(runs.map((r) => r.two.kBpsPerViewer[1]))}, ` +
      `its picture ${[...new Set(runs.map((r) => r.two.sources[1]))].join("/")}; other ${cell(runs.map((r) => r.two.cpuPct.other))} %`);
  }
  lines.push(...saturation(results.filter((r) => r.two).map((r) => r.two.cpuPct.machine)));
  return lines.join("\n");
}

// ---- Summary ----

function median(values) {
  const v = values.filter((x) => typeof x === "number" && Number.isFinite(x));
  return v.length ? quantile(v, 0.5) : null;
}

const FIGURES = [
  ["pictures seen / s", (r) => r.picturesPerS],
  ["latency p50 ms", (r) => r.latencyMs.p50],
  ["latency p90 ms", (r) => r.latencyMs.p90],
  ["latency p99 ms", (r) => r.latencyMs.p99],
  ["WebSocket kB/s", (r) => r.kBps],
  ["bytes / picture seen", (r) => r.bytesPerPicture],
  ["server CPU % of a core", (r) => r.cpuPct.server],
  ["server CPU ms / picture", (r) => r.serverCpuMsPerPicture],
  ["browser CPU %", (r) => r.cpuPct.browser],
  ["desktop+driver CPU %", (r) => r.cpuPct.desktopAndDriver],
  ["other CPU % (machine)", (r) => r.cpuPct.other],
];

// [figure, how ours over the peer's must be, bound]
const GOALS = [
  ["pictures seen / s", ">=", 1.3],
  ["latency p50 ms", "<=", 0.6],
  ["latency p99 ms", "<=", 0.6],
  ["bytes / picture seen", "<=", 0.7],
  ["server CPU ms / picture", "<=", 1.0],
];

function cell(values) {
  const v = values.filter((x) => typeof x === "number");
  if (!v.length) return "-";
  const m = round(median(v));
  return v.length > 1 ? `${m} (${round(Math.min(...v))}–${round(Math.max(...v))})` : String(m);
}

function summary(results) {
  const ours = results.filter((r) => r.side === "kestrova");
  const peer = results.filter((r) => r.side === "peer");
  const lines = [];
  const pad = (s, n) => String(s).padEnd(n);
  lines.push(`${pad("median (range)", 26)}${pad(`kestrova, ${ours.length} runs`, 28)}${pad(`peer, ${peer.length} runs`, 28)}ours/peer`);
  const medians = {};
  for (const [name, get] of FIGURES) {
    const a = ours.map(get);
    const b = peer.map(get);
    const ratio = median(a) !== null && median(b) ? round(median(a) / median(b), 2) : "-";
    medians[name] = ratio;
    lines.push(`${pad(name, 26)}${pad(cell(a), 28)}${pad(cell(b), 28)}${ratio}`);
  }
  lines.push("");
  lines.push("goals (ours/peer of the medians):");
  for (const [name, how, bound] of GOALS) {
    const ratio = medians[name];
    const met = typeof ratio !== "number" ? "not measured" : (how === ">=" ? ratio >= bound : ratio <= bound) ? "met" : "missed";
    lines.push(`  ${pad(name, 26)}${pad(`${ratio} ${how} ${bound}`, 20)}${met}`);
  }
  const staged = ours.filter((r) => r.stages);
  if (staged.length) {
    lines.push("");
    lines.push("kestrova stages, ms p50/p90/p99, median over runs (page clock; capture = the program's stamp):");
    for (const stage of ["captureToEncoded", "encodedToHanded", "handedToWritten", "writtenToReceived", "captureToReceived", "receivedToDecoded", "inDecoderQueue", "decoding", "decodedToDrawn", "drawnToPainted", "captureToPainted"]) {
      const q = (k) => round(median(staged.map((r) => r.stages[stage][k])));
      lines.push(`  ${pad(stage, 22)}${q("p50")} / ${q("p90")} / ${q("p99")}`);
    }
    lines.push(`  pictures received/s ${round(median(staged.map((r) => r.stages.received / r.seconds)))}, ` +
      `given to the decoder/s ${round(median(staged.map((r) => r.stages.decodeStarted / r.seconds)))}, ` +
      `drawn/s ${round(median(staged.map((r) => r.stages.drawn / r.seconds)))}`);
  }
  return lines.join("\n");
}

async function main() {
  if (!["compare", "idle", "second"].includes(MODE)) throw new Error(`BENCH_MODE ${MODE}: compare, idle or second`);
  if (!WORKLOAD) throw new Error("BENCH_WORKLOAD is not set: start the benchmark with run.sh");
  const desktop = await startDesktop({ width: 1920, height: 1080 });
  running.desktop = desktop;
  const results = [];
  try {
    // A still desktop has openbox and nothing else.
    if (MODE !== "idle") {
      desktop.client(WORKLOAD, []);
      desktop.client("xterm", ["-T", "buildlog", "-geometry", "150x46+40+330", "-bg", "black", "-fg", "grey",
        "-e", BUILDLOG]);
      await desktop.mapped("buildlog");
    }
    const sides = ONLY ? [ONLY] : MODE === "compare" ? ["kestrova", "peer"] : ["kestrova"];
    const run = { compare: oneRun, idle: idleRun, second: secondRun }[MODE];
    for (let i = 0; i < RUNS; i++) {
      for (const side of sides) {
        try {
          const result = await run(side, i, desktop);
          results.push(result);
          console.log(JSON.stringify(result));
        } catch (error) {
          console.log(JSON.stringify({ side, run: i + 1, error: String(error.message || error).slice(0, 2000) }));
        }
      }
    }
  } finally {
    await desktop.stop();
    running.desktop = null;
  }
  console.log("");
  console.log(MODE === "idle" ? idleSummary(results) : MODE === "second" ? secondSummary(results) : summary(results));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

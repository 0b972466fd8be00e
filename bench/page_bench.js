"use strict";
// The web client in Chromium as the viewer of the whole program: time from
// page load to the first picture, and pictures drawn per second while an
// xterm scrolls. Run by hand; it prints figures and never fails on them.
//
//   node bench/page_bench.js [seconds per run, default 15]
//
// Env: KESTROVA_BIN (default build/release/kestrova), BENCH_LINES_PER_S
// (scrolling speed, default 120), BENCH_LOADS (page loads for the first
// picture figures, default 5). Needs scripts/install-e2e.sh; the program's
// ports must be free (run it inside `unshare -n` when they are not).

const path = require("node:path");

const ROOT = path.join(__dirname, "..");
process.env.KESTROVA_BIN = process.env.KESTROVA_BIN || path.join(ROOT, "build/release/kestrova");
const support = path.join(ROOT, "tests/e2e/support");
const { startDesktop } = require(path.join(support, "desktop"));
const { startKestrova, launchBrowser, phoneContext, desktopContext } = require(path.join(support, "kestrova"));

const SECONDS = Number(process.argv[2] || 15);
const LINES_PER_S = Number(process.env.BENCH_LINES_PER_S || 120);
const LOADS = Number(process.env.BENCH_LOADS || 5);

// Counts what the page draws without changing it: video frames drawn on its
// canvas and JPEG pictures loaded into its image, with the time of the first.
const COUNTER = `
  window.__bench = { drawn: 0, first: null };
  const note = () => {
    window.__bench.drawn += 1;
    if (window.__bench.first === null) window.__bench.first = performance.now();
  };
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
    if (typeof VideoFrame === "function" && source instanceof VideoFrame) note();
    return draw.call(this, source, ...rest);
  };
  addEventListener("load", () => {
    const image = document.getElementById("frame");
    if (image) image.addEventListener("load", note);
  });
`;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
}

const round = (v, digits = 1) => Math.round(v * 10 ** digits) / 10 ** digits;

async function firstPictures(browser, link, makeContext, query) {
  const times = [];
  for (let i = 0; i < LOADS; i++) {
    const context = await makeContext(browser);
    await context.addInitScript(COUNTER);
    const page = await context.newPage();
    await page.goto(link + query, { waitUntil: "commit" });
    await page.waitForFunction(() => window.__bench && window.__bench.first !== null, null,
      { timeout: 20000, polling: 10 });
    // From the start of navigation (performance.now() counts from it).
    times.push(await page.evaluate(() => window.__bench.first));
    await context.close();
    // Past the program's 4 s grace, so every load starts the capture afresh.
    await new Promise((resolve) => setTimeout(resolve, 4500));
  }
  return times;
}

// Pictures drawn per second, next to pictures received per second (what the
// program sent) and the page's own decoder reports, to tell where a limit is.
async function drawRate(browser, link, makeContext, query) {
  const context = await makeContext(browser);
  await context.addInitScript(COUNTER);
  const page = await context.newPage();
  let received = 0;
  const reports = [];
  page.on("websocket", (ws) => {
    ws.on("framereceived", (f) => {
      if (typeof f.payload !== "string" && f.payload[0] !== 2) received += 1;
    });
    ws.on("framesent", (f) => {
      if (typeof f.payload === "string" && f.payload.startsWith('{"t":"vstats"')) reports.push(JSON.parse(f.payload));
    });
  });
  await page.goto(link + query);
  await page.waitForFunction(() => window.__bench.first !== null, null, { timeout: 20000 });
  await new Promise((resolve) => setTimeout(resolve, 2000)); // settle
  const start = await page.evaluate(() => [window.__bench.drawn, performance.now()]);
  const receivedAtStart = received;
  const reportsAtStart = reports.length;
  await new Promise((resolve) => setTimeout(resolve, SECONDS * 1000));
  const end = await page.evaluate(() => [window.__bench.drawn, performance.now()]);
  const seconds = (end[1] - start[1]) / 1000;
  const during = reports.slice(reportsAtStart);
  await context.close();
  return {
    drawn: (end[0] - start[0]) / seconds,
    received: (received - receivedAtStart) / seconds,
    decodeMaxMs: during.length ? Math.max(...during.map((r) => r.decodeMax)) : null,
    decodeAvgMs: during.length ? round(during.reduce((s, r) => s + r.decodeAvg, 0) / during.length) : null,
    queueMax: during.length ? Math.max(...during.map((r) => r.queueMax)) : null,
    size: during.length ? during[during.length - 1].size : null,
  };
}

async function main() {
  const desktop = await startDesktop({ width: 1920, height: 1080 });
  let kestrova = null;
  let browser = null;
  try {
    desktop.client("xterm", ["-T", "bench-scroll", "-geometry", "160x50+0+0", "-e", "bash", "-c",
      `while :; do i=$((i+1)); printf "%08d  the quick brown fox jumps over the lazy dog  %0120d\\n" $i $i; ` +
      `sleep ${round(1 / LINES_PER_S, 4)}; done`]);
    await desktop.mapped("bench-scroll");
    kestrova = await startKestrova({ desktop });
    browser = await launchBrowser();
    const runs = [
      ["phone, video", phoneContext, ""],
      ["phone, JPEG", phoneContext, "&video=off"],
      ["computer, video", desktopContext, ""],
    ];
    for (const [name, makeContext, query] of runs) {
      const first = await firstPictures(browser, kestrova.ownerLink, makeContext, query);
      const rate = await drawRate(browser, kestrova.ownerLink, makeContext, query);
      console.log(JSON.stringify({
        run: name, firstPictureMs: { median: round(median(first)), all: first.map((v) => round(v)) },
        drawnPerSecond: round(rate.drawn), receivedPerSecond: round(rate.received),
        decodeAvgMs: rate.decodeAvgMs, decodeMaxMs: rate.decodeMaxMs, queueMax: rate.queueMax,
        size: rate.size, seconds: SECONDS, linesPerSecond: LINES_PER_S,
      }));
    }
  } finally {
    if (browser) await browser.close();
    if (kestrova) await kestrova.stop();
    await desktop.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

"use strict";
// The web client's connection, picture and video decisions, run without a
// browser: node --test tests/web/

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const L = require(path.join(__dirname, "..", "..", "src", "web", "screen_logic.js"));

test("key slot, manifest and socket address follow the page's folder", () => {
  const cases = [
    // pathname, base, slot
    ["/", "/", "velmorin-key"],
    ["/index.html", "/", "velmorin-key"],
    ["/m/abc/", "/m/abc/", "velmorin-key:/m/abc/"],
    ["/m/abc/page", "/m/abc/", "velmorin-key:/m/abc/"],
    ["", "/", "velmorin-key"],
  ];
  for (const [pathname, base, slot] of cases) {
    assert.equal(L.baseOf(pathname), base, pathname);
    assert.equal(L.keySlot(L.baseOf(pathname)), slot, pathname);
  }
  assert.equal(L.socketURL("http:", "10.0.0.2:9248", "/", "ab/c d"), "ws://10.0.0.2:9248/ws?k=ab%2Fc%20d");
  assert.equal(L.socketURL("https:", "relay.example", "/m/abc/", "k1"), "wss://relay.example/m/abc/ws?k=k1");
  assert.equal(L.manifestHref(""), "manifest.webmanifest");
  assert.equal(L.manifestHref("a&b"), "manifest.webmanifest?k=a%26b");
});

test("reconnecting waits 900 ms more per close, at most 5 s, and says so", () => {
  const cases = [
    [1, 900, "Reconnecting…"],
    [2, 1800, "Reconnecting…"],
    [3, 2700, "Reconnecting…"],
    [5, 4500, "Reconnecting…"],
    [6, 5000, "Your computer isn’t answering. It may be asleep, logged out, or offline. Still trying…"],
    [40, 5000, "Your computer isn’t answering. It may be asleep, logged out, or offline. Still trying…"],
  ];
  for (const [drops, delay, text] of cases) {
    assert.equal(L.reconnectDelay(drops), delay, `delay after ${drops}`);
    assert.equal(L.reconnectText(drops), text, `text after ${drops}`);
  }
});

test("every binary frame but a file chunk is acknowledged", () => {
  const cases = [
    [[1, 1, 0, 0, 0, 0, 0, 0, 0, 0], "video", true],
    [[2, 97, 98, 99, 100, 101, 102, 103, 104, 0], "file", false],
    [[0xff, 0xd8, 0xff, 0xe0], "jpeg", true],
    [[0], "jpeg", true],
    [[], "jpeg", true],
  ];
  for (const [bytes, kind, acked] of cases) {
    assert.equal(L.binaryKind(Uint8Array.from(bytes)), kind, JSON.stringify(bytes));
    assert.equal(L.needsAck(Uint8Array.from(bytes)), acked, JSON.stringify(bytes));
  }
});

test("a video packet gives its key flag, its 64-bit stamp and where the data starts", () => {
  const packet = Uint8Array.from([1, 0x03, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xaa, 0xbb]);
  assert.deepEqual(L.parseVideoPacket(packet), { key: true, timestamp: 0x010203040506, offset: 10 });
  // Bit 0 alone decides the key flag.
  assert.equal(L.parseVideoPacket(Uint8Array.from([1, 2, 0, 0, 0, 0, 0, 0, 0, 7])).key, false);
  assert.equal(L.parseVideoPacket(Uint8Array.from([1, 2, 0, 0, 0, 0, 0, 0, 0, 7])).timestamp, 7);
  // Too short for the header, or not a video packet: nothing.
  assert.equal(L.parseVideoPacket(Uint8Array.from([1, 1, 0, 0, 0, 0, 0, 0, 0])), null);
  assert.equal(L.parseVideoPacket(Uint8Array.from([0xff, 1, 0, 0, 0, 0, 0, 0, 0, 0])), null);
});

test("the decoder configuration comes from vcfg, with the avcC bytes decoded", () => {
  const config = L.decoderConfig({ t: "vcfg", codec: "avc1.64001f", w: 8, h: 8, desc: "AWQAH/8=" });
  assert.equal(config.codec, "avc1.64001f");
  assert.equal(config.optimizeForLatency, true);
  assert.deepEqual([...config.description], [1, 0x64, 0, 0x1f, 0xff]);
  assert.equal(L.decoderConfig(null), null);
  assert.equal(L.decoderConfig({ t: "vcfg", codec: 5, desc: "AA==" }), null);
  assert.equal(L.decoderConfig({ t: "vcfg", codec: "avc1.64001f" }), null);
});

test("a delta packet is skipped while a key frame is due or 31 packets wait", () => {
  assert.equal(L.mustSkipDelta(false, false, 30), false);
  assert.equal(L.mustSkipDelta(false, false, 31), true);
  assert.equal(L.mustSkipDelta(false, true, 0), true);
  assert.equal(L.mustSkipDelta(true, true, 31), false);
});

test("a decoded video packet is acknowledged once; a decoder that goes away releases the rest", () => {
  const acks = new L.DecodeAcks();
  assert.equal(acks.output(), 0, "a frame with nothing pending owes nothing");
  acks.decoding();
  acks.decoding();
  acks.decoding();
  assert.equal(acks.output(), 1);
  assert.equal(acks.drain(), 2);
  assert.equal(acks.output(), 0, "a late frame of a closed decoder was already counted");
  assert.equal(acks.drain(), 0);
});

test("key frames are asked for at most once per 800 ms", () => {
  const asker = new L.KeyAsker();
  const asked = [0, 100, 799, 800, 1000, 1599, 1600].map((t) => asker.ask(t));
  assert.deepEqual(asked, [true, false, false, true, false, false, true]);
});

test("five decoder errors within 10 s end the video; four, or five spread out, do not", () => {
  const run = (times) => {
    const window = new L.ErrorWindow();
    return times.map((t) => window.add(t));
  };
  assert.deepEqual(run([0, 1000, 2000, 3000]), [false, false, false, false]);
  assert.deepEqual(run([0, 1000, 2000, 3000, 9999]), [false, false, false, false, true]);
  assert.deepEqual(run([0, 1000, 2000, 3000, 10000]), [false, false, false, false, false]);
});

test("the fallback tells the desktop why, how the page was loaded, and the browser", () => {
  assert.deepEqual(L.videoOffMessage("no WebCodecs", "http:", false, "UA/1"),
    { t: "video", on: false, why: "no WebCodecs (http: insecure)", ua: "UA/1" });
  assert.deepEqual(L.videoOffMessage("decode errors: boom", "https:", true, "UA/2").why,
    "decode errors: boom (https: secure)");
  assert.equal(L.noFrameReason(undefined, undefined), "no frame in 5s, cfg=none dec=none");
  assert.equal(L.noFrameReason("avc1.64001f", "configured"), "no frame in 5s, cfg=avc1.64001f dec=configured");
});

test("statistics count drawn frames, decode times, queue, stalls and hidden ticks, then reset", () => {
  const stats = new L.VideoStats();
  stats.started(1, 1000, 2);
  stats.started(2, 1010, 5);
  stats.started(3, 1020, 1); // never drawn
  stats.drawn(1, 1012.4);
  stats.drawn(2, 1040);
  stats.drawn(99, 1050); // not started here: not counted
  stats.tick(3, false);
  stats.tick(17.6, true);
  stats.tick(0, true);
  assert.deepEqual(stats.report(L.statsSize(1280, 800, 390.4, 243.8)), {
    t: "vstats", frames: 2, decodeAvg: 21, decodeMax: 30, queueMax: 5, stallMax: 18, hidden: 2,
    size: "1280x800 in 390x244",
  });
  assert.deepEqual(stats.report("0x0 in 0x0"), {
    t: "vstats", frames: 0, decodeAvg: 0, decodeMax: 0, queueMax: 0, stallMax: 0, hidden: 0,
    size: "0x0 in 0x0",
  });
  // Start times are dropped once more than 120 wait.
  for (let i = 0; i < 121; i++) stats.started(1000 + i, 0, 0);
  stats.drawn(5000, 1);
  assert.equal(stats.starts.size, 0);
});

test("the picture is contained and centred, and zooms to the width while typing", () => {
  // A wide picture on a phone stage: width-bound, centred vertically.
  assert.deepEqual(L.fitPicture({ stageW: 390, stageH: 700, picW: 1280, picH: 800 }),
    { left: 0, top: 228.125, width: 390, height: 243.75, zoomed: false });
  // A tall picture: height-bound, centred horizontally.
  assert.deepEqual(L.fitPicture({ stageW: 400, stageH: 300, picW: 300, picH: 600 }),
    { left: 125, top: 0, width: 150, height: 300, zoomed: false });
  // Typing with a tall picture: zoom, but at most twice; without a focused
  // line the bottom stays in view.
  const zoomed = L.fitPicture({ stageW: 400, stageH: 300, picW: 300, picH: 600, typingZoom: true, line: 1 });
  assert.deepEqual(zoomed, { left: 50, top: -300, width: 300, height: 600, zoomed: true });
  // The focused line a quarter down is brought to the middle.
  const atLine = L.fitPicture({ stageW: 400, stageH: 300, picW: 300, picH: 600, typingZoom: true, line: 0.25 });
  assert.equal(atLine.top, 0);
  const midLine = L.fitPicture({ stageW: 400, stageH: 300, picW: 300, picH: 600, typingZoom: true, line: 0.5 });
  assert.equal(midLine.top, -150);
  // Filling the width is barely bigger: no zoom.
  assert.equal(L.fitPicture({ stageW: 400, stageH: 300, picW: 400, picH: 330, typingZoom: true }).zoomed, false);
  assert.equal(L.fitPicture({ stageW: 400, stageH: 300, picW: 0, picH: 0 }), null);
  assert.equal(L.focusLine({ x: 0, y: 0.1, w: 1, h: 0.8 }, { text: true, fy: 0.5 }), 0.5);
  assert.equal(L.focusLine({ x: 0, y: 0.1, w: 1, h: 0.8 }, { text: false, fy: 0.5 }), 1);
  assert.equal(L.focusLine({ x: 0, y: 0.1, w: 1, h: 0.8 }, null), 1);
});

test("points map to fractions of the content inside the inset; outside is nothing unless clamped", () => {
  const box = { left: 10, top: 20, width: 200, height: 100 };
  const stage = { left: 0, top: 0, width: 400, height: 400 };
  const rect = L.contentRect(box, { x: 0.1, y: 0, w: 0.8, h: 1 }, stage);
  assert.deepEqual(rect, { left: 30, top: 20, width: 160, height: 100 });
  const cases = [
    [30, 20, false, { x: 0, y: 0 }],
    [110, 70, false, { x: 0.5, y: 0.5 }],
    [190, 120, false, { x: 1, y: 1 }],
    [29, 70, false, null],
    [191, 70, false, null],
    [29, 70, true, { x: 0, y: 0.5 }],
    [500, -40, true, { x: 1, y: 0 }],
  ];
  for (const [x, y, clamp, expected] of cases) {
    assert.deepEqual(L.mapPoint(x, y, rect, clamp), expected, `${x},${y} clamp=${clamp}`);
  }
  // An element without a size yet: the whole stage stands in.
  assert.deepEqual(L.contentRect({ left: 0, top: 0, width: 1, height: 0 }, { x: 0, y: 0, w: 1, h: 1 }, stage),
    { left: 0, top: 0, width: 400, height: 400 });
  assert.deepEqual(L.insetFrom({ t: "inset", x: 0.1, h: 0.5 }), { x: 0.1, y: 0, w: 1, h: 0.5 });
});

test("layout mode: the query wins, then the remembered mode for the shape, then the device", () => {
  const iphone = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) Mobile/15E148 Safari/604.1";
  const android = "Mozilla/5.0 (Linux; Android 14; Pixel 8) Chrome/124.0 Mobile Safari/537.36";
  const tablet = "Mozilla/5.0 (Linux; Android 14; Tab) Chrome/124.0 Safari/537.36";
  const desktop = "Mozilla/5.0 (X11; Linux x86_64) Chrome/124.0 Safari/537.36";
  const phoneEnv = { width: 390, height: 844, userAgent: iphone, coarse: true, screenShort: 390, layoutFor: {} };
  const deskEnv = { width: 1280, height: 800, userAgent: desktop, fine: true, screenShort: 800, layoutFor: {} };
  const cases = [
    [{ ...phoneEnv, viewParam: "computer" }, "computer"],
    [{ ...deskEnv, viewParam: "phone" }, "phone"],
    [{ ...deskEnv, viewParam: "tablet" }, "computer"],
    [phoneEnv, "phone"],
    [deskEnv, "computer"],
    [{ ...deskEnv, layoutFor: { wide: "phone" } }, "phone"],
    [{ ...phoneEnv, layoutFor: { narrow: "computer" } }, "computer"],
    [{ ...phoneEnv, layoutFor: { wide: "computer" } }, "phone"],
    // An iPhone on its side is still narrow (less than 480 high).
    [{ ...phoneEnv, width: 844, height: 390 }, "phone"],
    [{ ...phoneEnv, userAgent: android, coarse: false }, "phone"],
    // A narrow desktop window: the last choice, else the pointer and screen.
    [{ ...deskEnv, width: 800 }, "computer"],
    [{ ...deskEnv, width: 800, layout: "phone" }, "phone"],
    [{ ...deskEnv, width: 800, fine: false }, "phone"],
    [{ width: 800, height: 1280, userAgent: tablet, coarse: true, screenShort: 800, layoutFor: {} }, "phone"],
    [{ width: 800, height: 1280, userAgent: tablet, coarse: true, fine: true, screenShort: 800, layoutFor: {} }, "computer"],
  ];
  cases.forEach(([env, mode], i) => assert.equal(L.layoutMode(env), mode, `case ${i}`));
  assert.equal(L.shapeOf(900, 480), "wide");
  assert.equal(L.shapeOf(899, 1000), "narrow");
  assert.equal(L.shapeOf(1200, 479), "narrow");
});

test("stored settings are completed with defaults and older top-level values", () => {
  assert.deepEqual(L.parsePrefs(null, false), {
    layout: undefined,
    phone: { fit: true, desk: false, pad: false, mouse: false },
    computer: { desk: true, sharp: true, ctrlCmd: true },
    layoutFor: {},
  });
  assert.equal(L.parsePrefs("{broken", true).computer.ctrlCmd, false);
  const old = L.parsePrefs(JSON.stringify({ fit: false, desk: true, pad: true, layout: "computer" }), false);
  assert.deepEqual(old.phone, { fit: false, desk: true, pad: true, mouse: false });
  assert.equal(old.layout, "computer");
  const current = L.parsePrefs(JSON.stringify({
    fit: false, phone: { mouse: true }, computer: { sharp: false, ctrlCmd: false },
    layoutFor: { wide: "phone", narrow: "tv" },
  }), false);
  assert.deepEqual(current.phone, { fit: true, desk: false, pad: false, mouse: true });
  assert.deepEqual(current.computer, { desk: true, sharp: false, ctrlCmd: false });
  assert.deepEqual(current.layoutFor, { wide: "phone" });
});

test("prefs report the current layout's settings and the picture's longer side in device pixels", () => {
  const prefs = L.loadPrefs({ phone: { fit: true, desk: true }, computer: { desk: false, sharp: true } }, false);
  assert.deepEqual(L.prefsMessage("phone", prefs, 390.2, 3), { t: "prefs", fit: true, desk: true, sharp: false, view: 1171 });
  assert.deepEqual(L.prefsMessage("computer", prefs, 1280, 1), { t: "prefs", fit: false, desk: false, sharp: true, view: 1280 });
  // `t` first: the desktop recognises some messages by how their text begins.
  assert.equal(JSON.stringify(L.prefsMessage("phone", prefs, 1, 1)).slice(0, 13), '{"t":"prefs",');
});

test("a hello from another build reloads once per build", () => {
  assert.equal(L.reloadForBuild(L.PAGE_BUILD, null), false);
  assert.equal(L.reloadForBuild("https", null), true);
  assert.equal(L.reloadForBuild("https", "https"), false);
  assert.equal(L.reloadForBuild("1800000000", "https"), true);
  assert.equal(L.reloadForBuild(undefined, null), false);
});

test("bye: paused waits, disconnected keeps the key, anything else forgets it", () => {
  assert.deepEqual(L.byeOutcome("paused"),
    { kind: "paused", forget: false, text: "Sharing was stopped on the computer. This page reconnects when it’s back." });
  assert.deepEqual(L.byeOutcome("disconnected"),
    { kind: "closed", forget: false, text: "Disconnected from the computer. Reload to connect again." });
  for (const why of [undefined, "", "other"]) {
    assert.deepEqual(L.byeOutcome(why),
      { kind: "closed", forget: true, text: "This device was removed from the computer. Reload to pair again." });
  }
});

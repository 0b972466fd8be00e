"use strict";
// The web client page in the browser tests: opening it with a record of its
// socket traffic, reading its picture back, and pairing a guest device.

const http = require("node:http");
const { until } = require("./desktop");

// What the page's sockets carried, in order: every text the page sent
// (parsed), and every message it received as { text } or { bytes }; `seq`
// orders both lists together. `urls` are the sockets' addresses.
function trafficLog() {
  const log = { sockets: 0, urls: [], sent: [], received: [], count: 0 };
  log.sentOfType = (type) => log.sent.filter((m) => m.t === type);
  log.binaryReceived = () => log.received.filter((m) => m.bytes);
  return log;
}

// Numbers an entry in the order of both lists; not enumerable, so that
// tests comparing entries whole do not see it.
function stamped(log, entry) {
  Object.defineProperty(entry, "seq", { value: ++log.count });
  return entry;
}

function recordSent(log, socket, payload) {
  const text = typeof payload === "string" ? payload : null;
  if (text === null) {
    log.sent.push(stamped(log, { t: "(binary)", socket, size: payload.length }));
    return;
  }
  try {
    log.sent.push(stamped(log, { ...JSON.parse(text), socket, raw: text }));
  } catch (e) {
    log.sent.push(stamped(log, { t: "(unparsable)", socket, raw: text }));
  }
}

function recordReceived(log, socket, payload) {
  if (typeof payload === "string") {
    let message = null;
    try { message = JSON.parse(payload); } catch (e) { message = null; }
    log.received.push(stamped(log, { socket, text: payload, message }));
  } else {
    log.received.push(stamped(log, { socket, bytes: Buffer.from(payload) }));
  }
}

function held(types, payload) {
  if (types.length === 0 || typeof payload !== "string") return false;
  try {
    return types.includes(JSON.parse(payload).t);
  } catch (e) {
    return false;
  }
}

// Opens the page of `link` in a new tab of `context`. With `relay` the
// page's socket runs through the test, which then can also hand the page
// messages of its own (`inject`); otherwise the test only listens.
// With `clock` the page's timers run on Playwright's clock, installed
// before the page loads. `hold` lists message types the relay logs but does
// not pass on, either way, so that a test alone plays the computer's part
// for them.
async function openClient(context, link, { relay = false, clock = false, hold = [] } = {}) {
  const page = await context.newPage();
  if (clock) await page.clock.install();
  // Leaving a connected computer-layout page asks first; the tests mean to leave.
  page.on("dialog", (dialog) => dialog.accept());
  const log = trafficLog();
  let current = null;
  let currentServer = null;
  if (relay) {
    await page.routeWebSocket(/\/ws\?k=/, (ws) => {
      const socket = ++log.sockets;
      log.urls.push(ws.url());
      const server = ws.connectToServer();
      current = ws;
      currentServer = server;
      ws.onMessage((message) => {
        recordSent(log, socket, message);
        if (!held(hold, message)) server.send(message);
      });
      server.onMessage((message) => {
        recordReceived(log, socket, message);
        if (!held(hold, message)) ws.send(message);
      });
    });
  } else {
    page.on("websocket", (ws) => {
      if (!/\/ws\?k=/.test(ws.url())) return;
      const socket = ++log.sockets;
      log.urls.push(ws.url());
      ws.on("framesent", (f) => recordSent(log, socket, f.payload));
      ws.on("framereceived", (f) => recordReceived(log, socket, f.payload));
    });
  }
  const response = await page.goto(link);
  // Greeted, and the desktop told which pictures to send: from here on every
  // change on the screen reaches this page.
  await until("the page's socket to open", 20000, () =>
    log.received.some((m) => m.message && m.message.t === "hello") && log.sentOfType("video").length > 0);
  return {
    page,
    log,
    response,  // the answer the page loaded from, after any redirects
    // A message to the page as if the desktop had sent it (relay only).
    inject(message) {
      if (!current) throw new Error("no relayed socket yet");
      current.send(typeof message === "string" || Buffer.isBuffer(message) ? message : JSON.stringify(message));
    },
    // Drops the page's socket as a network would (relay only); the page
    // reconnects on its own.
    dropSocket() {
      if (!current) throw new Error("no relayed socket yet");
      current.close();
      currentServer.close();
    },
  };
}

// Whether the picture shows an area of width × height: H.264 pictures have
// even sides, so an area of odd size arrives one pixel larger.
function showsSize(picture, width, height) {
  return Math.abs(picture.width - width) <= 1 && Math.abs(picture.height - height) <= 1;
}

// Which element shows the picture ("video", "jpeg" or null), its size in
// pixels, and the colour at a point given in fractions of it.
function readPicture(page, fx = 0.5, fy = 0.5) {
  return page.evaluate(([fx, fy]) => {
    const canvas = document.getElementById("vframe");
    const image = document.getElementById("frame");
    const wait = document.getElementById("wait");
    let shown = null;
    if (canvas.classList.contains("shown")) shown = canvas;
    else if (image.classList.contains("shown") && image.complete && image.naturalWidth > 0) shown = image;
    if (!shown) return { kind: null, waiting: !wait.hidden };
    const width = shown === canvas ? canvas.width : image.naturalWidth;
    const height = shown === canvas ? canvas.height : image.naturalHeight;
    const probe = document.createElement("canvas");
    probe.width = width;
    probe.height = height;
    const ctx = probe.getContext("2d");
    ctx.drawImage(shown, 0, 0);
    const px = ctx.getImageData(Math.floor(fx * (width - 1)), Math.floor(fy * (height - 1)), 1, 1).data;
    return {
      kind: shown === canvas ? "video" : "jpeg", width, height,
      colour: [px[0], px[1], px[2]], waiting: !wait.hidden,
    };
  }, [fx, fy]);
}

function hexColour(hex) {
  const n = parseInt(hex.replace("#", ""), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// Lossy coding moves colours a little; a different colour is far away.
function near(colour, expected, tolerance = 28) {
  return Boolean(colour) && colour.every((c, i) => Math.abs(c - expected[i]) <= tolerance);
}

// Waits until the page shows a picture of `kind` whose centre has the colour.
async function expectPicture(page, kind, hex, timeout = 20000) {
  const want = hexColour(hex);
  let last = null;
  try {
    return await until(`a ${kind} picture of ${hex}`, timeout, async () => {
      last = await readPicture(page);
      return last.kind === kind && !last.waiting && near(last.colour, want) ? last : null;
    }, 100);
  } catch (error) {
    error.message += `; last saw ${JSON.stringify(last)}`;
    throw error;
  }
}

function request(method, url, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers: body ? { "Content-Type": "application/json" } : {} },
      (response) => {
        let text = "";
        response.on("data", (chunk) => { text += chunk; });
        response.on("end", () => resolve({ status: response.statusCode, text }));
      });
    req.on("error", reject);
    req.setTimeout(30000, () => req.destroy(new Error("request timed out")));
    req.end(body);
  });
}

// A guest device paired the way the pair page does it, admitted by the
// owner's socket. Returns its token and registry id.
async function pairGuest(kestrova, owner, name) {
  const pair = await owner.waitFor("pair");
  const asked = await request("POST", kestrova.baseURL + "/pair", JSON.stringify({ code: pair.code, name }));
  if (asked.status !== 200) throw new Error(`pair answered ${asked.status}: ${asked.text}`);
  const { id } = JSON.parse(asked.text);
  const pending = request("GET", `${kestrova.baseURL}/pair/wait?id=${encodeURIComponent(id)}`);
  const ask = await owner.waitFor("pairreq", (m) => m.id === id);
  await owner.send({ t: "pairdecide", id: ask.id, allow: true, owner: false });
  const answer = JSON.parse((await pending).text);
  if (answer.status !== "allowed") throw new Error("the guest was not let in: " + JSON.stringify(answer));
  const devices = await owner.waitFor("devices", (m) => m.list.some((d) => d.name === name));
  return { token: answer.token, id: devices.list.find((d) => d.name === name).id };
}

module.exports = { openClient, readPicture, showsSize, expectPicture, hexColour, near, pairGuest, request, until };

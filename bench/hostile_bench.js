"use strict";
// What hostile peers on the home network cost the running program: each
// attack against the real program over loopback (127.0.0.2… stand for other
// peers), with the program's own resident memory, CPU time and log bytes
// before and after. Run by hand; it prints figures and never fails on them.
//
//   unshare -n bash -c 'ip link set lo up; node bench/hostile_bench.js'
//
// Env: KESTROVA_BIN (default build/release/kestrova). Needs
// scripts/install-e2e.sh (Xvfb, openbox) and the program's ports free.

const fs = require("node:fs");
const net = require("node:net");
const path = require("node:path");

const ROOT = path.join(__dirname, "..");
process.env.KESTROVA_BIN = process.env.KESTROVA_BIN || path.join(ROOT, "build/release/kestrova");
const { startKestrova } = require(path.join(ROOT, "tests/e2e/support/kestrova"));

const PORT = 9248;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const mb = (bytes) => Math.round(bytes / 1e5) / 10;

function rssBytes(pid) {
  const line = fs.readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Number(line.split(/\s+/)[1]) * 1024;
}

// utime + stime in seconds.
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

function connect(from) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port: PORT, localAddress: from });
    socket.setNoDelay(true);
    socket.once("connect", () => resolve(socket));
    socket.once("error", reject);
  });
}

function maskedFrame(opcode, payload) {
  const body = Buffer.from(payload);
  const n = body.length;
  const head = n < 126 ? Buffer.from([0x80 | opcode, 0x80 | n])
    : n < 65536 ? Buffer.from([0x80 | opcode, 0x80 | 126, n >> 8, n & 255])
    : Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | 127]), (() => {
      const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return b;
    })()]);
  return Buffer.concat([head, Buffer.from([0, 0, 0, 0]), body]);  // a zero mask
}

async function upgrade(from, key) {
  const socket = await connect(from);
  socket.write(`GET /ws?k=${key} HTTP/1.1\r\nHost: 127.0.0.1:${PORT}\r\nUpgrade: websocket\r\n` +
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  return socket;
}

async function idleConnections(k) {
  const pid = k.pid();
  const before = rssBytes(pid);
  const sockets = [];
  let closed = 0;
  for (let i = 0; i < 1100; i++) {
    try {
      const s = await connect("127.0.0.2");
      s.on("close", () => { closed += 1; });
      s.on("error", () => {});
      sockets.push(s);
    } catch { break; }
  }
  await sleep(2000);
  const grown = rssBytes(pid) - before;
  // Is the owner still answered from another address?
  const owner = await connect("127.0.0.3");
  const answered = await new Promise((resolve) => {
    let text = "";
    owner.on("data", (d) => { text += d; });
    owner.on("close", () => resolve(text.includes("\r\n\r\nok")));
    owner.on("error", () => resolve(false));
    owner.write(`GET /health?k=${k.ownerToken} HTTP/1.1\r\nHost: x\r\n\r\n`);
    setTimeout(() => resolve(false), 5000);
  });
  const open = sockets.length - closed;
  for (const s of sockets) s.destroy();
  return { connections: sockets.length, keptOpen: open, rssGrowthMB: mb(grown),
    perKeptConnectionKB: open ? Math.round(grown / open / 1024) : null, ownerAnswered: answered };
}

async function slowHead(k) {
  const pid = k.pid();
  const socket = await connect("127.0.0.2");
  socket.on("error", () => {});
  const head = "GET / HTTP/1.1\r\nX-Pad: " + "a".repeat(60000);
  const cpu0 = cpuSeconds(pid);
  let sent = 0;
  for (const byte of head) {
    if (socket.destroyed) break;
    socket.write(byte);
    sent += 1;
    if (sent % 64 === 0) await sleep(0);  // let each byte be its own segment mostly
  }
  await sleep(500);
  const cpu = cpuSeconds(pid) - cpu0;
  socket.destroy();
  return { bytes: sent, programCpuS: Math.round(cpu * 1000) / 1000, cpuPerByteUs: Math.round(cpu / sent * 1e7) / 10 };
}

async function unreadPongs(k) {
  const pid = k.pid();
  const before = rssBytes(pid);
  const socket = await upgrade("127.0.0.2", k.ownerToken);
  socket.pause();  // never read
  let closed = false;
  socket.on("close", () => { closed = true; });
  socket.on("error", () => {});
  const ping = maskedFrame(9, Buffer.alloc(1000000, 112));
  let sent = 0;
  let peak = 0;
  while (!closed && sent < 300e6) {
    if (!socket.write(ping)) await new Promise((resolve) => { socket.once("drain", resolve); setTimeout(resolve, 3000); });
    sent += ping.length;
    peak = Math.max(peak, rssBytes(pid) - before);
    if (socket.writableLength > 64e6) break;  // the program stopped reading
  }
  await sleep(500);
  socket.destroy();
  return { pingBytesSent: sent, closedByProgram: closed, peakRssGrowthMB: mb(peak) };
}

async function statsInALoop(k) {
  const socket = await upgrade("127.0.0.2", k.ownerToken);
  socket.on("error", () => {});
  const before = k.output().length;
  const stats = maskedFrame(1, JSON.stringify({ t: "vstats", queueMax: 1, decodeMax: 2, pad: "x".repeat(400) }));
  let sent = 0;
  while (sent < 40e6 && !socket.destroyed) {
    if (!socket.write(stats)) await new Promise((resolve) => socket.once("drain", resolve));
    sent += stats.length;
  }
  await sleep(1000);
  socket.destroy();
  return { statsBytesSent: sent, logGrowthBytes: k.output().length - before };
}

async function main() {
  const results = {};
  for (const [name, attack] of [["idle", idleConnections], ["slowHead", slowHead],
    ["unreadPongs", unreadPongs], ["statsLoop", statsInALoop]]) {
    const k = await startKestrova();
    try {
      await sleep(2000);
      results[name] = await attack(k);
    } finally {
      await k.stop();
    }
    console.log(JSON.stringify({ attack: name, ...results[name] }));
  }
}

main().catch((error) => { console.error(error); process.exit(1); });

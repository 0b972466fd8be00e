"use strict";
// A private X desktop for the browser tests: Xvfb (it picks a free display
// number itself), openbox, and X clients the tests start on it: coloured
// xterms whose background can be changed while they run, and xev windows
// that report the events they receive.

const { spawn, execFile } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const STOP_MS = 5000;

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once("exit", () => resolve()));
}

async function stopChild(child) {
  const done = exited(child);
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  const late = setTimeout(() => child.kill("SIGKILL"), STOP_MS);
  await done;
  clearTimeout(late);
}

async function until(what, deadlineMs, probe, interval = 100) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

function run(file, args, env) {
  return new Promise((resolve) => {
    execFile(file, args, { env, timeout: 10000 }, (error, stdout, stderr) =>
      resolve({ ok: !error, stdout: String(stdout), stderr: String(stderr) }));
  });
}

// Starts Xvfb at the given size with openbox managing its windows.
async function startDesktop({ width = 1280, height = 800 } = {}) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-desktop-"));
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  let text = "";
  const number = await new Promise((resolve, reject) => {
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    xvfb.once("exit", () => reject(new Error("Xvfb could not start")));
    xvfb.once("error", reject);
  });
  const display = ":" + number;
  const env = { ...process.env, DISPLAY: display, HOME: work };
  const children = [];
  const spawnClient = (file, args, options = {}) => {
    const child = spawn(file, args,
      { env, stdio: ["ignore", options.stdout || "ignore", options.stderr || "ignore"] });
    children.push(child);
    return child;
  };

  // openbox owns the window manager selection once it answers for the root.
  // Now and then it exits at once with status 1 and says nothing (seen on a
  // loaded machine); it is then started again, at most three times.
  const openboxLog = path.join(work, "openbox.log");
  let openbox;
  let last;
  const said = [];
  for (let attempt = 1; ; ++attempt) {
    const openboxErr = fs.openSync(openboxLog, "w");
    openbox = spawnClient("openbox", ["--sm-disable"], { stderr: openboxErr });
    fs.closeSync(openboxErr);
    const up = await until("openbox", 30000, async () => {
      if (openbox.exitCode !== null || openbox.signalCode !== null) return "exited";
      last = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], env);
      return last.ok && /window id/.test(last.stdout) ? "up" : null;
    }).catch(() => "timeout");
    if (up === "up") break;
    said.push(`attempt ${attempt}: openbox ${up === "exited"
      ? `exited (${openbox.exitCode ?? openbox.signalCode})` : "still running"}, it said ` +
      JSON.stringify(fs.readFileSync(openboxLog, "utf8").slice(-2000)) +
      `; xprop said ${JSON.stringify(last)}`);
    if (up === "exited" && attempt < 3) continue;
    // Children left running would keep the test process alive until its
    // timeout instead of failing now.
    for (const child of children) await stopChild(child);
    await stopChild(xvfb);
    fs.rmSync(work, { recursive: true, force: true });
    throw new Error(`openbox did not start on ${display}: ${said.join("; ")}`);
  }

  // The geometry of a top-level window by its title, in root coordinates.
  async function windowGeometry(title) {
    const r = await run("xwininfo", ["-name", title], env);
    if (!r.ok) return null;
    const num = (label) => Number((new RegExp(label + ":\\s+(-?\\d+)")).exec(r.stdout)?.[1]);
    const g = { x: num("Absolute upper-left X"), y: num("Absolute upper-left Y"),
      width: num("Width"), height: num("Height"), mapped: /IsViewable/.test(r.stdout) };
    return Number.isFinite(g.width) ? g : null;
  }

  async function mapped(title) {
    return until(`window "${title}" on the screen`, 15000, async () => {
      const g = await windowGeometry(title);
      return g && g.mapped ? g : null;
    });
  }

  let fifoCount = 0;

  return {
    display,
    width,
    height,
    env,
    windowGeometry,
    mapped,
    // Any other X client, stopped with the desktop.
    client: (file, args) => spawnClient(file, args),

    // An xterm of one colour. `setBackground` recolours it while it runs;
    // `typed()` is every byte typed into it (the terminal is raw, without
    // echo, so each key arrives as it is pressed).
    // `args` adds xterm options (such as -xrm resources).
    async xterm({ title, background, geometry = "80x24+80+60", font = "fixed", args = [] }) {
      const fifo = path.join(work, `colour-${++fifoCount}`);
      const capture = path.join(work, `typed-${fifoCount}`);
      await run("mkfifo", [fifo], env);
      fs.writeFileSync(capture, "");
      // A background job of a script reads /dev/null, so the recolouring loop
      // goes to the background and cat keeps the terminal. cat appends, so
      // emptying the file starts it afresh.
      const script =
        `stty raw -echo -iexten; printf '\\033[?25l'; ` +
        `while true; do while read -r c; do printf '\\033]11;%s\\007' "$c"; done < '${fifo}'; done & ` +
        `exec cat >> '${capture}'`;
      const child = spawnClient("xterm", [...args, "-T", title, "-bg", background, "-fg", background,
        "-fn", font, "-geometry", geometry, "+sb", "-b", "0", "-bw", "0", "-e", "sh", "-c", script]);
      const g = await mapped(title);
      return {
        child,
        geometry: g,
        async setBackground(colour) {
          fs.writeFileSync(fifo, colour + "\n");
        },
        typed() {
          return fs.readFileSync(capture, "latin1");
        },
        clearTyped() {
          fs.writeFileSync(capture, "");
        },
        close: () => stopChild(child),
      };
    },

    // An xev window; `events()` parses what it printed so far.
    async xev({ title, geometry = "600x400+100+100" }) {
      const log = path.join(work, `xev-${++fifoCount}.log`);
      // Appending: after `clear` truncates the file, xev's next lines land at
      // its start instead of after a hole of zero bytes.
      const out = fs.openSync(log, "a");
      // Line-buffered: a file would otherwise hold xev's last events back.
      const child = spawnClient("stdbuf", ["-oL", "xev", "-name", title, "-geometry", geometry,
        "-event", "button", "-event", "mouse", "-event", "keyboard"], { stdout: out });
      fs.closeSync(out);
      const g = await mapped(title);
      return {
        child,
        geometry: g,
        events: () => parseXev(fs.readFileSync(log, "utf8")),
        clear: () => fs.truncateSync(log, 0),
        close: () => stopChild(child),
      };
    },

    async setRoot(colour) {
      await run("xsetroot", ["-solid", colour], env);
    },

    async stop() {
      for (const child of children.reverse()) await stopChild(child);
      await stopChild(xvfb);
      fs.rmSync(work, { recursive: true, force: true });
    },
    get openbox() { return openbox; },
  };
}

// xev's report, one object per event: type, position in the window, state
// mask and button or key name.
function parseXev(text) {
  const events = [];
  for (const block of text.split(/\n(?=\S)/)) {
    const head = /^(\w+) event, serial \d+, synthetic (\w+), window (0x[0-9a-f]+)/.exec(block);
    if (!head) continue;
    const event = { type: head[1], window: head[3] };
    const pos = /\((-?\d+),(-?\d+)\), root:\((-?\d+),(-?\d+)\)/.exec(block);
    if (pos) Object.assign(event, { x: +pos[1], y: +pos[2], rootX: +pos[3], rootY: +pos[4] });
    const state = /state (0x[0-9a-f]+)/.exec(block);
    if (state) event.state = parseInt(state[1], 16);
    const button = /button (\d+)/.exec(block);
    if (button) event.button = +button[1];
    const key = /keysym 0x[0-9a-f]+, (\w+)\)/.exec(block);
    if (key) event.key = key[1];
    const time = /time (\d+)/.exec(block);
    if (time) event.time = +time[1];
    events.push(event);
  }
  return events;
}

module.exports = { startDesktop, parseXev, until };

"use strict";
// The real program and a real Chromium for the browser tests: start, wait,
// read the owner link, and clean everything up afterwards.

const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const assert = require("node:assert/strict");
const { startDesktop, until } = require("./desktop");
const { startBus } = require("./bus");

let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (error) {
  throw new Error("playwright-core is missing: run scripts/install-e2e.sh");
}

const CHROMIUM = process.env.CHROMIUM_BIN || "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];
const IPHONE_UA =
  "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 " +
  "(KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1";
const OWNER_LINK_NAME = "Link from the Mac window";  // as the registry stores it
const START_MS = 60000;  // a sanitizer build on a busy machine starts slowly
const STOP_MS = 15000;


// A page, or the redirect of a plain address that has a secure link.
function answers(url) {
  return new Promise((resolve) => {
    const request = http.get(url, (response) => {
      response.resume();
      resolve(response.statusCode === 200 || response.statusCode === 302);
    });
    request.setTimeout(2000, () => request.destroy());
    request.on("error", () => resolve(false));
  });
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
}

async function terminate(child, ms) {
  const done = exited(child);
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), ms); });
  const result = await Promise.race([done, late]);
  clearTimeout(timer);
  if (result) return result;
  child.kill("SIGKILL");
  await done;
  return { code: null, signal: "SIGKILL", hung: true };
}

function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// A copy the program started of itself (a restart from the phone) is no
// child of ours: the lock file names it, and it is stopped by its pid.
async function terminatePid(pid, ms) {
  if (!isAlive(pid)) return;
  process.kill(pid, "SIGTERM");
  const giveUp = Date.now() + ms;
  while (isAlive(pid) && Date.now() < giveUp) await new Promise((r) => setTimeout(r, 100));
  if (isAlive(pid)) process.kill(pid, "SIGKILL");
}

// Seconds since 2001-01-01 UTC, the registry's way of dating records.
function registryDate(date) {
  return date.getTime() / 1000 - 978307200;
}

// The key of the owner's link: the token of the registry's owner-link
// record, or null while the registry is not written yet.
function ownerLinkToken(devicesPath) {
  let records;
  try {
    records = JSON.parse(fs.readFileSync(devicesPath, "utf8"));
  } catch {
    return null;
  }
  const link = Array.isArray(records) && records.find((r) => r.name === OWNER_LINK_NAME);
  return link && typeof link.token === "string" ? link.token : null;
}

// Starts the program with a support folder and home of its own, on the
// given desktop, else on $DISPLAY, else on a desktop of its own. `devices`,
// when given, is the registry it starts with (the records of devices.json).
// `kill` and `restart` keep the folder, so the owner link stays the same.
function xdotool(env, args) {
  try {
    return execFileSync("xdotool", args, { env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch (error) {
    return "";  // xdotool exits 1 when nothing matches
  }
}

// The program's visible windows called "Kestrova" that are window sized:
// its settings window (a tray icon's window has that name too).
function settingsWindows(env, pid) {
  const found = xdotool(env, ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Kestrova$"]);
  return found.split(/\s+/).filter((id) => {
    if (!id) return false;
    const width = /WIDTH=(\d+)/.exec(xdotool(env, ["getwindowgeometry", "--shell", id]))?.[1];
    return Number(width) >= 300;
  });
}

// The settings window opens at launch and is kept out of viewers' pictures;
// tests that read or click the screen close it first, as a user would (the
// program keeps running).
async function closeSettingsWindow(env, pid) {
  await until("the settings window", START_MS, () => settingsWindows(env, pid).length > 0);
  await until("the settings window to close", 20000, () => {
    const open = settingsWindows(env, pid);
    if (!open.length) return true;
    try {
      execFileSync("xdotool", ["windowactivate", "--sync", open[0]], { env, stdio: "ignore" });
      execFileSync("xdotool", ["key", "--clearmodifiers", "alt+F4"], { env, stdio: "ignore" });
    } catch (error) {
      // Closed meanwhile, or not active yet: looked at again.
    }
    return false;
  }, 1000);
}

// `keepWindow` leaves the settings window open after the start; `settings`
// is the text of the program's settings file before it starts, `files`
// more files (by path in its support folder) for it, such as relay.json or
// tls/home.json. `baseURL` is where it answers when 127.0.0.1 is not among
// its addresses (in a network namespace with a Tailscale address).
// `launcher` is a command that ends by running the program with the
// arguments it is given (such as a private mount namespace); its pid must
// become the program's.
async function startKestrova({
  desktop, devices, settings, files = {}, keepWindow = false, extraEnv = {}, launcher = [],
  baseURL = "http://127.0.0.1:9248",
} = {}) {
  const bin = process.env.KESTROVA_BIN;
  if (!bin) throw new Error("KESTROVA_BIN is not set");
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-e2e-"));
  const home = path.join(work, "home");
  fs.mkdirSync(home);
  const support = path.join(work, "data", "Velmorin");
  if (devices) files = { ...files, "devices.json": JSON.stringify(devices) };
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(support, name)), { recursive: true });
    fs.writeFileSync(path.join(support, name), text, { mode: 0o600 });
  }

  if (settings !== undefined) {
    const folder = path.join(home, ".config", "Velmorin");
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, "Kestrova.conf"), settings);
  }

  // A session bus of the program's own, as a desktop session has; without
  // one, D-Bus clients start a bus through dbus-launch on the display.
  let ownBus = null;
  if (!extraEnv.DBUS_SESSION_BUS_ADDRESS) {
    ownBus = await startBus();
    extraEnv = { ...extraEnv, DBUS_SESSION_BUS_ADDRESS: ownBus.address };
  }

  let ownDesktop = null;
  let display = desktop ? desktop.display : process.env.DISPLAY;
  if (!display) {
    ownDesktop = await startDesktop();
    display = ownDesktop.display;
  }

  const env = {
    ...process.env,
    DISPLAY: display,
    XDG_DATA_HOME: path.join(work, "data"),
    HOME: home,
    ASAN_OPTIONS: "detect_leaks=0",
    ...extraEnv,
  };
  let child = null;
  let stdout = "";
  let stderr = "";
  const output = () => `--- kestrova stdout ---\n${stdout}\n--- kestrova stderr ---\n${stderr}`;

  async function launch() {
    stdout = "";
    stderr = "";
    const command = [...launcher, bin, "--verbose"];
    child = spawn(command[0], command.slice(1), { env, stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.on("data", (chunk) => { stdout += chunk; });
    child.stderr.on("data", (chunk) => { stderr += chunk; });
    // The owner link is printed only on a terminal; its key is the token of
    // the owner-link record in the registry, and 127.0.0.1 answers unless
    // the program listens on a Tailscale address.
    const devicesPath = path.join(env.XDG_DATA_HOME, "Velmorin", "devices.json");
    const ownerToken = await until("the owner link in devices.json", START_MS, () => {
      if (child.exitCode !== null || child.signalCode !== null) {
        throw new Error("kestrova exited early\n" + output());
      }
      return ownerLinkToken(devicesPath);
    });
    await until(`${baseURL} to answer`, START_MS, () => answers(baseURL + "/"));
    if (!keepWindow) await closeSettingsWindow(env, child.pid);
    return { baseURL, ownerToken };
  }

  // A program that never answers has its main thread's stack printed into
  // the test's output (the sanitizer prints it on SIGSEGV) before the test
  // fails, so the log says where it hung.
  async function launchWatched() {
    try {
      return await launch();
    } catch (error) {
      if (!/to answer/.test(String(error.message))) throw error;
      const stuck = child;
      if (stuck.exitCode === null && stuck.signalCode === null) {
        stuck.kill("SIGSEGV");
        await Promise.race([exited(stuck), new Promise((r) => setTimeout(r, 5000))]);
      }
      error.message += "\n" + output();
      throw error;
    }
  }

  // The pid of the running copy, from the single-instance lock file.
  const lockFile = path.join(env.XDG_DATA_HOME, "Velmorin", "lock");
  const lockPid = () => {
    try {
      return Number(fs.readFileSync(lockFile, "utf8").trim()) || null;
    } catch {
      return null;
    }
  };

  const cleanup = async () => {
    const result = child ? await terminate(child, STOP_MS) : null;
    const relaunched = lockPid();
    if (relaunched && child && relaunched !== child.pid) await terminatePid(relaunched, STOP_MS);
    if (ownDesktop) await ownDesktop.stop();
    if (ownBus) await ownBus.stop();
    fs.rmSync(work, { recursive: true, force: true });
    return result;
  };

  try {
    const { baseURL, ownerToken } = await launchWatched();
    return {
      baseURL,
      ownerToken,
      ownerLink: `${baseURL}/?k=${ownerToken}`,
      display,
      env,
      supportFolder: support,
      pid: () => child.pid,
      lockPid,
      windows: () => settingsWindows(env, child.pid),
      output,
      // Ends the program at once, as a crash would.
      async kill() {
        child.kill("SIGKILL");
        await exited(child);
      },
      // Stops it on SIGTERM and keeps its folder, so that files can be
      // changed before `restart`; says how it ended.
      async halt() {
        const result = await terminate(child, STOP_MS);
        return { ...result, output: output() };
      },
      // Starts it again on the same folder; the owner link must not change.
      async restart() {
        const again = await launch();
        if (again.baseURL !== baseURL || again.ownerToken !== ownerToken) {
          throw new Error("the owner link changed across a restart\n" + output());
        }
      },
      // Stops the program and says how it ended.
      async stop() {
        // Written at start unless the program runs from a build folder.
        const autostart = fs.existsSync(
          path.join(home, ".config", "autostart", "com.orrindale.velmorin.desktop"));
        const result = await cleanup();
        return { ...result, autostart, output: output() };
      },
    };
  } catch (error) {
    await cleanup();
    if (!String(error.message).includes("--- kestrova")) error.message += "\n" + output();
    throw error;
  }
}

// `extraArgs` adds Chromium switches, such as host resolver rules.
function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}

// An iPhone in Safari. The install hint is marked as dismissed, so that its
// bar does not shrink the picture; `installHint` leaves it to show.
async function phoneContext(browser, { installHint = false } = {}) {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    screen: { width: 390, height: 844 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
    userAgent: IPHONE_UA,
  });
  if (!installHint) {
    await context.addInitScript(() => {
      try { localStorage.setItem("velmorin-install-hide", "1"); } catch (e) { /* not kept */ }
    });
  }
  return context;
}

function desktopContext(browser) {
  return browser.newContext({ viewport: { width: 1280, height: 800 } });
}

// The owner's own WebSocket, opened from a page of the owner link so that it
// has the program's origin; every text message is kept in order.
async function connectOwner(context, kestrova) {
  const page = await context.newPage();
  await page.goto(kestrova.ownerLink);
  await page.evaluate((token) => new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://${location.host}/ws?k=${encodeURIComponent(token)}`);
    window.ownerSocket = { ws, messages: [], closed: false };
    ws.onmessage = (event) => {
      if (typeof event.data === "string") window.ownerSocket.messages.push(JSON.parse(event.data));
    };
    ws.onopen = () => resolve();
    ws.onerror = () => reject(new Error("owner socket failed"));
    ws.onclose = () => { window.ownerSocket.closed = true; };
  }), kestrova.ownerToken);

  const messages = () => page.evaluate(() => window.ownerSocket.messages);
  return {
    page,
    messages,
    // The newest message of a type that satisfies the test, polled until it arrives.
    async waitFor(type, test = () => true, timeout = 20000) {
      return until(`a "${type}" message for the owner`, timeout, async () => {
        const all = await messages();
        for (let i = all.length - 1; i >= 0; i--) {
          if (all[i].t === type && test(all[i])) return all[i];
        }
        return null;
      }, 50);
    },
    send(message) {
      return page.evaluate((text) => window.ownerSocket.ws.send(text), JSON.stringify(message));
    },
    close() {
      return page.evaluate(() => window.ownerSocket.ws.close());
    },
  };
}

// Polls a value from the page until it equals what is expected; the error
// says what was seen last.
async function expectValue(what, read, expected, timeout = 15000) {
  let last;
  try {
    await until(what, timeout, async () => {
      last = await read();
      return last === expected;
    }, 50);
  } catch (error) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, last saw ${JSON.stringify(last)}`);
  }
}

// Saves a picture of the page when KESTROVA_E2E_SHOTS names a folder.
async function snapshot(page, name) {
  const folder = process.env.KESTROVA_E2E_SHOTS;
  if (!folder) return;
  fs.mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: path.join(folder, name + ".png") });
}

// Stops the program and fails unless it ended by itself on SIGTERM: its event
// loop ended normally, where a sanitizer report or a hang would not.
async function stopCleanly(kestrova) {
  const ended = await kestrova.stop();
  assert.deepEqual({ code: ended.code, signal: ended.signal }, { code: 0, signal: null },
    "kestrova did not stop cleanly\n" + ended.output);
  assert.equal(ended.autostart, false, "a copy in a build folder wrote an autostart entry");
}

module.exports = {
  startKestrova, stopCleanly, registryDate, launchBrowser, phoneContext, desktopContext, connectOwner,
  until, expectValue, snapshot, answers, settingsWindows,
};

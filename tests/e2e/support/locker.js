"use strict";
// A real screen locker for the browser tests: Debian's xsecurelock on a test
// desktop, asking its password through the test authproto helper, which
// accepts only the password it is given here (no PAM, nothing under /etc).

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { until } = require("./desktop");

// xsecurelock runs only a helper named authproto_* given by an absolute path.
const AUTHPROTO = path.resolve(__dirname, "..", "..", "support", "authproto_kestrova_test");
const STOP_MS = 5000;

// Locks `desktop` and returns once xsecurelock holds the screen (it runs
// the command after "--" then).
async function startLocker(desktop, password) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-locker-"));
  const locked = path.join(work, "locked");
  const env = {
    ...desktop.env,
    KESTROVA_TEST_PASSWORD: password,
    XSECURELOCK_AUTHPROTO: AUTHPROTO,
    XSECURELOCK_SAVER: "saver_blank",
    XSECURELOCK_BLANK_TIMEOUT: "-1",
  };
  // It refuses to lock where it sees a Wayland session.
  delete env.WAYLAND_DISPLAY;
  const child = spawn("xsecurelock", ["--", "touch", locked], { env, stdio: ["ignore", "pipe", "pipe"] });
  let said = "";
  child.stdout.on("data", (chunk) => { said += chunk; });
  child.stderr.on("data", (chunk) => { said += chunk; });
  const running = () => child.exitCode === null && child.signalCode === null;
  const ended = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));

  async function stop() {
    if (running()) {
      child.kill("SIGTERM");
      const late = setTimeout(() => child.kill("SIGKILL"), STOP_MS);
      await ended;
      clearTimeout(late);
    }
    fs.rmSync(work, { recursive: true, force: true });
  }

  try {
    await until("xsecurelock to lock the screen", 15000, () => {
      if (!running()) throw new Error("xsecurelock exited: " + said);
      return fs.existsSync(locked);
    }, 50);
  } catch (error) {
    await stop();
    throw error;
  }
  return {
    child,
    running,
    ended,
    said: () => said,
    // Passwords it turned down so far.
    refused: () => (said.match(/auth child failed/g) || []).length,
    stop,
  };
}

module.exports = { startLocker };

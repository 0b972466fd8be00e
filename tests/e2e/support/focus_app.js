"use strict";
// The Qt test app of the browser tests (tests/support/qt_focus_app.cc, its
// path in KESTROVA_FOCUS_APP): a window with a line edit, a text area and a
// button that takes one command a line and answers each.

const { spawn } = require("node:child_process");
const { until } = require("./desktop");

// Starts it on the program's display and session bus and waits until it is
// shown; it ends with the test `t`. `command(line)` resolves with the answer
// matched by `answer` ("ok" or "failed" by default).
async function startFocusApp(kestrova, t) {
  const app = spawn(process.env.KESTROVA_FOCUS_APP, [], {
    env: { ...kestrova.env, QT_QPA_PLATFORM: "xcb" }, stdio: ["pipe", "pipe", "ignore"],
  });
  t.after(() => app.kill());
  let said = "";
  app.stdout.on("data", (chunk) => { said += chunk; });
  await until("the test app shown", 20000, () => said.includes("ready"));
  return {
    async command(line, answer = /^(ok|failed)$/gm) {
      const before = (said.match(answer) || []).length;
      app.stdin.write(line + "\n");
      await until(`"${line}" applied`, 10000, () => (said.match(answer) || []).length > before);
      return said.match(answer).at(-1);
    },
  };
}

module.exports = { startFocusApp };

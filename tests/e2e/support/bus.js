"use strict";
// A private D-Bus session bus for the whole-program tests, with stand-in
// services made by python-dbusmock and calls made with gdbus.

const { spawn, execFile } = require("node:child_process");
const { until } = require("./desktop");

// Debian's interpreter: the first python3 on PATH may lack the module.
const PYTHON = "/usr/bin/python3";

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once("exit", resolve));
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await exited(child);
  clearTimeout(timer);
}

// Starts a session bus of its own; `address` is what programs are given as
// DBUS_SESSION_BUS_ADDRESS.
async function startBus() {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"],
    { stdio: ["ignore", "pipe", "ignore"] });
  let printed = "";
  daemon.stdout.on("data", (chunk) => { printed += chunk; });
  const address = await until("the session bus address", 10000, () => {
    if (daemon.exitCode !== null) throw new Error("dbus-daemon exited");
    const line = printed.split("\n")[0];
    return printed.includes("\n") && line ? line.trim() : null;
  });
  const children = [daemon];
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };

  // Runs gdbus with `args`; resolves to its output, rejects on failure.
  function gdbus(args, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      execFile("gdbus", args, { env, timeout: timeoutMs, encoding: "utf8" }, (error, stdout, stderr) => {
        if (error) reject(new Error(`gdbus ${args.join(" ")}: ${stderr || error.message}`));
        else resolve(stdout);
      });
    });
  }

  function call(dest, objectPath, method, ...args) {
    return gdbus(["call", "--session", "--dest", dest, "--object-path", objectPath,
      "--method", method, ...args]);
  }

  // A dbusmock service: a template (`-t name`) or a bare object.
  async function mock(args, name, objectPath) {
    const child = spawn(PYTHON, ["-m", "dbusmock", "--session", ...args],
      { env, stdio: ["ignore", "ignore", "inherit"] });
    children.push(child);
    await until(`${name} on the bus`, 15000, async () => {
      if (child.exitCode !== null) throw new Error(`dbusmock for ${name} exited`);
      try {
        await call(name, objectPath, "org.freedesktop.DBus.Mock.GetCalls");
        return true;
      } catch (error) {
        return false;
      }
    }, 200);
    const mockCall = (method, ...rest) => call(name, objectPath, "org.freedesktop.DBus.Mock." + method, ...rest);
    return {
      child,
      call: (method, ...rest) => call(name, objectPath, method, ...rest),
      mockCall,
      // The calls made to the mock so far, as gdbus prints them.
      calls: () => mockCall("GetCalls"),
      stop: () => stop(child),
    };
  }

  return {
    address,
    env,
    gdbus,
    call,
    mock,
    async stop() {
      for (const child of children.reverse()) await stop(child);
    },
  };
}

// The (id, properties) of every item of a com.canonical.dbusmenu layout as
// gdbus prints it, in order, the submenus' items after their parent.
function menuItems(layout) {
  const items = [];
  const pattern = /\((\d+), \{([^{}]*)\}/g;
  let match;
  while ((match = pattern.exec(layout)) !== null) {
    const props = match[2];
    const text = (key) => new RegExp(`'${key}': <'((?:[^'\\\\]|\\\\.)*)'>`).exec(props)?.[1];
    items.push({
      id: Number(match[1]),
      label: text("label"),
      type: text("type"),
      submenu: text("children-display") === "submenu",
      visible: !/'visible': <false>/.test(props),
    });
  }
  return items;
}

module.exports = { startBus, menuItems };

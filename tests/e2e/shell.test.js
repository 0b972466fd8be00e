"use strict";
// The program's own desktop side, whole, on a private X desktop and session
// bus: the tray item over StatusNotifierItem and XEmbed, the pairing alert's
// desktop notification, the settings window kept out of viewers' pictures,
// its snapshot, and a second launch bringing it back.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFile, spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startDesktop } = require("./support/desktop");
const {
  startKestrova, stopCleanly, launchBrowser, desktopContext, connectOwner, settingsWindows,
} = require("./support/kestrova");
const { openClient, readPicture, near, hexColour, request, until } = require("./support/client");
const { startBus, menuItems } = require("./support/bus");
const { saveScreen } = require("./support/screenshot");

const COVER = "#303030";  // what viewers see where the program's windows are
const ROOT = "#3070b0";

function run(file, args, env) {
  return new Promise((resolve) => {
    execFile(file, args, { env, encoding: "utf8" }, (error, stdout, stderr) => {
      resolve({ ok: !error, code: error ? error.code : 0, stdout, stderr });
    });
  });
}

// The owner's socket from a page of the program's origin that opens no
// socket of its own, so the program counts exactly one viewer.
async function ownerSocket(context, kestrova) {
  return connectOwner(context, { ...kestrova, ownerLink: kestrova.baseURL + "/icon.png" });
}

// The program's windows on the screen.
async function programWindows(kestrova) {
  const r = await run("xdotool", ["search", "--onlyvisible", "--pid", String(kestrova.pid())], kestrova.env);
  return r.stdout.split(/\s+/).filter(Boolean);
}

// Those that are neither in `before` nor the settings window: its alerts.
async function otherWindows(kestrova, before) {
  const known = [...before, ...settingsWindows(kestrova.env, kestrova.pid())];
  return (await programWindows(kestrova)).filter((id) => !known.includes(id));
}

// Presses `key` in the program's alert, the first window it shows after
// `before` was taken.
async function answerAlert(kestrova, key, before) {
  const alert = await until("an alert of the program", 20000, async () => (await otherWindows(kestrova, before)).pop());
  await until(`the alert to take ${key}`, 15000, async () => {
    await run("xdotool", ["windowactivate", "--sync", alert], kestrova.env);
    await run("xdotool", ["key", "--clearmodifiers", key], kestrova.env);
    return !(await otherWindows(kestrova, before)).includes(alert);
  }, 1000);
}

// A guest's request to pair, made while no owner watches, so that the
// computer itself asks. Resolves once the program has the request; `answer`
// is the guest's /pair/wait.
async function guestAsks(kestrova, context, name) {
  const owner = await ownerSocket(context, kestrova);
  // A code just made: ten seconds to use it.
  const first = await owner.waitFor("pair");
  const fresh = await owner.waitFor("pair", (m) => m.code !== first.code, 15000);
  await owner.close();
  await owner.page.close();
  const asked = await request("POST", kestrova.baseURL + "/pair", JSON.stringify({ code: fresh.code, name }));
  assert.equal(asked.status, 200, asked.text);
  const { id } = JSON.parse(asked.text);
  const answer = request("GET", `${kestrova.baseURL}/pair/wait?id=${encodeURIComponent(id)}`)
    .then((r) => JSON.parse(r.text));
  return { id, answer };
}

describe("the tray, the alerts and the window, whole", () => {
  let desktop;
  let browser;

  before(async () => {
    desktop = await startDesktop({ width: 1280, height: 800 });
    await desktop.setRoot(ROOT);
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (desktop) await desktop.stop();
  });

  test("the tray item over StatusNotifierItem, with a host that comes after the program", async (t) => {
    const bus = await startBus();
    t.after(() => bus.stop());
    const kestrova = await startKestrova({ desktop, extraEnv: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    t.after(() => kestrova.stop());
    // The panel starts a while after the program.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const watcher = await bus.mock(
      ["org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher"],
      "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher");
    const iface = "org.kde.StatusNotifierWatcher";
    await watcher.mockCall("AddProperty", iface, "ProtocolVersion", "<0>");
    await watcher.mockCall("AddProperty", iface, "RegisteredStatusNotifierItems", "<@as []>");
    await watcher.mockCall("AddMethod", iface, "RegisterStatusNotifierItem", "s", "", "");
    await watcher.mockCall("AddProperty", iface, "IsStatusNotifierHostRegistered", "<true>");

    const service = await until("the program's item registered", 20000, async () =>
      /'RegisterStatusNotifierItem', \[<'([^']+)'>\]/.exec(await watcher.calls())?.[1], 250);
    const item = (prop) => bus.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
      "org.kde.StatusNotifierItem", prop);
    // (icon name, icon pictures, title, description): the title is the text.
    const tooltip = async () => {
      const texts = [...(await item("ToolTip")).matchAll(/'([^']*)'/g)].map((m) => m[1]);
      return texts[texts.length - 2];
    };
    const menuPath = /objectpath '([^']+)'/.exec(await item("Menu"))[1];
    const layout = async () => menuItems(await bus.call(service, menuPath, "com.canonical.dbusmenu.GetLayout",
      "0", "int32 -1", "[]"));

    const items = (await layout()).slice(1);
    assert.deepEqual(items.map((i) => i.type === "separator" ? "—" : i.label), [
      "Open Kestrova…", "New pairing code", "Copy link", "—", "Paired devices",
      "Link from the Mac window (owner)", "—", "Stop Sharing", "Check for Updates…", "Quit Kestrova",
    ]);
    assert.ok(items.find((i) => i.label === "Paired devices").submenu);
    assert.equal(await tooltip(), "Kestrova: nobody connected");

    const context = await desktopContext(browser);
    t.after(() => context.close());
    const owner = await ownerSocket(context, kestrova);
    await until("the tooltip to count the viewer", 15000, async () => (await tooltip()) === "Kestrova: 1 connected");

    // "Stop Sharing" asks first; Return takes its first button.
    const stop = items.find((i) => i.label === "Stop Sharing");
    const before = await programWindows(kestrova);
    const clicked = bus.call(service, menuPath, "com.canonical.dbusmenu.Event",
      String(stop.id), "clicked", "<0>", "uint32 0").catch(() => null);
    await answerAlert(kestrova, "Return", before);
    await clicked;
    await owner.waitFor("paused");
    await until("the menu to offer resuming", 15000, async () =>
      (await layout()).some((i) => i.label === "Resume Sharing"));
    assert.equal(await tooltip(), "Kestrova: sharing stopped");
    await stopCleanly(kestrova);
  });

  test("with an XEmbed tray and no watcher the icon goes into the tray", async (t) => {
    const trayer = desktop.client("trayer", ["--edge", "top", "--align", "right", "--widthtype", "pixel",
      "--width", "120", "--height", "32", "--SetDockType", "true"]);
    t.after(() => trayer.kill());
    const panel = await until("trayer's panel", 15000, async () => {
      const r = await run("xdotool", ["search", "--onlyvisible", "--pid", String(trayer.pid)], desktop.env);
      return r.stdout.split(/\s+/).filter(Boolean)[0];
    });
    const bus = await startBus();  // a bus without any watcher
    t.after(() => bus.stop());
    const kestrova = await startKestrova({ desktop, extraEnv: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    t.after(() => kestrova.stop());
    // The icon's window ends up inside the panel's tree.
    await until("the icon embedded in the tray", 20000, async () => {
      const tree = await run("xwininfo", ["-tree", "-id", panel], desktop.env);
      return /"Kestrova"/.test(tree.stdout);
    }, 500);
    assert.ok(!/has no tray/.test(kestrova.output()), kestrova.output());
    const folder = process.env.KESTROVA_E2E_SHOTS;
    if (folder) {
      fs.mkdirSync(folder, { recursive: true });
      const g = await run("xdotool", ["getwindowgeometry", "--shell", panel], desktop.env);
      const x = Number(/X=(\d+)/.exec(g.stdout)[1]) + 100;
      const y = Number(/Y=(\d+)/.exec(g.stdout)[1]) + 16;
      await run("xdotool", ["mousemove", String(x), String(y), "click", "3"], desktop.env);
      await new Promise((resolve) => setTimeout(resolve, 1500));
      saveScreen(desktop.env, path.join(folder, "tray-xembed-menu.png"));
      await run("xdotool", ["key", "Escape"], desktop.env);
    }
    await stopCleanly(kestrova);
  });

  test("a pairing request with nobody to ask goes to the desktop's notifications", async (t) => {
    const bus = await startBus();
    t.after(() => bus.stop());
    const notifications = await bus.mock(
      ["-t", "notification_daemon", "-p", JSON.stringify({ capabilities: "actions body body-markup" })],
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications");
    const kestrova = await startKestrova({ desktop, extraEnv: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    t.after(() => kestrova.stop());
    const context = await desktopContext(browser);
    t.after(() => context.close());

    // Allowed from the notification.
    const first = await guestAsks(kestrova, context, "Ann & Bob’s phone");
    const notify = await until("a notification", 20000, async () => {
      const calls = await notifications.calls();
      return calls.includes("'Notify'") ? calls : null;
    }, 250);
    assert.ok(notify.includes("'Allow “Ann & Bob’s phone” to use this computer?'"), notify);
    assert.ok(notify.includes("'It will see the screen and be able to click and type. It has to be allowed " +
      "again every day. You can remove it from the Kestrova menu.'"), notify);
    assert.ok(/\['allow', 'Allow', 'deny', 'Don’t Allow', 'default', 'Kestrova'\]/.test(notify) ||
      /'allow', 'Allow', 'deny', 'Don’t Allow'/.test(notify), notify);
    await notifications.mockCall("EmitSignal", "org.freedesktop.Notifications", "ActionInvoked", "us",
      "[<uint32 1>, <'allow'>]");
    assert.equal((await first.answer).status, "allowed");

    // Answered at the computer: the notification goes away.
    const before = await programWindows(kestrova);
    const second = await guestAsks(kestrova, context, "Cleo");
    await until("a second notification", 20000, async () =>
      ((await notifications.calls()).match(/'Notify'/g) || []).length === 2, 250);
    await answerAlert(kestrova, "Return", before);
    assert.equal((await second.answer).status, "allowed");
    await until("the second notification closed", 15000, async () =>
      /'CloseNotification', \[<(uint32 |int32 )?2>\]/.test(await notifications.calls()), 250);
    await stopCleanly(kestrova);
  });

  test("viewers never see the settings window, unless a snapshot of it was asked for", async (t) => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-shell-"));
    t.after(() => fs.rmSync(work, { recursive: true, force: true }));
    const context = await desktopContext(browser);
    t.after(() => context.close());

    // The page's picture as a PNG file, for the QR reader.
    async function pictureFile(page, name) {
      const data = await page.evaluate(() => {
        const image = document.getElementById("frame");
        const canvas = document.createElement("canvas");
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        canvas.getContext("2d").drawImage(image, 0, 0);
        return canvas.toDataURL("image/png");
      });
      const file = path.join(work, name);
      fs.writeFileSync(file, Buffer.from(data.split(",")[1], "base64"));
      return file;
    }

    async function windowCentre(kestrova) {
      const id = await until("the settings window", 20000, () => settingsWindows(kestrova.env, kestrova.pid())[0]);
      const g = await run("xdotool", ["getwindowgeometry", "--shell", id], kestrova.env);
      const num = (key) => Number(new RegExp(key + "=(\\d+)").exec(g.stdout)[1]);
      return { id, fx: (num("X") + num("WIDTH") / 2) / desktop.width, fy: (num("Y") + num("HEIGHT") / 2) / desktop.height };
    }

    // Covered: the window's place is flat grey and no QR code can be read.
    {
      const kestrova = await startKestrova({ desktop, keepWindow: true, extraEnv: { KESTROVA_PANE: "yours" } });
      const { fx, fy } = await windowCentre(kestrova);
      const { page } = await openClient(context, kestrova.ownerLink + "&video=off");
      await until("the window's place covered", 20000, async () => {
        const seen = await readPicture(page, fx, fy);
        return seen.kind === "jpeg" && near(seen.colour, hexColour(COVER), 8);
      });
      const qr = await run("zbarimg", ["-q", "--raw", await pictureFile(page, "covered.png")]);
      assert.equal(qr.stdout.trim(), "", "a QR code was readable in a viewer's picture");
      await page.close();

      // A second launch brings the closed window back, mapped and active.
      await run("xdotool", ["windowactivate", "--sync", settingsWindows(kestrova.env, kestrova.pid())[0]], kestrova.env);
      await run("xdotool", ["key", "--clearmodifiers", "alt+F4"], kestrova.env);
      await until("the window closed", 15000, () => settingsWindows(kestrova.env, kestrova.pid()).length === 0);
      const again = await run(process.env.KESTROVA_BIN, [], kestrova.env);
      assert.equal(again.code, 0, again.stderr);
      const back = await until("the window back", 15000, () => settingsWindows(kestrova.env, kestrova.pid())[0]);
      await until("the window active", 15000, async () => {
        const active = await run("xdotool", ["getactivewindow"], kestrova.env);
        return active.stdout.trim() === back;
      });
      await stopCleanly(kestrova);
    }

    // With a snapshot asked for, the window stays in the pictures and its
    // picture, read back, carries the owner's link.
    {
      const shot = path.join(work, "window.png");
      const kestrova = await startKestrova({
        desktop, keepWindow: true, extraEnv: { KESTROVA_PANE: "yours", KESTROVA_SNAPSHOT: shot },
      });
      const { fx, fy } = await windowCentre(kestrova);
      const { page } = await openClient(context, kestrova.ownerLink + "&video=off");
      await until("the snapshot", 30000, () => fs.existsSync(shot) && fs.statSync(shot).size > 0, 250);
      const read = await until("the snapshot's QR code", 10000, async () =>
        (await run("zbarimg", ["-q", "--raw", shot])).stdout.trim(), 500);
      assert.ok(read.startsWith("http://") && read.endsWith("/?k=" + kestrova.ownerToken), read);
      // The page may still be waiting for its first picture.
      const seen = await until("a picture", 20000, async () => {
        const picture = await readPicture(page, fx, fy);
        return picture.kind ? picture : null;
      });
      assert.equal(seen.kind, "jpeg");
      assert.ok(!near(seen.colour, hexColour(COVER), 8), JSON.stringify(seen));
      await page.close();
      await stopCleanly(kestrova);
    }
  });
});

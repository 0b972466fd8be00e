"use strict";
// The app switcher against the computer's real apps: xterms named after
// desktop entries of a private data folder, the real program telling the
// page which app is in front, switching, quitting and starting apps on the
// X display, and restarting itself.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFile } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startDesktop } = require("./support/desktop");
const {
  startKestrova, stopCleanly, launchBrowser, phoneContext, desktopContext, expectValue, answers,
} = require("./support/kestrova");
const { openClient, until } = require("./support/client");
const { startFocusApp } = require("./support/focus_app");

// A 1 × 1 red PNG.
const RED = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";

// Desktop entries the xterms match: "Notes" by StartupWMClass, "mail" by
// its file name, and "Sketch", installed but not running.
function writeEntries(folder) {
  const apps = path.join(folder, "applications");
  fs.mkdirSync(apps, { recursive: true });
  const icon = path.join(folder, "red.png");
  fs.writeFileSync(icon, Buffer.from(RED, "base64"));
  const entry = (name, lines) =>
    fs.writeFileSync(path.join(apps, name), ["[Desktop Entry]", "Type=Application", ...lines, ""].join("\n"));
  entry("notes-app.desktop", ["Name=Notes", "StartupWMClass=KestrovaNotes", `Icon=${icon}`,
    "Exec=xterm -class KestrovaNotes -T \"Notes window\""]);
  entry("kestrovamail.desktop", ["Name=mail", "Exec=xterm -class KestrovaMail -T \"mail window\""]);
  entry("sketch.desktop", ["Name=Sketch", "StartupWMClass=KestrovaSketch",
    "Exec=xterm -class KestrovaSketch -T Sketch"]);
}

function activeWindowName(env) {
  return new Promise((resolve) => {
    execFile("xdotool", ["getactivewindow", "getwindowname"], { env }, (error, stdout) =>
      resolve(error ? null : stdout.trim()));
  });
}

function sheetRows(page) {
  return page.evaluate(() => [...document.querySelectorAll("#openList .appRow")].map((row) => ({
    name: row.querySelector(".name").textContent,
    showing: row.querySelector(".tag")?.textContent ?? null,
  })));
}

function tiles(page) {
  return page.evaluate(() => [...document.querySelectorAll("#allGrid .appTile")].map((t) => t.textContent));
}

describe("the app switcher on a real desktop", () => {
  let desktop;
  let kestrova;
  let browser;
  let data;

  before(async () => {
    desktop = await startDesktop({ width: 1280, height: 800 });
    data = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-apps-"));
    writeEntries(data);
    desktop.client("xterm", ["-class", "KestrovaNotes", "-T", "Notes window"]);
    await desktop.mapped("Notes window");
    desktop.client("xterm", ["-class", "KestrovaMail", "-T", "mail window"]);
    await desktop.mapped("mail window");
    await until("mail in front", 10000, async () => (await activeWindowName(desktop.env)) === "mail window");
    kestrova = await startKestrova({ desktop, extraEnv: { XDG_DATA_DIRS: data } });
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (kestrova) await stopCleanly(kestrova);
    if (desktop) await desktop.stop();
    if (data) fs.rmSync(data, { recursive: true, force: true });
  });

  test("the phone sees the front app, switches, starts and quits apps", async (t) => {
    const context = await phoneContext(browser);
    t.after(() => context.close());
    const { page, log } = await openClient(context, kestrova.ownerLink);

    // The opening message names the app in front.
    const hello = log.received.find((m) => m.message && m.message.t === "hello").message;
    assert.equal(hello.app, "mail");
    assert.equal(hello.window, "mail window");
    assert.ok(hello.pid > 0);

    await expectValue("the header", () => page.textContent("#appName"), "mail");
    assert.equal(await page.title(), "mail · Kestrova");

    // "›" steps to the other app, on the computer too.
    await until("both apps listed", 10000, async () =>
      page.evaluate(() => document.getElementById("nextApp").offsetParent !== null));
    await page.locator("#nextApp").tap();
    await until("Notes in front", 10000, async () => (await activeWindowName(desktop.env)) === "Notes window");
    await expectValue("the header", () => page.textContent("#appName"), "Notes");

    // The switcher lists both open apps, and the installed one as a tile.
    await page.locator("#appButton").tap();
    await until("the open apps", 10000, async () =>
      JSON.stringify(await sheetRows(page)) ===
      JSON.stringify([{ name: "mail", showing: null }, { name: "Notes", showing: "Showing" }]));
    await until("the installed apps", 20000, async () =>
      (await page.textContent("#allTitle")) === "All apps" && (await tiles(page)).includes("Sketch"));
    const shown = await tiles(page);
    assert.ok(!shown.includes("Notes") && !shown.includes("mail"), "running apps are no tiles: " + shown);
    const catalog = log.received.find((m) => m.message && m.message.t === "catalog").message;
    const notes = catalog.apps.find((a) => a.name === "Notes");
    assert.ok(notes && notes.icon.length > 0, "the entry's icon comes with it");

    // A tile starts the app, whose window comes to the front.
    await page.locator("#allGrid .appTile", { hasText: "Sketch" }).tap();
    await desktop.mapped("Sketch");
    await until("Sketch in front", 15000, async () => (await activeWindowName(desktop.env)) === "Sketch");
    await expectValue("the header", () => page.textContent("#appName"), "Sketch");

    // A row's ✕ then "Quit" closes it.
    await page.locator("#appButton").tap();
    const quit = page.locator("#openList .appRow", { hasText: "Sketch" }).locator(".appQuit");
    await quit.tap();
    assert.equal(await quit.textContent(), "Quit");
    await quit.tap();
    await until("Sketch closed", 15000, async () => (await desktop.windowGeometry("Sketch")) === null);
    await until("its row gone", 15000, async () =>
      !(await sheetRows(page)).some((r) => r.name === "Sketch"));
  });

  test("a focused text field of another app offers the phone's keyboard", async (t) => {
    const context = await phoneContext(browser);
    t.after(() => context.close());
    const { page } = await openClient(context, kestrova.ownerLink);
    // Started after the program, on its session bus: apps decide whether to
    // expose their widgets when they start, and the program asked them to.
    const { command } = await startFocusApp(kestrova, t);
    await command("focus line");
    // Named after its window class, as it has no desktop entry.
    const name = await until("the test app in front", 20000, async () => {
      const shown = await page.textContent("#appName");
      return /focus_app/i.test(shown) ? shown : null;
    });
    const keyboard = () => page.evaluate(() => {
      const kbd = document.getElementById("kbd");
      return (kbd.classList.contains("focused") ? "lit: " : "dark: ") + kbd.getAttribute("aria-label");
    });
    await expectValue("the keyboard button", keyboard, "lit: Type in Search notes", 20000);
    await command("focus button");
    await expectValue("the keyboard button", keyboard, "dark: Type in " + name, 20000);
  });

  test("Restart starts a new copy of the program that the page reconnects to", async (t) => {
    const context = await desktopContext(browser);
    t.after(() => context.close());
    const { page, log } = await openClient(context, kestrova.ownerLink);
    const before = kestrova.lockPid();
    assert.equal(before, kestrova.pid());

    const restart = page.locator("#barRestart");
    await restart.click();
    assert.equal(await restart.textContent(), "Restart?");
    await restart.click();
    await expectValue("the wait text", () => page.textContent("#waitText"), "Restarting Kestrova on the computer…");
    await until("a new copy", 30000, () => {
      const now = kestrova.lockPid();
      return now && now !== before ? now : null;
    });
    await until("the new copy answers", 60000, () => answers(kestrova.baseURL + "/"));
    await until("the page greeted again", 60000, () =>
      log.received.filter((m) => m.message && m.message.t === "hello").length >= 2);
    await until("the old copy gone", 15000, () => {
      try {
        process.kill(before, 0);
        return false;
      } catch {
        return true;
      }
    });
  });
});

"use strict";
// The app switcher on the web page against the real program: the phone
// header's front app with "‹", "›" and its swipe, the switcher sheet (open
// apps, search, quitting, installed apps), the computer toolbar's app and
// Restart buttons. The test plays the computer's side of the app messages
// through the page's relayed socket: it hands the page `apps`, `catalog`
// and `focus`, and reads what the page asked for.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startDesktop } = require("./support/desktop");
const {
  startKestrova, stopCleanly, launchBrowser, phoneContext, desktopContext, expectValue, snapshot,
} = require("./support/kestrova");
const { openClient, until } = require("./support/client");

// Played by the test alone, in both directions.
const HOLD = ["apps", "catalog", "focus", "activate", "quit", "launch", "restart"];

// 1 × 1 PNGs, one red and one blue.
const RED = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";
const BLUE = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNgYPgPAAEDAQAIicLsAAAAAElFTkSuQmCC";
const MARKUP = "<img src=x onerror=\"window.pwned=1\">";

const RUNNING = [
  { pid: 101, name: "Files", path: "/apps/files.desktop", icon: RED, active: false },
  { pid: 102, name: "mail", path: "/apps/mail.desktop", icon: BLUE, active: true },
  { pid: 103, name: "Notes", path: "/apps/notes.desktop", icon: "", active: false },
  { pid: 104, name: "Finder", path: "", icon: "", active: false },
  { pid: 105, name: MARKUP, path: "", icon: "", active: false },
];
const CATALOG = [
  { name: "Calculator", path: "/apps/calc.desktop", icon: RED },
  { name: "Files", path: "/apps/files.desktop", icon: RED },
  { name: "mail", path: "/apps/mail.desktop", icon: BLUE },
  { name: "Notepad", path: "/apps/notepad.desktop", icon: "" },
];

const focusOn = (pid, app) => ({ t: "focus", text: false, label: "", app, window: app + " window", pid });

// The switcher's rows and tiles as the person sees them.
function sheetContents(page) {
  return page.evaluate(() => ({
    rows: [...document.querySelectorAll("#openList .appRow")].map((row) => ({
      name: row.querySelector(".name").textContent,
      showing: row.querySelector(".tag")?.textContent ?? null,
      quit: row.querySelector(".appQuit")?.textContent ?? null,
    })),
    none: !document.getElementById("openNone").hidden,
    title: document.getElementById("allTitle").textContent,
    tiles: [...document.querySelectorAll("#allGrid .appTile")].map((t) => t.textContent),
  }));
}

// The image an <img> shows, decoded: its address and its first pixel.
function shownIcon(page, selector) {
  return page.$eval(selector, (img) => {
    if (img.hidden || !img.complete || img.naturalWidth === 0) return null;
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext("2d");
    ctx.drawImage(img, 0, 0);
    return { src: img.src, pixel: [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)] };
  });
}

// A finger put on the middle of an element and moved sideways by dx,
// through the browser's own touch input.
async function swipe(page, selector, dx) {
  const box = await page.locator(selector).boundingBox();
  const y = box.y + box.height / 2;
  const x0 = box.x + box.width / 2;
  const cdp = await page.context().newCDPSession(page);
  const touch = (type, x) => cdp.send("Input.dispatchTouchEvent", {
    type, touchPoints: x === null ? [] : [{ x, y, id: 1 }],
  });
  await touch("touchStart", x0);
  for (let i = 1; i <= 8; i++) await touch("touchMove", x0 + (dx * i) / 8);
  await touch("touchEnd", null);
  await cdp.detach();
}

const activated = (log) => log.sentOfType("activate").map((m) => m.pid);

describe("web client: the app switcher", () => {
  let desktop;
  let kestrova;
  let browser;

  before(async () => {
    desktop = await startDesktop({ width: 1280, height: 800 });
    await desktop.setRoot("#204060");
    kestrova = await startKestrova({ desktop });
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (kestrova) await stopCleanly(kestrova);
    if (desktop) await desktop.stop();
  });

  async function phonePage(t) {
    const context = await phoneContext(browser);
    t.after(() => context.close());
    return openClient(context, kestrova.ownerLink, { relay: true, clock: true, hold: HOLD });
  }

  test("the header shows the front app, and ‹, › and a swipe step through the open apps", async (t) => {
    const client = await phonePage(t);
    const { page, log } = client;
    // Until the computer sends its list the header names what its hello does.
    const hello = log.received.find((m) => m.message && m.message.t === "hello").message;
    const front = hello.app || hello.mac || "computer";
    assert.equal(await page.textContent("#appName"), front);
    assert.equal(await page.title(), front + " · Kestrova");
    // One app alone: nothing to step to.
    client.inject({ t: "apps", apps: RUNNING.slice(0, 1) });
    client.inject(focusOn(101, "Files"));
    await expectValue("the only app", () => page.textContent("#appName"), "Files");
    await until("its icon", 10000, () => shownIcon(page, "#appIcon"));
    assert.equal(await page.isVisible("#prevApp"), false);
    assert.equal(await page.isVisible("#nextApp"), false);

    client.inject({ t: "apps", apps: RUNNING.slice(0, 3) });
    client.inject(focusOn(102, "mail"));
    await expectValue("the header", () => page.textContent("#appName"), "mail");
    assert.equal(await page.title(), "mail · Kestrova");
    const icon = await until("the front app's icon", 10000, () => shownIcon(page, "#appIcon"));
    assert.deepEqual(icon, { src: "data:image/png;base64," + BLUE, pixel: [0, 0, 255] });
    assert.equal(await page.isVisible("#prevApp"), true);
    await snapshot(page, "app-switcher-header");

    // The neighbour becomes front at once, wrapping around at both ends.
    await page.locator("#nextApp").tap();
    await expectValue("the next app", () => page.textContent("#appName"), "Notes");
    assert.equal(await page.title(), "Notes · Kestrova");
    assert.equal(await shownIcon(page, "#appIcon"), null);
    await page.locator("#nextApp").tap();
    await expectValue("wrapped to the first", () => page.textContent("#appName"), "Files");
    await page.locator("#prevApp").tap();
    await expectValue("wrapped to the last", () => page.textContent("#appName"), "Notes");
    assert.deepEqual(activated(log), [103, 101, 103]);

    // A swipe to the left is "next", to the right "previous"; neither opens the sheet.
    await swipe(page, "#appButton", -120);
    await until("a swipe left", 5000, () => activated(log).length === 4);
    await swipe(page, "#appButton", 120);
    await until("a swipe right", 5000, () => activated(log).length === 5);
    assert.deepEqual(activated(log).slice(3), [101, 103]);
    assert.equal(await page.isVisible("#appsSheet"), false);

    // The computer's word on what is in front wins.
    client.inject(focusOn(101, "Files"));
    await expectValue("the computer's front app", () => page.textContent("#appName"), "Files");
    assert.deepEqual(await shownIcon(page, "#appIcon"), { src: "data:image/png;base64," + RED, pixel: [255, 0, 0] });
  });

  test("the switcher lists the open apps, searches them, and Enter picks the first", async (t) => {
    const client = await phonePage(t);
    const { page, log } = client;
    client.inject({ t: "apps", apps: RUNNING });
    client.inject(focusOn(102, "mail"));
    await expectValue("the header", () => page.textContent("#appName"), "mail");

    const askedApps = log.sentOfType("apps").length;
    await page.locator("#appButton").tap();
    assert.equal(await page.isVisible("#appsSheet"), true);
    await until("apps and the catalog asked", 5000, () =>
      log.sentOfType("apps").length === askedApps + 1 && log.sentOfType("catalog").length === 1);
    assert.deepEqual(await sheetContents(page), {
      rows: [
        { name: "Files", showing: null, quit: "✕" },
        { name: "mail", showing: "Showing", quit: "✕" },
        { name: "Notes", showing: null, quit: "✕" },
        { name: "Finder", showing: null, quit: null },
        { name: MARKUP, showing: null, quit: "✕" },
      ],
      none: false,
      title: "All apps · loading",
      tiles: [],
    });
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.deepEqual(await shownIcon(page, "#openList .appRow:nth-child(1) img"),
      { src: "data:image/png;base64," + RED, pixel: [255, 0, 0] });

    // Installed apps that are not running become tiles.
    client.inject({ t: "catalog", apps: CATALOG });
    await expectValue("the catalog", async () => (await sheetContents(page)).title, "All apps");
    assert.deepEqual((await sheetContents(page)).tiles, ["Calculator", "Notepad"]);
    await snapshot(page, "app-switcher-sheet");

    const searchFor = page.locator("#appSearch");
    await searchFor.fill("  NOTE");
    assert.deepEqual(await sheetContents(page), {
      rows: [{ name: "Notes", showing: null, quit: "✕" }], none: false, title: "All apps", tiles: ["Notepad"],
    });
    await searchFor.fill("zzz");
    const nothing = await sheetContents(page);
    assert.deepEqual([nothing.rows, nothing.none, nothing.tiles], [[], true, []]);
    assert.equal(await page.textContent("#openNone"), "No open apps match.");

    await searchFor.fill("not");
    await searchFor.press("Enter");
    assert.deepEqual(activated(log), [103]);
    assert.equal(await page.isVisible("#appsSheet"), false);

    // Opened again: the search is empty and the catalog is not asked twice.
    await page.locator("#appButton").tap();
    assert.equal(await searchFor.inputValue(), "");
    assert.equal((await sheetContents(page)).rows.length, 5);
    assert.equal(log.sentOfType("catalog").length, 1);
    // With no open app matching, Enter starts the first installed one.
    await searchFor.fill("calc");
    await searchFor.press("Enter");
    assert.deepEqual(log.sentOfType("launch").map((m) => m.path), ["/apps/calc.desktop"]);
    assert.equal(await page.isVisible("#appsSheet"), false);

    // A row and a tile act on a tap too, and close the sheet.
    await page.locator("#appButton").tap();
    await page.locator("#openList .appPick", { hasText: "Files" }).tap();
    assert.deepEqual(activated(log), [103, 101]);
    assert.equal(await page.isVisible("#appsSheet"), false);
    await page.locator("#appButton").tap();
    await page.locator("#allGrid .appTile", { hasText: "Notepad" }).tap();
    assert.deepEqual(log.sentOfType("launch").map((m) => m.path), ["/apps/calc.desktop", "/apps/notepad.desktop"]);
    assert.equal(await page.isVisible("#appsSheet"), false);
  });

  test("quitting takes two taps within 3 s, and a new list redraws the open sheet", async (t) => {
    const client = await phonePage(t);
    const { page, log } = client;
    client.inject({ t: "apps", apps: RUNNING });
    client.inject({ t: "catalog", apps: CATALOG });
    client.inject(focusOn(102, "mail"));
    await expectValue("the header", () => page.textContent("#appName"), "mail");
    await page.locator("#appButton").tap();
    const quitOf = (name) => page.locator("#openList .appRow", { hasText: name }).locator(".appQuit");

    await quitOf("Notes").tap();
    assert.equal(await quitOf("Notes").textContent(), "Quit");
    await page.clock.runFor(3000);
    assert.equal(await quitOf("Notes").textContent(), "✕");
    await quitOf("Notes").tap();
    assert.equal(await quitOf("Notes").textContent(), "Quit");
    assert.equal(log.sentOfType("quit").length, 0);

    // The computer's list may come between the two taps: the arming stays.
    client.inject({ t: "apps", apps: [...RUNNING, { pid: 106, name: "Calculator", path: "/apps/calc.desktop", icon: "" }] });
    await until("the new app's row", 5000, async () =>
      (await sheetContents(page)).rows.some((r) => r.name === "Calculator"));
    assert.deepEqual((await sheetContents(page)).tiles, ["Notepad"]);
    assert.equal(await quitOf("Notes").textContent(), "Quit");
    await quitOf("Notes").tap();
    assert.deepEqual(log.sentOfType("quit").map((m) => m.pid), [103]);
    // Quitting leaves the sheet open on the list.
    assert.equal(await page.isVisible("#appsSheet"), true);

    client.inject({ t: "apps", apps: RUNNING.filter((a) => a.pid !== 103) });
    await until("the quit app's row gone", 5000, async () =>
      !(await sheetContents(page)).rows.some((r) => r.name === "Notes"));
    assert.equal(await page.locator("#openList .appRow").count(), 4);
  });

  test("the computer toolbar: the app button opens the switcher, Restart asks first", async (t) => {
    const context = await desktopContext(browser);
    t.after(() => context.close());
    const client = await openClient(context, kestrova.ownerLink, { relay: true, clock: true, hold: HOLD });
    const { page, log } = client;
    await until("the computer layout", 5000, () => page.evaluate(() => document.body.classList.contains("computer")));
    client.inject({ t: "apps", apps: RUNNING });
    client.inject(focusOn(103, "Notes"));
    await expectValue("the app button", () => page.textContent("#barAppName"), "Notes");
    assert.equal(await page.title(), "Notes · Kestrova");

    await page.locator("#barApp").click();
    assert.equal(await page.isVisible("#appsSheet"), true);
    // Typing goes to the search at once.
    assert.equal(await page.evaluate(() => document.activeElement.id), "appSearch");
    await page.keyboard.type("fil");
    await page.keyboard.press("Enter");
    assert.deepEqual(activated(log), [101]);
    assert.equal(await page.isVisible("#appsSheet"), false);
    // Nothing typed in the search reached the computer.
    assert.equal(log.sent.filter((m) => m.t === "kd" || m.t === "press" || m.t === "text").length, 0);
    await page.locator("#barApp").click();
    await snapshot(page, "app-switcher-computer");
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#appsSheet"), false);

    const restart = page.locator("#barRestart");
    assert.equal(await restart.textContent(), "Restart");
    await restart.click();
    assert.equal(await restart.textContent(), "Restart?");
    await page.clock.runFor(3000);
    assert.equal(await restart.textContent(), "Restart");
    assert.equal(log.sentOfType("restart").length, 0);
    await restart.click();
    await restart.click();
    await until("one restart sent", 5000, () => log.sentOfType("restart").length === 1);
    assert.equal(await page.textContent("#waitText"), "Restarting Kestrova on the computer…");
  });
});

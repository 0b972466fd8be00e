"use strict";
// Clipboard text between the computer and the pages, against the real
// program: a copy made by another program on the X display reaches every
// page, an owner who connects later is told the latest text, and text a page
// sends lands on the CLIPBOARD selection and reaches the other pages.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn, execFile } = require("node:child_process");
const { startDesktop } = require("./support/desktop");
const {
  startKestrova, stopCleanly, launchBrowser, phoneContext, desktopContext, connectOwner,
} = require("./support/kestrova");
const { openClient, pairGuest, until } = require("./support/client");
const { startFocusApp } = require("./support/focus_app");

const clips = (log) => log.received.filter((m) => m.message && m.message.t === "clip").map((m) => m.message.s);

describe("clipboard text", () => {
  let desktop;
  let kestrova;
  let browser;

  before(async () => {
    desktop = await startDesktop();
    kestrova = await startKestrova({ desktop });
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (kestrova) await stopCleanly(kestrova);
    if (desktop) await desktop.stop();
  });

  // Copies `text` as a program of the desktop does: xclip takes the
  // CLIPBOARD selection, and the process started here returns once a copy of
  // it in the background owns the selection.
  function copyOnComputer(text) {
    const child = spawn("xclip", ["-selection", "clipboard", "-i"], { env: desktop.env, stdio: ["pipe", "ignore", "ignore"] });
    child.stdin.end(text);
    return new Promise((resolve) => child.once("exit", resolve));
  }

  function clipboardOfComputer() {
    return new Promise((resolve) => {
      execFile("xclip", ["-selection", "clipboard", "-o"], { env: desktop.env, timeout: 5000 },
        (error, stdout) => resolve(error ? null : stdout));
    });
  }

  test("a copy on the computer reaches the pages; a page's text reaches the computer and the others", async (t) => {
    const first = await phoneContext(browser);
    t.after(() => first.close());
    const owner = await openClient(first, kestrova.ownerLink);

    await copyOnComputer("copied on the computer\nsecond line");
    await until("the copy on the page", 10000, () => clips(owner.log).includes("copied on the computer\nsecond line"));

    // An owner connecting now is told the latest text right after its hello.
    const second = await phoneContext(browser);
    t.after(() => second.close());
    const later = await openClient(second, kestrova.ownerLink);
    // The browser reports the opening messages one by one: the page may have
    // answered the hello before the test hears of the rest.
    await until("the latest text", 5000, () => clips(later.log).length > 0);
    const opening = later.log.received.filter((m) => m.message).map((m) => m.message.t);
    assert.equal(opening[0], "hello");
    assert.deepEqual(clips(later.log), ["copied on the computer\nsecond line"]);

    // Text from one page: on the computer's clipboard, at the other page,
    // and not back at the sender.
    const before = clips(owner.log).length;
    await later.page.evaluate(() => Client.send({ t: "clip", s: "from the phone ✓" }));
    await until("the computer's clipboard", 10000, async () => (await clipboardOfComputer()) === "from the phone ✓");
    await until("the other page", 10000, () => clips(owner.log).length === before + 1);
    assert.equal(clips(owner.log).at(-1), "from the phone ✓");
    assert.ok(!clips(later.log).includes("from the phone ✓"), "the sender is not told its own text");

    // The same text copied again on the computer is not announced again.
    await copyOnComputer("from the phone ✓");
    await copyOnComputer("once more");
    await until("the next copy", 10000, () => clips(owner.log).at(-1) === "once more");
    assert.equal(clips(owner.log).filter((s) => s === "from the phone ✓").length, 1);
  });

  test("a guest hears changes but not the text from before it came", async (t) => {
    const context = await phoneContext(browser);
    t.after(() => context.close());
    const ownerContext = await phoneContext(browser);
    t.after(() => ownerContext.close());
    const owner = await connectOwner(ownerContext, kestrova);
    const paired = await pairGuest(kestrova, owner, "Guest phone");
    const guest = await openClient(context, `${kestrova.baseURL}/?k=${paired.token}`);
    assert.deepEqual(clips(guest.log), []);
    await copyOnComputer("for everyone");
    await until("the guest told", 10000, () => clips(guest.log).includes("for everyone"));
  });

  test("large texts cross whole: 4 MB from the computer is cut, 800 KB from a page is written whole", async (t) => {
    const context = await phoneContext(browser);
    t.after(() => context.close());
    const owner = await openClient(context, kestrova.ownerLink);
    // Large enough that X hands it over in pieces (INCR).
    const line = "0123456789".repeat(9) + "abcdefghi\n";
    await copyOnComputer(line.repeat(40000));
    await until("the cut text", 20000, () => clips(owner.log).some((s) => s.length === 200000));
    assert.ok(clips(owner.log).find((s) => s.length === 200000) === line.repeat(2000), "its first 200,000 characters");

    // 200,000 characters of four bytes each: the largest text the program writes.
    const wide = "😀".repeat(200000);
    await owner.page.evaluate((text) => Client.send({ t: "clip", s: text }), wide);
    await until("the computer's clipboard", 20000, async () => (await clipboardOfComputer()) === wide);
  });

  test("the page hands the computer's copies to this device", async (t) => {
    const watching = await phoneContext(browser);
    t.after(() => watching.close());
    const watcher = await connectOwner(watching, kestrova);
    await copyOnComputer("already there");
    await watcher.waitFor("clip", (m) => m.s === "already there");
    const context = await desktopContext(browser);
    t.after(() => context.close());
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: kestrova.baseURL });
    const client = await openClient(context, kestrova.ownerLink);
    const page = client.page;
    await page.bringToFront();
    const toasts = [];
    await page.exposeFunction("noteToast", (text) => toasts.push(text));
    await page.evaluate(() => {
      const toast = document.getElementById("toast");
      new MutationObserver(() => window.noteToast(toast.textContent))
        .observe(toast, { childList: true, characterData: true, subtree: true });
    });
    await until("the text at hand", 5000, () => clips(client.log).length > 0);
    assert.ok(clips(client.log).length === 1 && clips(client.log)[0] === "already there", "told the text at hand");

    await copyOnComputer("copied for this computer");
    await until("the toast", 10000, () => toasts.includes("Copied to this computer"));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "copied for this computer");
    assert.ok(!toasts.some((t) => t.includes("already there")), "the first text was only remembered");
    assert.ok(await page.locator("#offer").isHidden());
  });

  test("a phone without clipboard access is offered the text on a chip", async (t) => {
    const context = await phoneContext(browser);
    t.after(() => context.close());
    // As a browser that does not let the page write to its clipboard.
    await context.addInitScript(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"));
    });
    const client = await openClient(context, kestrova.ownerLink);
    const text = "A line copied on the computer\nthat is longer than forty characters";
    await copyOnComputer(text);
    await until("the chip", 10000, () => client.page.locator("#offer").isVisible());
    assert.equal(await client.page.locator("#offerText").textContent(),
      "Computer copied “A line copied on the computer that is lo…”");
    assert.equal(await client.page.locator("#offerAction").textContent(), "Copy here");
  });

  test("⌘C on the page copies the app's selection here; a paste from here lands in the app", async (t) => {
    const context = await desktopContext(browser);
    t.after(() => context.close());
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: kestrova.baseURL });
    // Only the copy handed over during the key press can write here: a later
    // write of the computer's text would be refused, leaving a chip.
    await context.addInitScript(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"));
    });
    const client = await openClient(context, kestrova.ownerLink);
    const page = client.page;
    await page.bringToFront();

    const { command } = await startFocusApp(kestrova, t);
    await command("focus line");
    await command("fill selected in the app");

    await page.locator("#kbdState").click(); // typing goes to the computer
    await page.keyboard.press("Control+KeyC");
    await until("the app's text here", 15000, async () =>
      (await page.evaluate(() => navigator.clipboard.readText())) === "selected in the app");
    assert.ok(await page.locator("#offer").isHidden(), "handed over, not offered");

    // Pasted from this computer: typed into the app, and its echo shows nothing.
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/plain", "pasted from here");
      document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true }));
    });
    await until("the app's field", 15000, async () =>
      (await command("show", /^text .*$/gm)) === "text pasted from here");
    assert.ok(await page.locator("#offer").isHidden(), "no chip for the page's own text");
  });

  test("a clipboard owner that never answers does not stop the program", async (t) => {
    const context = await phoneContext(browser);
    t.after(() => context.close());
    const client = await openClient(context, kestrova.ownerLink);
    const { command } = await startFocusApp(kestrova, t);
    await command("focus line");

    const silent = spawn(process.env.KESTROVA_SILENT_OWNER, [], { env: desktop.env, stdio: ["ignore", "pipe", "ignore"] });
    t.after(() => silent.kill());
    let owned = "";
    silent.stdout.on("data", (chunk) => { owned += chunk; });
    await until("the silent owner", 10000, () => owned.includes("ready"));

    // The program asks the owner once and gives up after Qt's wait; typing
    // and the clipboard go on.
    await client.page.evaluate(() => Client.send({ t: "text", s: "still typing" }));
    await until("typed into the app", 30000, async () => (await command("show", /^text .*$/gm)) === "text still typing");
    await copyOnComputer("after the silent one");
    await until("the next copy", 30000, () => clips(client.log).includes("after the silent one"));
  });
});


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
  startKestrova, stopCleanly, launchBrowser, phoneContext, connectOwner,
} = require("./support/kestrova");
const { openClient, pairGuest, until } = require("./support/client");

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
});

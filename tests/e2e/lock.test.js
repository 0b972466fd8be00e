"use strict";
// The lock card on the web page against the real program: a real screen
// locker (xsecurelock) on the desktop brings the card, a wrong password
// leaves the computer locked, the right one unlocks it; "Not now", sharing
// stopped, a pretended lock (also told before the card's script has run),
// the iPhone app's Face ID through its bridge, and logind's LockedHint on a
// private system bus.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startDesktop } = require("./support/desktop");
const { startBus } = require("./support/bus");
const { startLocker } = require("./support/locker");
const {
  startKestrova, stopCleanly, launchBrowser, phoneContext, connectOwner, snapshot,
} = require("./support/kestrova");
const { openClient, readPicture, showsSize, until } = require("./support/client");

const PASSWORD = "Kx7 pa55!";
// The program sees a locker's window come and go (else its 3 s poll would).
const SEEN_MS = 10000;
// Waking the display, 0.6 s, then about 2.1 s and 75 ms a character of typing.
const UNLOCK_MS = 20000;

const TEXTS = {
  title: "Your computer is locked",
  text: "Type its password to unlock it. It goes straight to the computer’s lock screen.",
  unlock: "Unlock",
  notNow: "Not now",
  unlocking: "Unlocking…",
  stillLocked: "It’s still locked. Check the password and try again.",
  unlocked: "Your computer is unlocked",
  save: "Save for Face ID",
  faceId: "Unlock with Face ID",
  faceIdFailed: "Face ID didn’t work. Type the password instead.",
};

// Every toast the page shows, kept in order (each one soon fades).
function recordToasts(context) {
  return context.addInitScript(() => {
    window.toastsSeen = [];
    document.addEventListener("DOMContentLoaded", () => {
      const toast = document.getElementById("toast");
      new MutationObserver(() => window.toastsSeen.push(toast.textContent))
        .observe(toast, { childList: true, characterData: true, subtree: true });
    });
  });
}

const toasts = (page) => page.evaluate(() => window.toastsSeen);

// The iPhone app as the page sees it: `window.kestrovaApp` and a message
// handler that keeps what the page posts, for the test to answer through
// `window.kestrovaReply` as the app does.
function stubApp(context, { unlockSaved }) {
  return context.addInitScript((saved) => {
    window.kestrovaApp = { native: true, unlockSaved: saved };
    window.appPosted = [];
    window.webkit = {
      messageHandlers: { kestrova: { postMessage: (m) => window.appPosted.push(JSON.parse(JSON.stringify(m))) } },
    };
  }, unlockSaved);
}

const posted = (page, type) => page.evaluate((t) => window.appPosted.filter((m) => m.t === t), type);

function answerApp(page, id, data) {
  // A macrotask later the page has acted on the answer.
  return page.evaluate(([id, data]) => {
    window.kestrovaReply(id, data);
    return new Promise((resolve) => setTimeout(resolve, 0));
  }, [id, data]);
}

// What the card shows, as laid out on the page.
function card(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const seen = (id) => $(id).checkVisibility();
    const box = $("lockCard").getBoundingClientRect();
    return {
      shown: seen("lockCard"),
      inView: box.height > 0 && box.top >= 0 && box.bottom <= innerHeight,
      title: $("lockTitle").textContent,
      text: $("lockText").textContent,
      unlock: seen("lockUnlock") ? $("lockUnlock").textContent : null,
      notNow: seen("lockNotNow") ? $("lockNotNow").textContent : null,
      line: $("lockLine").textContent,
      field: $("lockPassword").value,
      save: seen("lockSaveRow") ? { text: $("lockSaveText").textContent, ticked: $("lockSave").checked } : null,
      faceId: seen("lockFaceId") ? $("lockFaceId").textContent : null,
    };
  });
}

async function cardShown(page, shown, what, timeout = SEEN_MS) {
  let last;
  try {
    return await until(what, timeout, async () => {
      last = await card(page);
      return last.shown === shown ? last : null;
    }, 50);
  } catch (error) {
    error.message += "; the card: " + JSON.stringify(last);
    throw error;
  }
}

const received = (log, type) => log.received.filter((m) => m.message && m.message.t === type).map((m) => m.message);

// Types the password into the card and sends it, as the owner does.
async function typeAndUnlock(page, password) {
  await page.locator("#lockPassword").fill(password);
  await page.locator("#lockUnlock").tap();
}

describe("the lock card", () => {
  let desktop;
  let browser;

  before(async () => {
    desktop = await startDesktop({ width: 1280, height: 800 });
    await desktop.setRoot("#305070");
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (desktop) await desktop.stop();
  });

  describe("with a real screen locker", () => {
    let systemBus;
    let kestrova;

    before(async () => {
      // A system bus without logind: the program starts at once and goes by
      // the lockers on its display.
      systemBus = await startBus();
      const started = Date.now();
      kestrova = await startKestrova({ desktop, extraEnv: { DBUS_SYSTEM_BUS_ADDRESS: systemBus.address } });
      console.log(`# started in ${Date.now() - started} ms without logind`);
    });

    after(async () => {
      if (kestrova) await stopCleanly(kestrova);
      if (systemBus) await systemBus.stop();
    });

    // Locks the screen for the rest of the test at most.
    async function lock(t) {
      const locker = await startLocker(desktop, PASSWORD);
      t.after(() => locker.stop());
      return locker;
    }

    // The locker lets go of the screen after the right password.
    async function unlocked(xsl) {
      await until("xsecurelock to unlock", UNLOCK_MS, () => !xsl.running(), 50)
        .catch((error) => { error.message += ": " + xsl.said(); throw error; });
      assert.deepEqual(await xsl.ended, { code: 0, signal: null }, "xsecurelock failed: " + xsl.said());
    }

    // The program's report that the locker is gone, on the page.
    async function unlockedOn(page, log, before) {
      await until("the unlocked report", SEEN_MS, () => log.received.slice(before).some((m) =>
        m.message && m.message.t === "lock" && m.message.locked === false), 50);
      await cardShown(page, false, "the card to go");
      await until("the unlocked toast", 5000, async () => (await toasts(page)).includes(TEXTS.unlocked), 50);
    }

    test("locking brings the card; a wrong password leaves it locked, the right one unlocks", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      await recordToasts(context);
      const { page, log } = await openClient(context, kestrova.ownerLink, { clock: true });
      assert.equal(received(log, "hello")[0].locked, false, "not locked at first");
      assert.equal((await card(page)).shown, false);

      const lockedAt = Date.now();
      const xsl = await lock(t);
      const shown = await cardShown(page, true, "the card with the lock");
      console.log(`# card shown ${Date.now() - lockedAt} ms after locking`);
      assert.deepEqual(received(log, "lock"), [{ t: "lock", locked: true }]);
      assert.deepEqual(shown, {
        shown: true, inView: true, title: TEXTS.title, text: TEXTS.text, unlock: TEXTS.unlock,
        notNow: TEXTS.notNow, line: "", field: "", save: null, faceId: null,
      });
      await snapshot(page, "lock-card");
      // While locked the view is the whole display, whatever window was in front.
      await until("the whole display in the picture", 10000, async () =>
        showsSize(await readPicture(page), desktop.width, desktop.height));

      // A wrong password. The page's verdict comes 7 s after sending, on
      // its clock; the lock screen turns the password down meanwhile.
      await typeAndUnlock(page, "wrong one");
      let now = await card(page);
      assert.equal(now.line, TEXTS.unlocking);
      assert.equal(now.field, "", "the field is emptied as it is sent");
      await page.clock.runFor(6000);
      assert.equal((await card(page)).line, TEXTS.unlocking);
      await page.clock.runFor(1000);
      now = await card(page);
      assert.equal(now.line, TEXTS.stillLocked);
      assert.equal(now.shown, true);
      assert.deepEqual(log.sentOfType("unlock").map((m) => m.s), ["wrong one"]);
      await until("the lock screen to turn the password down", UNLOCK_MS, () => xsl.refused() === 1, 50);
      assert.ok(xsl.running(), "a wrong password unlocked");
      assert.match(kestrova.output(), /unlock: typing the password at the lock screen/);
      assert.ok(!kestrova.output().includes("wrong one"), "the password is in the program's log");

      // The right password.
      const sentAt = Date.now();
      const before = log.received.length;
      await typeAndUnlock(page, PASSWORD);
      now = await card(page);
      assert.equal(now.line, TEXTS.unlocking);
      assert.equal(now.field, "");
      await unlocked(xsl);
      const exitedAt = Date.now();
      await unlockedOn(page, log, before);
      console.log(`# unlocked: the locker exited ${exitedAt - sentAt} ms after sending, ` +
        `the card went ${Date.now() - sentAt} ms after`);
      assert.equal(log.sentOfType("unlock").at(-1).s, PASSWORD);
      assert.ok(!kestrova.output().includes(PASSWORD), "the password is in the program's log");
    });

    test("\"Not now\" hides the card until the next lock", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      await recordToasts(context);
      const { page, log } = await openClient(context, kestrova.ownerLink);
      let xsl = await lock(t);
      await cardShown(page, true, "the card with the lock");
      await page.locator("#lockNotNow").tap();
      assert.equal((await card(page)).shown, false);

      // Still hidden when another viewer comes and everyone is told the state again.
      const otherContext = await phoneContext(browser);
      t.after(() => otherContext.close());
      const other = await connectOwner(otherContext, kestrova);
      assert.equal((await other.waitFor("hello")).locked, true);
      assert.equal((await card(page)).shown, false);

      // Unlocked on the computer itself, then locked again: the card is back.
      const before = log.received.length;
      await xsl.stop();
      await unlockedOn(page, log, before);
      xsl = await lock(t);
      await cardShown(page, true, "the card with the next lock");
      await xsl.stop();
      await until("the unlocked report", SEEN_MS, () => received(log, "lock").at(-1).locked === false, 50);
    });

    test("inside the app: the password is saved for Face ID once it unlocked, and Face ID unlocks next time",
      async (t) => {
        const context = await phoneContext(browser);
        t.after(() => context.close());
        await recordToasts(context);
        await stubApp(context, { unlockSaved: false });
        const { page, log } = await openClient(context, kestrova.ownerLink);

        let xsl = await lock(t);
        let shown = await cardShown(page, true, "the card with the lock");
        assert.deepEqual(shown.save, { text: TEXTS.save, ticked: true });
        assert.equal(shown.faceId, null, "Face ID offered with no password saved");
        await snapshot(page, "lock-card-app");

        let before = log.received.length;
        const sentAt = Date.now();
        await typeAndUnlock(page, PASSWORD);
        assert.deepEqual(await posted(page, "unlockSave"), [], "saved before the computer said it worked");
        await unlocked(xsl);
        await unlockedOn(page, log, before);
        const saves = await until("the password saved in the app", 5000, async () => {
          const all = await posted(page, "unlockSave");
          return all.length ? all : null;
        }, 50);
        console.log(`# saved for Face ID ${Date.now() - sentAt} ms after sending`);
        assert.equal(saves.length, 1);
        assert.equal(saves[0].password, PASSWORD);
        assert.match(saves[0].id, /^[a-z0-9]{8,}$/);
        await answerApp(page, saves[0].id, { ok: true });

        // Saved: the next lock offers Face ID, and what the app returns unlocks.
        xsl = await lock(t);
        shown = await cardShown(page, true, "the card with the next lock");
        assert.equal(shown.save, null);
        assert.equal(shown.faceId, TEXTS.faceId);
        before = log.received.length;
        const unlocksBefore = log.sentOfType("unlock").length;
        await page.locator("#lockFaceId").tap();
        const asked = await posted(page, "unlockGet");
        assert.equal(asked.length, 1);
        assert.match(asked[0].id, /^[a-z0-9]{8,}$/);
        assert.notEqual(asked[0].id, saves[0].id);
        assert.equal(log.sentOfType("unlock").length, unlocksBefore, "sent before the app answered");
        await answerApp(page, asked[0].id, { password: PASSWORD });
        assert.equal((await card(page)).line, TEXTS.unlocking);
        await until("the unlock sent", 5000, () => log.sentOfType("unlock").length === unlocksBefore + 1, 50);
        assert.equal(log.sentOfType("unlock").at(-1).s, PASSWORD);
        await unlocked(xsl);
        await unlockedOn(page, log, before);
        // Nothing new to save: the password came from the app.
        assert.equal((await posted(page, "unlockSave")).length, 1);
      });
  });

  describe("a pretended lock, sharing stopped, and logind's lock", () => {
    let systemBus;
    let logind;
    let logindLog;
    let work;
    let kestrova;
    const session = "/org/freedesktop/login1/session/e2e";

    before(async () => {
      work = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-logind-"));
      logindLog = path.join(work, "logind.log");
      // A bus of the test's own stands for the system bus, with a stand-in
      // logind holding a session of this user, found by XDG_SESSION_ID.
      systemBus = await startBus();
      logind = await systemBus.mock(["-t", "logind", "-l", logindLog],
        "org.freedesktop.login1", "/org/freedesktop/login1");
      await logind.mockCall("AddSession", "e2e", "seat0", `uint32 ${process.getuid()}`, "tester", "true");
      kestrova = await startKestrova({
        desktop,
        settings: "[General]\nsharingPaused=true\n",
        extraEnv: { DBUS_SYSTEM_BUS_ADDRESS: systemBus.address, XDG_SESSION_ID: "e2e", KESTROVA_PRETEND_LOCKED: "1" },
      });
    });

    after(async () => {
      if (kestrova) await stopCleanly(kestrova);
      if (systemBus) await systemBus.stop();
      if (work) fs.rmSync(work, { recursive: true, force: true });
    });

    test("a paused owner page shows no card; resumed, the card comes from hello", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const page = await context.newPage();
      // What the page's sockets received, each message marked with its socket.
      const messages = [];
      let sockets = 0;
      page.on("websocket", (ws) => {
        const socket = ++sockets;
        ws.on("framereceived", (f) => {
          if (typeof f.payload === "string") messages.push({ ...JSON.parse(f.payload), socket });
        });
      });
      await page.goto(kestrova.ownerLink);
      await until("the paused panel", 20000, async () => !(await page.isHidden("#wait h2")));
      assert.equal(await page.textContent("#wait h2"), "Sharing was stopped on the computer");
      assert.deepEqual(messages.filter((m) => m.t === "hello" || m.t === "paused").map((m) => [m.t, m.locked]),
        [["hello", true], ["paused", undefined]]);
      assert.equal(sockets, 1);
      assert.equal((await card(page)).shown, false, "the card over a stopped share");

      // Resuming reloads the page; the new page's hello brings the card.
      const before = sockets;
      await page.locator("#wait button").click();
      await until("the reloaded page's hello", 30000, () =>
        messages.some((m) => m.t === "hello" && m.socket > before), 50);
      const shown = await cardShown(page, true, "the card from hello").catch((error) => {
        error.message += "; the page heard " + JSON.stringify(messages.map((m) => [m.socket, m.t, m.locked]));
        throw error;
      });
      assert.equal(shown.title, TEXTS.title);
      assert.equal(shown.text, TEXTS.text);
      assert.equal(messages.filter((m) => m.t === "lock").length, 0, "a lock message came");
    });

    test("a hello that comes before the card's script has run still brings the card", async (t) => {
      // A document the test hands over counts as coming from elsewhere, and
      // its socket to this computer would be refused as a local network
      // access.
      const lenient = await launchBrowser(["--disable-features=LocalNetworkAccessChecks"]);
      t.after(() => lenient.close());
      const context = await phoneContext(lenient);
      const page = await context.newPage();
      let hellos = 0;
      page.on("websocket", (ws) => ws.on("framereceived", (f) => {
        if (typeof f.payload === "string" && JSON.parse(f.payload).t === "hello") ++hellos;
      }));
      // The page's scripts come inlined in one document, and a browser may
      // run its other work between two of them: here the card's script
      // waits behind one more script, served once the page has its hello
      // (or after 1 s, when the page opens its socket only after its scripts).
      let paused = false;
      await page.route((url) => url.pathname === "/" && url.searchParams.has("k"), async (route) => {
        const response = await route.fetch();
        const html = await response.text();
        const card = html.lastIndexOf("<script", html.indexOf("// The lock card:"));
        assert.ok(card > 0, "the card's script is not in the page");
        await route.fulfill({
          response,
          body: html.slice(0, card) + '<script src="/e2e-pause.js"></script>' + html.slice(card),
        });
      });
      await page.route("**/e2e-pause.js", async (route) => {
        await until("the hello", 1000, () => hellos > 0, 20).catch(() => {});
        paused = true;
        await route.fulfill({ contentType: "application/javascript", body: "" });
      });
      await page.goto(kestrova.ownerLink);
      await until("the hello and the card's script", 20000, () => hellos > 0 && paused, 50);
      const shown = await cardShown(page, true, "the card from hello");
      assert.equal(shown.title, TEXTS.title);
    });

    test("Face ID inside the app: a cancel says nothing, another error says so, a password is sent", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      await stubApp(context, { unlockSaved: true });
      const { page, log } = await openClient(context, kestrova.ownerLink);
      const shown = await cardShown(page, true, "the card from hello");
      assert.equal(shown.faceId, TEXTS.faceId);
      assert.equal(shown.save, null, "offered to save with a password saved");

      const ask = async () => {
        const count = (await posted(page, "unlockGet")).length;
        await page.locator("#lockFaceId").tap();
        const all = await posted(page, "unlockGet");
        assert.equal(all.length, count + 1);
        return all.at(-1).id;
      };
      const cancelled = await ask();
      await answerApp(page, cancelled, { error: "cancelled" });
      assert.equal((await card(page)).line, "");
      const failed = await ask();
      assert.notEqual(failed, cancelled);
      await answerApp(page, failed, { error: "unavailable" });
      let now = await card(page);
      assert.equal(now.line, TEXTS.faceIdFailed);
      assert.equal(now.shown, true);
      // An answer to a request already answered is no answer.
      await answerApp(page, cancelled, { password: "late answer" });
      assert.equal((await card(page)).line, TEXTS.faceIdFailed);

      const given = await ask();
      await answerApp(page, given, { password: "from the app ✓" });
      now = await card(page);
      assert.equal(now.line, TEXTS.unlocking);
      await until("the unlock sent", 5000, () => log.sentOfType("unlock").length > 0, 50);
      assert.deepEqual(log.sentOfType("unlock").map((m) => m.s), ["from the app ✓"]);
      // The lock is only pretended: the program types nothing.
      await until("the program's answer", 5000, () =>
        kestrova.output().includes("unlock ignored: the computer isn't locked"), 50);
      assert.ok(!kestrova.output().includes("unlock: typing"), kestrova.output());
      assert.ok(!kestrova.output().includes("late answer") && !kestrova.output().includes("from the app"));
    });

    test("logind's LockedHint reaches the page as it changes, not at the next look", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      await recordToasts(context);
      const { page, log } = await openClient(context, kestrova.ownerLink);
      await cardShown(page, true, "the card from hello");

      // The program reads LockedHint every 3 s besides the signal; each
      // change is made right after such a read, so that only the signal can
      // bring it to the page within 2.5 s.
      const reads = () => (fs.readFileSync(logindLog, "utf8").match(/Get .*session\/e2e .*LockedHint/g) || []).length;
      async function flip(locked, { afterRead = true } = {}) {
        const count = reads();
        if (afterRead) await until("the program's next look at LockedHint", 5000, () => reads() > count, 20);
        const before = received(log, "lock").length;
        const flippedAt = Date.now();
        await systemBus.call("org.freedesktop.login1", session, "org.freedesktop.login1.Session.SetLockedHint",
          String(locked));
        await until(`lock ${locked} on the page`, 10000, () => received(log, "lock").length > before, 20);
        const took = Date.now() - flippedAt;
        assert.deepEqual(received(log, "lock").slice(before), [{ t: "lock", locked }]);
        assert.ok(took < 2500, `lock ${locked} came ${took} ms after the change`);
        return took;
      }

      // Locked in truth as well as pretended: nothing changes on the page.
      const took = [await flip(true, { afterRead: false })];
      assert.equal((await card(page)).shown, true);
      took.push(await flip(false));
      await cardShown(page, false, "the card to go", 2000);
      await until("the unlocked toast", 2000, async () => (await toasts(page)).includes(TEXTS.unlocked), 50);
      took.push(await flip(true));
      await cardShown(page, true, "the card with the lock", 2000);
      console.log(`# logind changes reached the page in ${took.join(", ")} ms`);
      assert.match(kestrova.output(), /screen locked/);
      assert.match(kestrova.output(), /screen unlocked/);
    });
  });
});

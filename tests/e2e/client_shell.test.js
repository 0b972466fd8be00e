"use strict";
// The owner's controls on the web page against the real program on a
// private X desktop: the settings sheet (code, link, devices, restart), the
// pairing dialog, the install hint, and sharing stopped and resumed.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startDesktop } = require("./support/desktop");
const {
  startKestrova, stopCleanly, launchBrowser, phoneContext, desktopContext, connectOwner, snapshot,
  registryDate, answers,
} = require("./support/kestrova");
const { openClient, readPicture, pairGuest, request, until } = require("./support/client");

// The newest message of `type` the page received.
function lastReceived(log, type) {
  for (let i = log.received.length - 1; i >= 0; i--) {
    const m = log.received[i].message;
    if (m && m.t === type) return m;
  }
  return null;
}

// The owner sheet's device rows as { name, detail, button }.
function deviceRows(page) {
  return page.$$eval("#deviceList .device", (rows) => rows.map((row) => ({
    name: row.querySelector(".name").textContent,
    detail: row.querySelector(".detail").textContent,
    button: row.querySelector("button")?.textContent ?? null,
  })));
}

describe("web client: the owner's controls", () => {
  let desktop;
  let browser;

  before(async () => {
    desktop = await startDesktop({ width: 1280, height: 800 });
    await desktop.setRoot("#2060c0");
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (desktop) await desktop.stop();
  });

  describe("the settings sheet", () => {
    let kestrova;
    before(async () => { kestrova = await startKestrova({ desktop }); });
    after(async () => { if (kestrova) await stopCleanly(kestrova); });

    test("the owner's code, its bar and the link, and a restart that asks first", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const { page, log } = await openClient(context, kestrova.ownerLink, { clock: true });
      await page.locator("#settingsButton").tap();
      assert.equal(await page.isVisible("#settingsSheet"), true);
      // Only the iPhone app has other computers to go back to.
      assert.equal(await page.isVisible("#yourComputers"), false);

      const grouped = (code) => code.slice(0, 3) + " " + code.slice(3);
      const first = lastReceived(log, "pair");
      await until("the code shown", 10000, async () => (await page.textContent("#pairCode")) === grouped(first.code));
      const width = () => page.$eval("#pairBar", (el) => el.getBoundingClientRect().width);
      const next = await until("the next code", 15000, () => {
        const m = lastReceived(log, "pair");
        return m.code !== first.code ? m : null;
      }, 200);
      await until("the next code shown", 5000, async () => (await page.textContent("#pairCode")) === grouped(next.code));
      const wide = await width();
      await page.clock.runFor(2000);
      assert.ok((await width()) < wide, "the bar did not shrink");
      // No relay host: the direct link, with nothing appended.
      assert.equal(await page.textContent("#pairLink"), next.link);
      assert.match(next.link, /^http:\/\/[^/]+:9248\/$/);
      await snapshot(page, "settings-sheet-owner");

      const restart = page.locator("#restartButton");
      await restart.tap();
      assert.equal(await restart.textContent(), "Click again to restart");
      await page.clock.runFor(3000);
      assert.equal(await restart.textContent(), "Restart Kestrova on the computer");
      assert.equal(log.sentOfType("restart").length, 0);
      await restart.tap();
      await restart.tap();
      await until("one restart sent", 5000, () => log.sentOfType("restart").length === 1);
      assert.equal(await page.textContent("#waitText"), "Restarting Kestrova on the computer…");
      // The program starts again as a new process; the next tests use it.
      const before = kestrova.pid();
      await until("a new copy", 30000, () => {
        const now = kestrova.lockPid();
        return now && now !== before;
      });
      await until("the new copy answers", 60000, () => answers(kestrova.baseURL + "/"));
    });

    test("a guest's row: Disconnect asks first, and the second tap cuts it off", async (t) => {
      const context = await desktopContext(browser);
      t.after(() => context.close());
      const { page, log } = await openClient(context, kestrova.ownerLink, { clock: true });
      const owner = await connectOwner(context, kestrova);
      // A name with markup shows as the text it is.
      const name = "<img src=x onerror=\"window.pwned=1\">";
      const guest = await pairGuest(kestrova, owner, name);
      const guestContext = await phoneContext(browser);
      t.after(() => guestContext.close());
      const guestClient = await openClient(guestContext, `${kestrova.baseURL}/?k=${guest.token}`);

      await page.locator("#barSettings").click();
      const row = () => page.locator("#deviceList .device").filter({ has: page.locator(".name", { hasText: name }) });
      await until("the guest's row online", 15000, async () =>
        (await row().count()) === 1 && /^Guest · connected now · /.test(await row().locator(".detail").textContent()));
      assert.match(await row().locator(".detail").textContent(),
        /^Guest · connected now · check-in in 24 h · added .+$/);
      const rows = await deviceRows(page);
      assert.ok(rows.some((r) => r.detail.includes("this device") && r.button === null), JSON.stringify(rows));
      assert.equal(await page.evaluate(() => window.pwned), undefined);

      const disconnect = row().locator("button");
      await disconnect.click();
      assert.equal(await disconnect.textContent(), "Sure?");
      await page.clock.runFor(3000);
      assert.equal(await disconnect.textContent(), "Disconnect");
      assert.equal(log.sentOfType("forget").length, 0);
      await disconnect.click();
      await disconnect.click();
      await until("the guest told to go", 10000, () =>
        guestClient.log.received.some((m) => m.message && m.message.t === "bye"));
      await until("the guest's row gone", 10000, async () => (await row().count()) === 0);
      assert.deepEqual(log.sentOfType("forget").map((m) => m.id), [guest.id]);
    });

    test("a pairing request asks the owner's page, which can make it an owner", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const { page, log } = await openClient(context, kestrova.ownerLink);
      const code = lastReceived(log, "pair").code;
      const asked = await request("POST", kestrova.baseURL + "/pair", JSON.stringify({ code, name: "E2E Guest" }));
      assert.equal(asked.status, 200, asked.text);
      const { id } = JSON.parse(asked.text);
      const answer = request("GET", `${kestrova.baseURL}/pair/wait?id=${encodeURIComponent(id)}`);

      await until("the pairing dialog", 15000, () => page.isVisible("#pairSheet"));
      assert.equal(await page.textContent("#pairTitle"), "Allow “E2E Guest” to use this computer?");
      assert.equal(await page.textContent("#pairText"),
        "It will see the screen and be able to click and type. It has to be allowed again every day.");
      await snapshot(page, "pairing-dialog");
      await page.locator("#pairOwn").check();
      await page.locator("#pairAllow").tap();
      assert.equal(JSON.parse((await answer).text).status, "allowed");
      assert.deepEqual(log.sentOfType("pairdecide").map(({ id: i, allow, owner }) => ({ i, allow, owner })),
        [{ i: id, allow: true, owner: true }]);
      assert.equal(await page.isVisible("#pairSheet"), false);
      await page.locator("#settingsButton").tap();
      await until("the new owner's row", 10000, async () =>
        (await deviceRows(page)).some((r) => r.name === "E2E Guest" && r.detail.startsWith("Owner")));
    });

    test("Copy the link copies it, and says so only when the copy worked", async (t) => {
      const context = await desktopContext(browser);
      t.after(() => context.close());
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: kestrova.baseURL });
      const { page, log } = await openClient(context, kestrova.ownerLink);
      await page.locator("#barSettings").click();
      await page.locator("#copyLink").click();
      await until("Copied", 5000, async () => (await page.textContent("#copyLink")) === "Copied");
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), lastReceived(log, "pair").link);

      const blocked = await desktopContext(browser);
      t.after(() => blocked.close());
      await blocked.addInitScript(() => {
        Object.defineProperty(navigator, "clipboard", { value: undefined });
        document.execCommand = () => false;
      });
      const other = await openClient(blocked, kestrova.ownerLink);
      await other.page.locator("#barSettings").click();
      await other.page.locator("#copyLink").click();
      await until("the blocked toast", 5000, async () =>
        (await other.page.textContent("#toast")) === "This browser blocked the copy");
      assert.equal(await other.page.textContent("#copyLink"), "Copy the link");
    });

    test("notifications for this device: on, off for good, refused, blocked, and inside the app", async (t) => {
      // No push service is reachable from here: subscriptions are made up.
      const fakePush = () => {
        let current = null;
        PushManager.prototype.subscribe = async function () {
          if (window.refuseSubscribe) throw new Error("no push service");
          current = {
            endpoint: "https://127.0.0.1:9/e2e",
            toJSON() {
              return { endpoint: this.endpoint, expirationTime: null,
                keys: { p256dh: "BNcRdreALRFXTkOOUHK1EtK2wtaz5Ry4YfYCA_0QTpQtUbVlUls0VJXg7A8u-Ts1XbjhazAkj7I99e8QcYP7DkM", auth: "tBHItJI5svbpez7KI4CCXg" } };
            },
            async unsubscribe() { current = null; return true; },
          };
          return current;
        };
        PushManager.prototype.getSubscription = async function () { return current; };
      };
      const pushes = (log) => log.sentOfType("push").map((m) => (m.sub === null ? null : m.sub ? m.sub.endpoint : m.apns));

      const context = await desktopContext(browser);
      t.after(() => context.close());
      await context.grantPermissions(["notifications"], { origin: kestrova.baseURL });
      await context.addInitScript(fakePush);
      const { page, log } = await openClient(context, kestrova.ownerLink);
      // Allowed already: subscribed at once.
      await until("the subscription sent", 15000, () => pushes(log).length === 1);
      assert.deepEqual(pushes(log), ["https://127.0.0.1:9/e2e"]);
      await page.locator("#barSettings").click();
      await until("this device's row with notifications", 10000, async () =>
        (await deviceRows(page)).some((r) => r.detail.includes("this device") && r.detail.includes("notifications on")));
      assert.equal(await page.textContent("#pushText"), "This device is asked when someone enters the code.");
      await page.locator("#pushToggle").click();
      await until("turned off", 10000, async () => (await page.textContent("#pushText")) === "Off for this device.");
      assert.deepEqual(pushes(log), ["https://127.0.0.1:9/e2e", null]);

      // Off stays off across a reload.
      const again = await openClient(context, kestrova.ownerLink);
      await again.page.locator("#barSettings").click();
      await until("the row painted", 10000, async () => (await again.page.textContent("#pushText")) === "Off for this device.");
      assert.deepEqual(pushes(again.log), []);
      await again.page.locator("#pushToggle").click();
      await until("on again", 10000, () => pushes(again.log).length === 1);

      // A push service that refuses: nothing is sent, and nothing claims it is on.
      const refusing = await desktopContext(browser);
      t.after(() => refusing.close());
      await refusing.grantPermissions(["notifications"], { origin: kestrova.baseURL });
      await refusing.addInitScript(fakePush);
      await refusing.addInitScript(() => { window.refuseSubscribe = true; });
      const refused = await openClient(refusing, kestrova.ownerLink);
      await refused.page.locator("#barSettings").click();
      await until("the row painted", 10000, async () =>
        (await refused.page.textContent("#pushText")) === "Get a notification when someone enters the code.");
      assert.deepEqual(pushes(refused.log), []);

      // Refused in the browser's settings.
      const denying = await desktopContext(browser);
      t.after(() => denying.close());
      await denying.addInitScript(() => {
        Object.defineProperty(Notification, "permission", { get: () => "denied" });
      });
      const denied = await openClient(denying, kestrova.ownerLink);
      await denied.page.locator("#barSettings").click();
      await until("the blocked text", 10000, async () =>
        (await denied.page.textContent("#pushText")) === "Blocked in this browser's settings.");

      // Inside the iPhone app: its token, a fixed option, and the way back.
      const app = await phoneContext(browser);
      t.after(() => app.close());
      await app.addInitScript(() => {
        window.kestrovaApp = { native: true, apns: "ab".repeat(32) };
        window.posted = [];
        window.webkit = { messageHandlers: { kestrova: { postMessage: (m) => window.posted.push(m) } } };
      });
      const inApp = await openClient(app, kestrova.ownerLink);
      await until("the token sent", 10000, () => pushes(inApp.log).length === 1);
      assert.deepEqual(pushes(inApp.log), ["ab".repeat(32)]);
      await inApp.page.locator("#settingsButton").tap();
      assert.equal(await inApp.page.textContent("#pushText"), "This phone is asked when someone enters the code.");
      assert.equal(await inApp.page.isDisabled("#pushToggle"), true);
      await inApp.page.locator("#yourComputers").tap();
      assert.equal(await inApp.page.isVisible("#settingsSheet"), false);
      assert.ok((await inApp.page.evaluate(() => window.posted)).some((m) => m.t === "close"));
    });

    test("the service worker shows one fixed notification per push and controls the page at once", async (t) => {
      const context = await desktopContext(browser);
      t.after(() => context.close());
      await context.grantPermissions(["notifications"], { origin: kestrova.baseURL });
      // No push service is reachable from here: subscribing fails at once.
      await context.addInitScript(() => {
        PushManager.prototype.subscribe = async () => { throw new Error("no push service"); };
      });
      const { page } = await openClient(context, kestrova.ownerLink);
      const devtools = await context.newCDPSession(page);
      const registrations = [];
      devtools.on("ServiceWorker.workerRegistrationUpdated", (event) => registrations.push(...event.registrations));
      await devtools.send("ServiceWorker.enable");
      // The page registers the worker itself; it takes over without a reload.
      await until("the worker controls the page", 15000, () =>
        page.evaluate(() => navigator.serviceWorker.controller !== null));
      const registration = await until("the worker's registration", 10000, () =>
        registrations.find((r) => r.scopeURL.startsWith(kestrova.baseURL) && !r.isDeleted));

      const notifications = () => page.evaluate(async () => {
        const ready = await navigator.serviceWorker.ready;
        return (await ready.getNotifications({ tag: "pair" })).map((n) => ({ title: n.title, body: n.body, icon: n.icon }));
      });
      const push = () => devtools.send("ServiceWorker.deliverPushMessage",
        { origin: new URL(kestrova.baseURL).origin, registrationId: registration.registrationId, data: "" });
      await push();
      const shown = await until("the notification", 10000, async () => {
        const list = await notifications();
        return list.length ? list : null;
      });
      assert.equal(shown.length, 1);
      assert.equal(shown[0].title, "Kestrova");
      assert.equal(shown[0].body, "Someone wants to use your computer. Tap to review.");
      assert.ok(shown[0].icon.endsWith("icon.png"), shown[0].icon);
      // A second push alerts again under the same tag: still one.
      await push();
      await page.waitForTimeout(300);
      assert.equal((await notifications()).length, 1);
    });

    test("layout, picture and control options are stored and sent at once", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const { page, log } = await openClient(context, kestrova.ownerLink);
      await page.locator("#settingsButton").tap();
      assert.equal(await page.locator("#layoutPhone").getAttribute("aria-pressed"), "true");
      // Only the phone's options show in the phone layout.
      const shown = async () => {
        const ids = ["optDesk", "optFit", "optSharp", "optPad", "optMouse", "optCtrlCmd"];
        const visible = [];
        for (const id of ids) if (await page.isVisible("#" + id)) visible.push(id);
        return visible;
      };
      assert.deepEqual(await shown(), ["optDesk", "optFit", "optPad", "optMouse"]);
      assert.equal(await page.isChecked("#optFit"), true);

      // A mouse on the phone shows the whole screen, unfitted.
      const before = log.sentOfType("prefs").length;
      await page.locator("#optMouse").check();
      await until("prefs sent", 5000, () => log.sentOfType("prefs").length > before);
      const sent = log.sentOfType("prefs").at(-1);
      assert.deepEqual([sent.desk, sent.fit], [true, false]);
      assert.deepEqual([await page.isChecked("#optDesk"), await page.isChecked("#optFit")], [true, false]);
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("velmorin-prefs")));
      assert.deepEqual([stored.phone.mouse, stored.phone.desk, stored.phone.fit], [true, true, false]);

      await page.locator("#layoutComputer").tap();
      await until("the computer layout", 5000, () => page.evaluate(() => document.body.classList.contains("computer")));
      assert.deepEqual(await shown(), ["optDesk", "optSharp", "optCtrlCmd"]);
    });

    test("the install hint shows once in iPhone Safari until OK", async (t) => {
      const context = await phoneContext(browser, { installHint: true });
      t.after(() => context.close());
      const { page, log } = await openClient(context, kestrova.ownerLink);
      assert.equal(await page.isVisible("#installHint"), true);
      assert.equal(await page.textContent("#installText"),
        "Tap Share, then Add to Home Screen, and open that icon. It uses the whole screen, with no address bar.");
      const viewports = log.sentOfType("viewport").length;
      await page.locator("#installOK").tap();
      assert.equal(await page.isVisible("#installHint"), false);
      await until("a new viewport", 5000, () => log.sentOfType("viewport").length > viewports);
      await page.reload();
      await page.waitForLoadState();
      assert.equal(await page.isVisible("#installHint"), false);
    });
  });

  describe("with a relay host, a second owner device and a guest due to check in", () => {
    const OWNER_LINK = "a1".repeat(24);
    const OWNER_PHONE = "b2".repeat(24);
    const GUEST = "c3".repeat(24);
    const record = (id, name, token, owner, checkedIn) => {
      const date = registryDate(checkedIn);
      return { id, name, token, owner, added: date, verifiedAt: date, passkeys: [] };
    };
    let kestrova;

    before(async () => {
      const now = new Date();
      const twoDaysAgo = new Date(now.getTime() - 2 * 86400 * 1000);
      kestrova = await startKestrova({
        desktop,
        devices: [
          record("0000000000aa", "Link from the Mac window", OWNER_LINK, true, now),
          record("0000000000bb", "Owner phone", OWNER_PHONE, true, now),
          record("0000000000cc", "Due guest", GUEST, false, twoDaysAgo),
        ],
        // Nothing listens there: the link is known, the relay never connects.
        files: { "relay.json": JSON.stringify({ id: "e2erelay0001", key: "k".repeat(43), host: "127.0.0.1:9" }) },
      });
    });
    after(async () => { if (kestrova) await stopCleanly(kestrova); });

    test("the link waits for the relay; a renewal is asked without the owner switch", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const phone = await openClient(context, `${kestrova.baseURL}/?k=${OWNER_PHONE}`);
      const link = await openClient(await desktopContext(browser), kestrova.ownerLink);
      t.after(() => link.page.context().close());
      await phone.page.locator("#settingsButton").tap();
      await until("the relay link", 10000, async () =>
        (await phone.page.textContent("#pairLink")) === "http://127.0.0.1:9/m/e2erelay0001/ (relay not connected yet)");
      await phone.page.locator("#settingsDone").tap();

      // The guest's daily check, asked from its verify page.
      const guestContext = await phoneContext(browser);
      t.after(() => guestContext.close());
      const guestPage = await guestContext.newPage();
      await guestPage.goto(`${kestrova.baseURL}/?k=${GUEST}`);
      await guestPage.locator("#go").tap();
      for (const page of [phone.page, link.page]) {
        await until("the renewal dialog", 15000, () => page.isVisible("#pairSheet"));
        assert.equal(await page.textContent("#pairTitle"), "Let “Due guest” keep using this computer?");
        assert.equal(await page.textContent("#pairText"),
          "Its daily check is due. Allow it for another day, or say no to cut it off.");
        assert.equal(await page.isVisible("#pairOwnRow"), false);
      }
      await phone.page.locator("#pairAllow").tap();
      const decided = phone.log.sentOfType("pairdecide");
      assert.equal(decided.length, 1);
      assert.equal(decided[0].owner, false);
      // The other owner page hears that it was answered.
      await until("the other dialog closed", 10000, async () => !(await link.page.isVisible("#pairSheet")));
      assert.equal(link.log.sentOfType("pairdecide").length, 0);
    });

    test("New link gives the shared link a new key and turns its pages away", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const phone = await openClient(context, `${kestrova.baseURL}/?k=${OWNER_PHONE}`);
      const linkContext = await desktopContext(browser);
      t.after(() => linkContext.close());
      await phone.page.locator("#settingsButton").tap();
      const row = phone.page.locator("#deviceList .device").filter({
        has: phone.page.locator(".name", { hasText: "Link from the Mac window" }),
      });
      await until("the shared link's row", 10000, async () => (await row.count()) === 1);
      const button = row.locator("button");
      assert.equal(await button.textContent(), "New link");
      await button.tap();
      assert.equal(await button.textContent(), "Sure?");
      // A viewer connecting sends the list again; the arming stays.
      const lists = phone.log.received.filter((m) => m.message && m.message.t === "devices").length;
      const old = await openClient(linkContext, kestrova.ownerLink);
      await until("the list sent again", 10000, () =>
        phone.log.received.filter((m) => m.message && m.message.t === "devices").length > lists);
      assert.equal(await button.textContent(), "Sure?");
      await button.tap();
      await until("resetlink sent", 5000, () => phone.log.sentOfType("resetlink").length === 1);
      await until("the old link's page turned away", 15000, async () =>
        (await old.page.textContent("#waitText")) === "This device was removed from the computer. Reload to pair again.");
      const again = await linkContext.newPage();
      await again.goto(kestrova.ownerLink);
      await again.locator("#code").waitFor({ state: "attached", timeout: 10000 });
    });
  });

  test("sharing stopped at start: the owner resumes it from the page, a guest comes back by itself",
    async (t) => {
      const kestrova = await startKestrova({ desktop, settings: "[General]\nsharingPaused=true\n" });
      t.after(() => kestrova.stop());
      const context = await desktopContext(browser);
      t.after(() => context.close());

      const owner = await connectOwner(context, { ...kestrova, ownerLink: kestrova.baseURL + "/icon.png" });
      const guest = await pairGuest(kestrova, owner, "E2E Guest");
      await owner.close();

      // The guest is turned away and says so, and tries again 15 s later.
      const guestContext = await phoneContext(browser);
      t.after(() => guestContext.close());
      const guestPage = await guestContext.newPage();
      await guestPage.clock.install();
      await guestPage.goto(`${kestrova.baseURL}/?k=${guest.token}`);
      await until("the guest's paused text", 20000, async () =>
        (await guestPage.textContent("#waitText")) ===
          "Sharing was stopped on the computer. This page reconnects when it’s back.");

      const { page } = await openClient(context, kestrova.ownerLink);
      await until("the owner's paused panel", 20000, async () => !(await page.isHidden("#wait h2")));
      assert.equal(await page.textContent("#wait h2"), "Sharing was stopped on the computer");
      assert.equal(await page.textContent("#wait p"), "Nobody can see or control it until it’s turned back on.");
      await snapshot(page, "paused-owner");
      const resume = page.locator("#wait button");
      assert.equal(await resume.textContent(), "Resume sharing");
      await resume.click();
      // The program answers by reloading every page; the button is caught
      // before that only when the answer is slow, so it is not asserted.
      let last = null;
      await until("the owner's picture after resuming", 30000, async () => {
        last = await readPicture(page).catch((e) => String(e));
        return last && last.kind && !last.waiting;
      }, 250).catch(async (error) => {
        error.message += " " + JSON.stringify(last) + " " + (await page.textContent("#wait").catch(() => "")) +
          "\n" + kestrova.output();
        throw error;
      });

      await guestPage.clock.runFor(15000);
      await until("the guest's picture after resuming", 30000, async () => {
        const seen = await readPicture(guestPage).catch(() => null);
        return seen && seen.kind !== null && !seen.waiting;
      }, 250);
      await stopCleanly(kestrova);
    });
});

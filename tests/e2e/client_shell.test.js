"use strict";
// The owner's controls on the web page against the real program on a
// private X desktop: sharing stopped and resumed from the page.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startDesktop } = require("./support/desktop");
const {
  startKestrova, stopCleanly, launchBrowser, phoneContext, desktopContext, connectOwner, snapshot,
} = require("./support/kestrova");
const { openClient, readPicture, pairGuest, until } = require("./support/client");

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

"use strict";
// The check-in page of the real program: a guest whose daily check is due
// asks the owner, who lets it keep going; an owner on a plain-HTTP link is
// told to open the secure one.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const {
  startKestrova, stopCleanly, registryDate, launchBrowser, phoneContext, desktopContext,
  connectOwner,
  expectValue, snapshot,
} = require("./support/kestrova");

const OWNER_LINK = "a1".repeat(24);
const OWNER_PHONE = "b2".repeat(24);
const GUEST = "c3".repeat(24);
// Quotes, a backslash and markup must reach the page as plain text.
const GUEST_NAME = 'Mira "the" \\ phone </script><b>';

function record(id, name, token, owner, checkedIn) {
  const date = registryDate(checkedIn);
  return { id, name, token, owner, added: date, verifiedAt: date, passkeys: [] };
}

describe("verify page", () => {
  let kestrova;
  let browser;
  let owner;

  before(async () => {
    const now = new Date();
    const twoDaysAgo = new Date(now.getTime() - 2 * 86400 * 1000);
    kestrova = await startKestrova({
      devices: [
        record("0000000000aa", "Link from the Mac window", OWNER_LINK, true, now),
        record("0000000000bb", "Owner phone", OWNER_PHONE, true, twoDaysAgo),
        record("0000000000cc", GUEST_NAME, GUEST, false, twoDaysAgo),
      ],
    });
    assert.equal(kestrova.ownerToken, OWNER_LINK);
    // A name for the program's address that Chromium does not count as a
    // secure context, as a home-network link is not.
    const { hostname } = new URL(kestrova.baseURL);
    browser = await launchBrowser([`--host-resolver-rules=MAP mac.test ${hostname}`]);
    owner = await connectOwner(await desktopContext(browser), kestrova);
  });

  after(async () => {
    if (browser) await browser.close();
    if (kestrova) await stopCleanly(kestrova);
  });

  test("a guest asks the owner and is let back in", async (t) => {
    const hello = await owner.waitFor("hello");
    const context = await phoneContext(browser);
    t.after(() => context.close());
    const page = await context.newPage();
    const response = await page.goto(`${kestrova.baseURL}/?k=${GUEST}`);
    assert.equal(response.status(), 200);

    const button = page.locator("#go");
    const status = page.locator("#status");
    await expectValue("heading", () => page.locator("h1").textContent(), "Verify it’s you");
    await expectValue("button", () => button.textContent(), "Ask the owner");
    assert.equal(await button.isDisabled(), false);
    assert.equal(await page.locator("#why").textContent(),
      `Every device checks in once a day. The owner of ${hello.mac} will be asked to let ` +
      `${GUEST_NAME} keep going.`);
    await snapshot(page, "verify-guest");

    await button.tap();
    await expectValue("status", () => status.textContent(), "Waiting for the owner…");
    assert.equal(await button.isDisabled(), true);

    const request = await owner.waitFor("pairreq", (m) => m.renew === true);
    assert.equal(request.name, GUEST_NAME);
    await owner.send({ t: "pairdecide", id: request.id, allow: true, owner: false });

    // Checked in: the page reloads as the web client.
    await page.waitForURL((url) => url.pathname === "/" && url.search === "", { timeout: 20000 });
    await expectValue("check-in page gone", () => page.evaluate(() => !!document.getElementById("why")), false);
    assert.doesNotMatch(await page.content(), /Verify it’s you/);
  });

  test("an owner on a plain-HTTP link is sent to the secure one", async (t) => {
    const context = await phoneContext(browser);
    t.after(() => context.close());
    const page = await context.newPage();
    const port = new URL(kestrova.baseURL).port;
    const response = await page.goto(`http://mac.test:${port}/?k=${OWNER_PHONE}`);
    assert.equal(response.status(), 200);
    assert.equal(await page.evaluate(() => window.isSecureContext), false);

    const hello = await owner.waitFor("hello");
    const button = page.locator("#go");
    await expectValue("button", () => button.textContent(), "Open the secure link to continue");
    assert.equal(await button.isDisabled(), true);
    assert.equal(await page.locator("#why").textContent(),
      `Every device checks in once a day before it can use ${hello.mac}.`);
    await snapshot(page, "verify-owner-plain");

    // The endpoint says the same to a page that tries anyway.
    const reply = await page.evaluate(async () => {
      const r = await fetch("verify/options", { method: "POST", body: "{}" });
      return { status: r.status, body: await r.json() };
    });
    assert.deepEqual(reply, { status: 400, body: { error: "Face ID needs the secure link." } });
  });
});

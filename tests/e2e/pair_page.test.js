"use strict";
// A phone pairs through the pair page of the real program while the owner,
// connected over the program's WebSocket, admits it.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const {
  startKestrova, stopCleanly, launchBrowser, phoneContext, desktopContext, connectOwner,
  expectValue, snapshot,
} = require("./support/kestrova");

const grouped = (digits) => (digits.length > 3 ? `${digits.slice(0, 3)} ${digits.slice(3)}` : digits);

describe("pair page", () => {
  let kestrova;
  let browser;
  let owner;

  before(async () => {
    kestrova = await startKestrova();
    browser = await launchBrowser();
    owner = await connectOwner(await desktopContext(browser), kestrova);
  });

  after(async () => {
    if (browser) await browser.close();
    if (kestrova) await stopCleanly(kestrova);
  });

  // The newest code the owner was shown: a code is still accepted for one
  // rotation after it is replaced, so reading it right before typing is safe.
  async function currentCode() {
    const pair = await owner.waitFor("pair");
    assert.match(pair.code, /^[0-9]{6}$/);
    return pair.code;
  }

  async function openPairPage(context) {
    const page = await context.newPage();
    const response = await page.goto(kestrova.baseURL + "/");
    assert.equal(response.status(), 200);
    return page;
  }

  test("a guest types the code, waits, and is let in by the owner", async (t) => {
    const hello = await owner.waitFor("hello");
    assert.equal(hello.owner, true);

    const guest = await phoneContext(browser);
    t.after(() => guest.close());
    const page = await openPairPage(guest);
    const field = page.locator("#code");
    const status = page.locator("#status");

    await expectValue("heading", () => page.locator("h1").textContent(), `Connect to ${hello.mac}`);
    assert.equal(await page.locator("#name").inputValue(), "iPhone");

    const code = await currentCode();
    await field.tap();
    await field.pressSequentially(code.slice(0, 5));
    await expectValue("code field after five digits", () => field.inputValue(), grouped(code.slice(0, 5)));
    // The sixth digit submits on its own.
    await field.pressSequentially(code.slice(5));
    await expectValue("status", () => status.textContent(), "Waiting for the owner to allow it…");
    assert.equal(await field.inputValue(), grouped(code));
    assert.equal(await page.locator("#go").isDisabled(), true);
    await snapshot(page, "pair-waiting");

    const request = await owner.waitFor("pairreq", (m) => m.name === "iPhone");
    assert.equal(request.renew, false);
    assert.equal(typeof request.id, "string");
    await owner.send({ t: "pairdecide", id: request.id, allow: true, owner: false });

    await page.waitForURL((url) => url.pathname === "/" && url.searchParams.has("k"), { timeout: 20000 });
    const stored = await page.evaluate(() => localStorage.getItem("velmorin-key"));
    assert.match(stored ?? "", /^[0-9a-f]{48}$/);
    assert.notEqual(stored, kestrova.ownerToken);
    assert.equal(page.url(), `${kestrova.baseURL}/?k=${encodeURIComponent(stored)}`);
    const cookie = (await guest.cookies(kestrova.baseURL)).find((c) => c.name === "velmorin");
    assert.equal(cookie?.value, stored);

    // The new key opens the viewer page, whose own socket opens.
    await page.locator("#stage").waitFor({ state: "attached" });
    assert.equal(await field.count(), 0);
    await expectValue("viewer connected", () => page.evaluate(() =>
      document.getElementById("wait").hidden ||
      document.getElementById("waitText").textContent === "Opening your computer…"), true);

    await owner.waitFor("pairdone", (m) => m.id === request.id);
    const devices = await owner.waitFor("devices",
      (m) => m.list.some((d) => d.name === "iPhone" && d.owner === false));
    assert.equal(devices.list.filter((d) => d.name === "iPhone").length, 1);
  });

  test("a wrong code is refused with the program's message", async (t) => {
    const guest = await phoneContext(browser);
    t.after(() => guest.close());
    const page = await openPairPage(guest);
    const field = page.locator("#code");
    const status = page.locator("#status");

    // A code that is none of those shown so far; the one shown just before the
    // owner connected is unknown, a one-in-a-million clash.
    const seen = new Set((await owner.messages()).filter((m) => m.t === "pair").map((m) => m.code));
    let wrong = (Number(await currentCode()) + 500000) % 1000000;
    while (seen.has(String(wrong).padStart(6, "0"))) wrong = (wrong + 1) % 1000000;
    wrong = String(wrong).padStart(6, "0");
    const requestsBefore = (await owner.messages()).filter((m) => m.t === "pairreq").length;

    await field.tap();
    await field.pressSequentially(wrong);
    // The refusal comes a second late, so the checking state is seen first.
    await expectValue("status while checking", () => status.textContent(), "Checking…", 5000);
    await expectValue("status", () => status.textContent(), "That is not the code on the computer.");
    assert.equal(await status.getAttribute("class"), "status bad");
    assert.equal(await page.locator("#go").isDisabled(), false);
    assert.equal(await field.inputValue(), grouped(wrong));
    assert.equal(new URL(page.url()).search, "");
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorin-key")), null);
    assert.equal((await owner.messages()).filter((m) => m.t === "pairreq").length, requestsBefore);
    await snapshot(page, "pair-wrong-code");
  });
});

"use strict";
// The web client against the real program on a private X desktop: the
// picture (video and JPEG) matches what X shows, every picture is
// acknowledged once, the page reconnects after the program restarts, and it
// obeys the desktop's hello, verify and bye.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startDesktop } = require("./support/desktop");
const {
  startKestrova, stopCleanly, launchBrowser, phoneContext, desktopContext, connectOwner, expectValue,
  snapshot,
} = require("./support/kestrova");
const {
  openClient, readPicture, showsSize, pairGuest, hexColour, near, until,
} = require("./support/client");

const BLUE = "#2060c0";
const RED = "#c03020";
const GREEN = "#30a050";
const ROOT = "#101010";

describe("web client: screen, video and connection", () => {
  let desktop;
  let xterm;
  let kestrova;
  let browser;

  before(async () => {
    desktop = await startDesktop({ width: 1280, height: 800 });
    await desktop.setRoot(ROOT);
    xterm = await desktop.xterm({ title: "kestrova-colour", background: BLUE, geometry: "110x40+40+30" });
    kestrova = await startKestrova({ desktop });
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (kestrova) await stopCleanly(kestrova);
    if (desktop) await desktop.stop();
  });

  // The picture is the front window, the xterm, pixel for pixel (once any
  // fitting of the window to the viewer has settled).
  async function expectFrontWindowSize(page) {
    let seen;
    await until("the picture to have the window's size", 15000, async () => {
      const window = await desktop.windowGeometry("kestrova-colour");
      const picture = await readPicture(page);
      seen = { window, picture };
      return showsSize(picture, window.width, window.height);
    }).catch((error) => {
      error.message += " " + JSON.stringify(seen);
      throw error;
    });
  }

  // Waits until the page shows a settled view (the xterm alone, fitted or
  // not, or the whole display, the same size for a second), then recolours
  // the xterm and waits for the page to show the new colour where X has it.
  // Changing only a settled view keeps the check to the page: a change made
  // while the view is still being moved or resized may be missed upstream.
  let current = BLUE;
  async function seesChange(page, kind) {
    let seen;
    let stableSince = 0;
    let lastSize = "";
    const start = Date.now();
    let nudged = false;
    const spot = await until(`a settled ${kind} view`, 20000, async () => {
      const window = await desktop.windowGeometry("kestrova-colour");
      const picture = await readPicture(page);
      seen = { window, picture };
      // JPEG is only sent when the screen changes.
      if (!picture.kind && !nudged && Date.now() - start > 2000) {
        nudged = true;
        current = [RED, GREEN, BLUE].find((c) => c !== current);
        await xterm.setBackground(current);
      }
      const size = `${picture.width}x${picture.height}`;
      if (picture.kind !== kind || picture.waiting || size !== lastSize) {
        lastSize = size;
        stableSince = Date.now();
        return null;
      }
      if (Date.now() - stableSince < 1000) return null;
      if (showsSize(picture, window.width, window.height)) return [0.5, 0.5];
      if (showsSize(picture, desktop.width, desktop.height)) {
        return [(window.x + window.width / 2) / desktop.width, (window.y + window.height / 2) / desktop.height];
      }
      return null;
    }).catch((error) => {
      error.message += " " + JSON.stringify(seen);
      throw error;
    });
    current = [RED, GREEN, BLUE].find((c) => c !== current);
    await xterm.setBackground(current);
    await until(`the page to show ${current}`, 15000, async () => {
      const picture = await readPicture(page, ...spot);
      seen = picture;
      return picture.kind === kind && near(picture.colour, hexColour(current));
    }).catch((error) => {
      error.message += " " + JSON.stringify(seen);
      throw error;
    });
    return spot;
  }

  test("the owner link shows the live screen through WebCodecs, matching X", async (t) => {
    const context = await phoneContext(browser);
    t.after(() => context.close());
    const { page, log } = await openClient(context, kestrova.ownerLink);

    assert.equal(await page.evaluate(() => isSecureContext && typeof VideoDecoder), "function");
    await seesChange(page, "video");
    await expectFrontWindowSize(page);
    await snapshot(page, "client-video");

    // The screen is live: a change on X reaches the page.
    await seesChange(page, "video");
    await seesChange(page, "video");

    // What the page told the desktop on opening, `t` first in every message.
    const first = (type) => log.sentOfType(type)[0];
    assert.deepEqual(first("video"), { t: "video", on: true, socket: 1, raw: '{"t":"video","on":true}' });
    assert.equal(first("prefs").raw.startsWith('{"t":"prefs","fit":true,"desk":false,"sharp":false,"view":'), true);
    assert.equal(first("viewport").w, 390);
    assert.ok(first("viewport").h > 600 && first("viewport").h < 844);
    assert.ok(first("apps"));
    assert.equal(log.sent.some((m) => m.t === "video" && m.on === false), false);
    // The desktop described the stream before the first packet.
    const firstVideo = log.received.findIndex((m) => m.bytes && m.bytes[0] === 1);
    const vcfg = log.received.findIndex((m) => m.message && m.message.t === "vcfg");
    assert.ok(vcfg >= 0 && vcfg < firstVideo, "vcfg before the first video packet");
    assert.equal(await page.locator("#waitText").isVisible(), false);
  });

  test("with video=off the picture comes as JPEG and the desktop is told why", async (t) => {
    const context = await desktopContext(browser);
    t.after(() => context.close());
    const { page, log } = await openClient(context, kestrova.ownerLink + "&video=off");

    // A computer shows the whole display: the xterm where X has it, the
    // root's colour around it.
    const spot = await seesChange(page, "jpeg");
    const window = await desktop.windowGeometry("kestrova-colour");
    assert.deepEqual(spot, [(window.x + window.width / 2) / desktop.width, (window.y + window.height / 2) / desktop.height]);
    const corner = await readPicture(page, 0.98, 0.98);
    assert.deepEqual([corner.width, corner.height], [desktop.width, desktop.height]);
    assert.ok(near(corner.colour, hexColour(ROOT)), JSON.stringify(corner));
    await seesChange(page, "jpeg");

    const off = log.sentOfType("video");
    assert.equal(off.length, 1);
    assert.equal(off[0].on, false);
    assert.equal(off[0].why, "no WebCodecs (http: secure)");
    assert.equal(off[0].ua, await page.evaluate(() => navigator.userAgent));
    assert.equal(log.received.some((m) => m.bytes && m.bytes[0] === 1), false);
    await snapshot(page, "client-jpeg");
  });

  // Every picture and packet is acknowledged once; a file chunk is not.
  for (const [name, query, kind] of [["video", "", "video"], ["JPEG", "&video=off", "jpeg"]]) {
    test(`every ${name} frame is acknowledged exactly once`, async (t) => {
      const context = await desktopContext(browser);
      t.after(() => context.close());
      const client = await openClient(context, kestrova.ownerLink + query, { relay: true });
      const { page, log } = client;
      for (let i = 0; i < 3; i++) await seesChange(page, kind);
      // A file chunk for a download nobody asked for: no acknowledgement.
      client.inject(Buffer.concat([Buffer.from([2]), Buffer.from("abcd1234"), Buffer.alloc(64, 7)]));

      const frames = () => log.binaryReceived().filter((m) => m.bytes[0] !== 2).length;
      const acks = () => log.sentOfType("ack").length;
      // Once the screen is still, the counts must meet and stay equal.
      await until("acks to catch up", 15000, async () => {
        const before = [frames(), acks()];
        await new Promise((resolve) => setTimeout(resolve, 700));
        return before[0] === before[1] && frames() === before[0] && acks() === before[1];
      });
      assert.ok(frames() >= 3, `only ${frames()} frames`);
      if (kind === "video") {
        // A picture sent before the desktop took the page's "video on" is acknowledged too.
        assert.ok(log.binaryReceived().filter((m) => m.bytes[0] === 1).length >= 3);
      } else {
        assert.equal(log.binaryReceived().some((m) => m.bytes[0] === 1), false);
        assert.equal(log.binaryReceived().every((m) => m.bytes[0] === 0xff || m.bytes[0] === 2), true);
      }
      for (const ack of log.sentOfType("ack")) assert.equal(ack.raw, '{"t":"ack"}');
    });
  }

  test("a hello from another build reloads the page once per build", async (t) => {
    const context = await desktopContext(browser);
    t.after(() => context.close());
    const client = await openClient(context, kestrova.ownerLink, { relay: true });
    const { page, log } = client;
    await seesChange(page, "video");
    let loads = 0;
    page.on("load", () => { loads += 1; });

    const socketsBefore = log.sockets;
    client.inject({ t: "hello", build: "1800000001", owner: true, mac: "Test Box", locked: false,
      cx: 0.5, cy: 0.5, pid: 0, app: "", window: "" });
    await until("the reload", 15000, () => loads === 1 && log.sockets > socketsBefore);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("vmReloaded")), "1800000001");
    await seesChange(page, "video");

    // The same build again: no second reload; another build: one more.
    const socketsNow = log.sockets;
    client.inject({ t: "hello", build: "1800000001", owner: true, mac: "Test Box", locked: false,
      cx: 0.5, cy: 0.5, pid: 0, app: "", window: "" });
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(loads, 1);
    assert.equal(log.sockets, socketsNow);
    // With no app in front the header names the computer as the hello does.
    await expectValue("header", () => page.locator("#appName").textContent(), "Test Box");
    client.inject({ t: "hello", build: "https", owner: true });
    await until("the second reload", 15000, () => loads === 2 && log.sockets > socketsNow);
  });

  test("verify reloads the page, which asks the desktop again", async (t) => {
    const context = await desktopContext(browser);
    t.after(() => context.close());
    const client = await openClient(context, kestrova.ownerLink, { relay: true });
    const { page, log } = client;
    await seesChange(page, "video");
    const requests = [];
    page.on("request", (r) => { if (r.resourceType() === "document") requests.push(r.url()); });
    client.inject({ t: "verify" });
    await until("the page to be requested again", 15000, () => requests.length === 1);
    assert.equal(requests[0], kestrova.ownerLink);
    await until("a new socket", 15000, () => log.sockets === 2);
  });

  test("killing and restarting the program: the page says so, comes back by itself", async (t) => {
    const context = await phoneContext(browser);
    t.after(() => context.close());
    const { page, log } = await openClient(context, kestrova.ownerLink);
    await seesChange(page, "video");

    await kestrova.kill();
    await expectValue("wait text", () => page.locator("#waitText").textContent(), "Reconnecting…");
    assert.equal(await page.locator("#wait").isVisible(), true);
    await snapshot(page, "client-reconnecting");
    // It keeps trying while the program is away.
    await until("more attempts", 15000, () => log.sockets >= 3);

    await kestrova.restart();
    await until("the page to reconnect", 20000, async () => !(await readPicture(page)).waiting);
    await seesChange(page, "video");
  });

  test("a removed device is told bye, forgets its key and stops", async (t) => {
    const ownerContext = await desktopContext(browser);
    t.after(() => ownerContext.close());
    const owner = await connectOwner(ownerContext, kestrova);
    const guest = await pairGuest(kestrova, owner, "Test phone");

    const context = await phoneContext(browser);
    t.after(() => context.close());
    const { page, log } = await openClient(context, `${kestrova.baseURL}/?k=${guest.token}`);
    await seesChange(page, "video");
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorin-key")), guest.token);
    const cookie = (await context.cookies(kestrova.baseURL)).find((c) => c.name === "velmorin");
    assert.equal(cookie?.value, guest.token);
    assert.equal(cookie.httpOnly, true, "scripts must not read the key");

    await owner.send({ t: "forget", id: guest.id });
    await expectValue("wait text", () => page.locator("#waitText").textContent(),
      "This device was removed from the computer. Reload to pair again.");
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorin-key")), null);
    await expectValue("the key cookie", async () =>
      (await context.cookies(kestrova.baseURL)).some((c) => c.name === "velmorin"), false);
    // It does not try again.
    const sockets = log.sockets;
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.equal(log.sockets, sockets);
    await snapshot(page, "client-removed");
  });
});

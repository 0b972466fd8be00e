"use strict";
// A phone away from home: Chromium opens the computer's relay link through
// the real kestrova-relay to the real program on a private X desktop. The
// owner's page is live and takes taps, a guest pairs through the relay, the
// program finds the relay again after it restarts, the relay says when the
// computer is gone, and the same page works over a TLS relay.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const { startDesktop } = require("./support/desktop");
const {
  startKestrova, stopCleanly, launchBrowser, phoneContext, desktopContext, connectOwner, expectValue,
  snapshot,
} = require("./support/kestrova");
const { openClient, readPicture, showsSize, until } = require("./support/client");
const { startRelay, makeTestCA, trustingNamespace } = require("./support/relay");

const ID = "e2e-relay_01";
const KEY = "relay-key-e2e-0123456789_abcdef";
const ROOT = "#101010";

const relayJSON = (host) => JSON.stringify({ id: ID, key: KEY, host });

function get(url) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, (response) => {
      let text = "";
      response.on("data", (chunk) => { text += chunk; });
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, text }));
    });
    request.on("error", reject);
    request.setTimeout(10000, () => request.destroy(new Error("request timed out")));
  });
}

describe("through kestrova-relay", () => {
  let desktop;
  let xev;

  before(async () => {
    desktop = await startDesktop({ width: 1280, height: 800 });
    await desktop.setRoot(ROOT);
  });

  after(async () => {
    if (desktop) await desktop.stop();
  });

  // The window the taps land on, in front of the desktop.
  async function openXev(title) {
    return { ...(await desktop.xev({ title, geometry: "600x400+340+200" })), title };
  }

  // The picture once it is video of the xev window alone (fitted to the
  // phone or not) or of the whole display, settled for half a second: the
  // window's place on X and the area of X the picture shows.
  async function settledView(page) {
    let seen;
    let last = "";
    let since = 0;
    try {
      return await until("video of the xev window", 20000, async () => {
        const window = await desktop.windowGeometry(xev.title);
        const picture = await readPicture(page);
        seen = { window, picture };
        if (!window || picture.kind !== "video" || picture.waiting) return null;
        let area = null;
        if (showsSize(picture, window.width, window.height)) area = window;
        else if (showsSize(picture, desktop.width, desktop.height)) {
          area = { x: 0, y: 0, width: desktop.width, height: desktop.height };
        }
        const now = JSON.stringify(seen);
        if (!area || now !== last) {
          last = now;
          since = Date.now();
          return null;
        }
        return Date.now() - since >= 500 ? { window, area } : null;
      });
    } catch (error) {
      error.message += " " + JSON.stringify(seen);
      throw error;
    }
  }

  // A finger's tap through the browser's own touch input on the centre of
  // the xev window; the press and the release must reach it there.
  async function tapReachesDesktop(page) {
    const { window, area } = await settledView(page);
    const want = { x: window.x + window.width / 2, y: window.y + window.height / 2 };
    const at = await page.evaluate(([px, py]) => {
      const r = document.querySelector("#vframe.shown").getBoundingClientRect();
      return { x: r.left + px * r.width, y: r.top + py * r.height };
    }, [(want.x - area.x) / area.width, (want.y - area.y) / area.height]);
    const cdp = await page.context().newCDPSession(page);
    xev.clear();
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: at.x, y: at.y, id: 0 }] });
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    let events = [];
    await until("a click on the xev window", 10000, () => {
      events = xev.events();
      return events.some((e) => e.type === "ButtonRelease" && e.button === 1);
    }).catch((error) => {
      error.message += " " + JSON.stringify(events.slice(-12));
      throw error;
    });
    const slack = Math.max(4, area.width / 250);  // a page pixel spans a few X pixels
    for (const type of ["ButtonPress", "ButtonRelease"]) {
      const found = events.filter((e) => e.type === type && e.button === 1);
      assert.equal(found.length, 1, `${type}: ${JSON.stringify(events)}`);
      assert.ok(Math.abs(found[0].rootX - want.x) <= slack && Math.abs(found[0].rootY - want.y) <= slack,
        `${type} at ${found[0].rootX},${found[0].rootY}, expected near ${want.x},${want.y}`);
    }
  }

  // What the owner's relay link opened: the page's key slot of its folder
  // and the socket under the same folder.
  async function expectRelayedPage(page, log, origin, socketOrigin, token) {
    assert.equal(await page.evaluate(() => isSecureContext && typeof VideoDecoder), "function");
    assert.equal(await page.evaluate((id) => localStorage.getItem(`velmorin-key:/m/${id}/`), ID), token);
    assert.equal(await page.evaluate(() => localStorage.getItem("velmorin-key")), null);
    assert.equal(new URL(page.url()).origin, origin);
    assert.deepEqual(log.urls, [`${socketOrigin}/m/${ID}/ws?k=${token}`]);
  }

  describe("plain, on 127.0.0.1", () => {
    let relay;
    let kestrova;
    let browser;
    let relayBase;
    let ownerRelayLink;

    before(async () => {
      relay = await startRelay({ allow: [ID] });
      relayBase = `http://127.0.0.1:${relay.port}/m/${ID}`;
      kestrova = await startKestrova({ desktop, files: { "relay.json": relayJSON(`127.0.0.1:${relay.port}`) } });
      ownerRelayLink = `${relayBase}/?k=${kestrova.ownerToken}`;
      xev = await openXev("kestrova-relay-touch");
      browser = await launchBrowser();
      await relay.waitForLog(`computer ${ID} connected from 127.0.0.1`);
    });

    after(async () => {
      try {
        if (browser) await browser.close();
        if (kestrova) await stopCleanly(kestrova);
      } finally {
        if (relay) await relay.stop();
        if (xev) await xev.close();
        xev = null;
      }
    });

    test("the owner's relay link shows the live desktop under /m/<id>/ and a tap reaches it", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const { page, log } = await openClient(context, ownerRelayLink);
      await settledView(page);
      await expectRelayedPage(page, log, `http://127.0.0.1:${relay.port}`, `ws://127.0.0.1:${relay.port}`,
        kestrova.ownerToken);
      await snapshot(page, "relay-owner");
      await tapReachesDesktop(page);
    });

    test("a guest pairs through the relay and lands on its page there", async (t) => {
      const ownerContext = await desktopContext(browser);
      t.after(() => ownerContext.close());
      const owner = await connectOwner(ownerContext, kestrova);
      // The owner is told the relay link, and that the relay is up.
      const pair = await owner.waitFor("pair", (m) => m.relay === true);
      assert.equal(pair.link, `${relayBase}/`);
      assert.equal(pair.relayHost, true);

      const guest = await phoneContext(browser);
      t.after(() => guest.close());
      const page = await guest.newPage();
      const asked = [];
      page.on("request", (r) => asked.push(`${r.method()} ${r.url()}`));
      const response = await page.goto(`${relayBase}/`);
      assert.equal(response.status(), 200);
      const hello = await owner.waitFor("hello");
      await expectValue("heading", () => page.locator("h1").textContent(), `Connect to ${hello.mac}`);

      const field = page.locator("#code");
      await field.tap();
      // The newest code; the sixth digit submits on its own.
      await field.pressSequentially((await owner.waitFor("pair")).code);
      await expectValue("status", () => page.locator("#status").textContent(), "Waiting for the owner to allow it…");
      const request = await owner.waitFor("pairreq", (m) => m.name === "iPhone");
      await owner.send({ t: "pairdecide", id: request.id, allow: true, owner: false });

      await page.waitForURL((url) => url.pathname === `/m/${ID}/` && url.searchParams.has("k"), { timeout: 20000 });
      const stored = await page.evaluate((id) => localStorage.getItem(`velmorin-key:/m/${id}/`), ID);
      assert.match(stored ?? "", /^[0-9a-f]{48}$/);
      assert.notEqual(stored, kestrova.ownerToken);
      assert.equal(page.url(), `${relayBase}/?k=${stored}`);
      assert.ok(asked.includes(`POST ${relayBase}/pair`), asked.join("\n"));
      assert.ok(asked.some((a) => a.startsWith(`GET ${relayBase}/pair/wait?id=`)), asked.join("\n"));
      // The new key opens the viewer page, whose socket opens through the relay.
      await expectValue("viewer connected", () => page.evaluate(() =>
        document.getElementById("stage") !== null && (document.getElementById("wait").hidden ||
          document.getElementById("waitText").textContent === "Opening your computer…")), true, 20000);
      await owner.waitFor("devices", (m) => m.list.some((d) => d.name === "iPhone" && d.owner === false));
    });

    test("the relay restarts: the page reconnects by itself and the screen is live again", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const { page, log } = await openClient(context, ownerRelayLink);
      await settledView(page);
      let loads = 0;
      page.on("load", () => { loads += 1; });

      await relay.kill();
      await expectValue("the wait text", () => page.evaluate(() =>
        !document.getElementById("wait").hidden && document.getElementById("waitText").textContent),
      "Reconnecting…", 10000);
      await snapshot(page, "relay-reconnecting");
      await relay.start();
      // The pin kept in the state folder lets the computer in again.
      await relay.waitForLog(`computer ${ID} connected from 127.0.0.1`, 1, 15000);

      await until("a second socket greeted", 15000, () =>
        log.received.some((m) => m.socket > 1 && m.message && m.message.t === "hello"));
      // Video came over the new socket, and input goes the other way again.
      await until("video over the new socket", 10000, () =>
        log.binaryReceived().some((m) => m.socket > 1 && m.bytes[0] === 1)).catch((error) => {
        error.message += " sockets of the binary messages: " +
          JSON.stringify(log.binaryReceived().map((m) => m.socket));
        throw error;
      });
      await tapReachesDesktop(page);
      assert.equal(loads, 0, "the page was loaded again");
      // The program logged the drop and the new connection.
      const said = kestrova.output().match(/Kestrova relay (connected|dropped)/g);
      assert.deepEqual(said.slice(-2), ["Kestrova relay dropped", "Kestrova relay connected"], kestrova.output());
      assert.ok(log.urls.every((url) => url === log.urls[0]), JSON.stringify(log.urls));
    });

    test("with the program stopped, the relay link says the computer is not connected", async () => {
      const program = kestrova;
      kestrova = null;
      await stopCleanly(program);
      await relay.waitForLog(`computer ${ID} gone`);
      const answer = await get(ownerRelayLink);
      assert.equal(answer.status, 503);
      assert.equal(answer.text, "This computer is not connected right now.");
      assert.equal(answer.headers["retry-after"], "5");
      assert.equal(answer.headers["content-type"], "text/plain; charset=utf-8");
    });
  });

  describe("with TLS, as relay.test", () => {
    test("the owner's relay link shows the live desktop over https and wss", async (t) => {
      const ca = makeTestCA("relay.test");
      t.after(() => ca.remove());
      const trust = trustingNamespace(ca.ca, "relay.test");
      if (!trust.launcher) {
        t.skip(trust.why);
        return;
      }
      t.after(() => trust.remove());
      const relay = await startRelay({ allow: [ID], tls: { cert: ca.cert, key: ca.key } });
      t.after(() => relay.stop());
      const origin = `https://relay.test:${relay.port}`;
      const kestrova = await startKestrova({
        desktop, launcher: trust.launcher, files: { "relay.json": relayJSON(`relay.test:${relay.port}`) },
      });
      let stopped = false;
      t.after(() => (stopped ? null : kestrova.stop()));
      xev = await openXev("kestrova-relay-tls");
      t.after(async () => { await xev.close(); xev = null; });
      const browser = await launchBrowser([
        "--host-resolver-rules=MAP relay.test 127.0.0.1",
        `--ignore-certificate-errors-spki-list=${ca.spki}`,
      ]);
      t.after(() => browser.close());
      await relay.waitForLog(`computer ${ID} connected from 127.0.0.1`);

      const context = await phoneContext(browser);
      const { page, log } = await openClient(context, `${origin}/m/${ID}/?k=${kestrova.ownerToken}`);
      await settledView(page);
      await expectRelayedPage(page, log, origin, `wss://relay.test:${relay.port}`, kestrova.ownerToken);
      await snapshot(page, "relay-tls-owner");
      await tapReachesDesktop(page);
      await context.close();
      stopped = true;
      await stopCleanly(kestrova);
    });
  });
});

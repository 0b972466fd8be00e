"use strict";
// HTTPS in Chromium against the real program, run through
// support/https_namespaces.sh: in namespaces of their own the computer has a
// Tailscale address (100.100.7.1), a home address (10.213.9.1) and the fake
// Tailscale tool at /usr/bin/tailscale, which hands out a certificate of the
// test's CA for the MagicDNS name. Plain pages on the Tailscale address move
// to the secure link, those at home stay plain, an owner device checks in
// with a passkey on the secure link, and the user's own certificate serves
// HTTPS at home.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startDesktop } = require("./support/desktop");
const {
  startKestrova, stopCleanly, registryDate, launchBrowser, phoneContext, expectValue, snapshot,
} = require("./support/kestrova");
const { openClient, expectPicture, until } = require("./support/client");
const { makeTestCA } = require("./support/test_ca");

const FAKE_TOOL = path.join(__dirname, "..", "support", "fake_tailscale");
const TS_HOST = "kestrova-e2e.tail0000.ts.net";
const TS_ADDRESS = "100.100.7.1";
const HOME_HOST = "desk.home.test";
const HOME_ADDRESS = "10.213.9.1";
const TS_PLAIN = `http://${TS_ADDRESS}:9248`;
const TS_SECURE = `https://${TS_HOST}:9249`;
const HOME_PLAIN = `http://${HOME_ADDRESS}:9248`;
const HOME_SECURE = `https://${HOME_HOST}:9249`;

const OWNER_LINK = "a1".repeat(24);
const OWNER_PHONE = "b2".repeat(24);
const DAY_MS = 86400 * 1000;

const BLUE = "#2060c0";
const RED = "#c03020";

// Only inside the namespaces: elsewhere the program would take the
// machine's own addresses and tool.
function whyNotInside() {
  const interfaces = os.networkInterfaces();
  const has = (name, address) => (interfaces[name] || []).some((a) => a.address === address);
  if (!has("tailscale0", TS_ADDRESS) || !has("eth9", HOME_ADDRESS)) {
    return "run through tests/e2e/support/https_namespaces.sh (no tailscale0 and eth9 here)";
  }
  let tool = "";
  try { tool = fs.readFileSync("/usr/bin/tailscale", "utf8"); } catch { /* missing */ }
  if (tool !== fs.readFileSync(FAKE_TOOL, "utf8")) return "/usr/bin/tailscale is not the fake tool";
  return null;
}

function record(id, name, token, checkedIn) {
  const date = registryDate(checkedIn);
  return { id, name, token, owner: true, added: date, verifiedAt: date, passkeys: [] };
}

describe("HTTPS on the Tailscale name and at home", { skip: whyNotInside() || false }, () => {
  let work;
  let tool;  // the fake tool's knob folder
  let ca;
  let tsLeaf;
  let homeLeaf;
  let desktop;
  let xterm;
  let colour = BLUE;
  let kestrova;
  let browser;
  // The owner phone's tab, whose virtual authenticator keeps the passkey
  // from its setup to its use.
  let phone;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-https-"));
    ca = makeTestCA(path.join(work, "ca"));
    tsLeaf = ca.leaf(TS_HOST);
    homeLeaf = ca.leaf(HOME_HOST);
    tool = path.join(work, "tool");
    fs.mkdirSync(tool);
    fs.writeFileSync(path.join(tool, "status.json"),
      JSON.stringify({ Self: { DNSName: TS_HOST + ".", TailscaleIPs: [TS_ADDRESS] } }));
    fs.writeFileSync(path.join(tool, "cert.pem"), tsLeaf.cert);
    fs.writeFileSync(path.join(tool, "key.pem"), tsLeaf.key);
    // The certificate comes when the first test says so.
    fs.writeFileSync(path.join(tool, "cert.hold"), "");

    desktop = await startDesktop({ width: 1280, height: 800 });
    xterm = await desktop.xterm({ title: "kestrova-https", background: BLUE, geometry: "200x60+0+0" });
    const now = new Date();
    kestrova = await startKestrova({
      desktop,
      baseURL: TS_PLAIN,
      devices: [
        record("0000000000aa", "Link from the Mac window", OWNER_LINK, now),
        // Due for its daily check-in.
        record("0000000000bb", "Owner phone", OWNER_PHONE, new Date(now.getTime() - 2 * DAY_MS)),
      ],
      extraEnv: { FAKE_TAILSCALE_DIR: tool },
    });
    assert.equal(kestrova.ownerToken, OWNER_LINK);
    browser = await launchBrowser([
      `--host-resolver-rules=MAP ${TS_HOST} ${TS_ADDRESS}, MAP ${HOME_HOST} ${HOME_ADDRESS}`,
      `--ignore-certificate-errors-spki-list=${tsLeaf.spki},${homeLeaf.spki}`,
    ]);
  });

  after(async () => {
    if (browser) await browser.close();
    if (kestrova) await stopCleanly(kestrova);
    if (desktop) await desktop.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  async function recolour() {
    colour = colour === BLUE ? RED : BLUE;
    await xterm.setBackground(colour);
  }

  const helloHttps = (log) => log.received.some((m) => m.message && m.message.t === "hello" &&
    m.message.build === "https");
  const secureContext = (page) => page.evaluate(() => window.isSecureContext);

  // The program on the same folder again, with `home` as home.json and the
  // home certificate; `change` runs while it is stopped.
  async function restartWith(home, change = () => {}) {
    const ended = await kestrova.halt();
    assert.deepEqual({ code: ended.code, signal: ended.signal }, { code: 0, signal: null },
      "kestrova did not stop cleanly\n" + ended.output);
    await change();
    const tls = path.join(kestrova.supportFolder, "tls");
    fs.writeFileSync(path.join(tls, "home.json"), JSON.stringify(home));
    fs.writeFileSync(path.join(tls, "home-cert.pem"), homeLeaf.cert);
    fs.writeFileSync(path.join(tls, "home-key.pem"), homeLeaf.key, { mode: 0o600 });
    await kestrova.restart();
  }

  // Every text the check-in page's status line shows, across its reloads.
  async function watchStatus(page) {
    const shown = [];
    await page.exposeBinding("kestrovaStatusShown", (source, text) => shown.push(text));
    await page.addInitScript(() => {
      document.addEventListener("DOMContentLoaded", () => {
        const status = document.getElementById("status");
        if (!status) return;
        new MutationObserver(() => window.kestrovaStatusShown(status.textContent))
          .observe(status, { childList: true, characterData: true, subtree: true });
      });
    });
    return shown;
  }

  // Checks in on the verify page of `page` with the virtual authenticator and
  // waits until the page moves on to the web client and shows the screen;
  // `expected` is what the status line said meanwhile.
  async function checkInWithPasskey(page, shown, expected) {
    const button = page.locator("#go");
    await expectValue("heading", () => page.locator("h1").textContent(), "Verify it’s you");
    await expectValue("button", () => button.textContent(), "Continue with Face ID or Touch ID");
    assert.equal(await button.isDisabled(), false);
    shown.length = 0;
    await button.tap();
    await page.waitForURL(`${TS_SECURE}/`, { timeout: 20000 });
    await expectValue("the web client", () => page.evaluate(() => !!document.getElementById("vframe")), true);
    await expectPicture(page, "video", colour);
    assert.deepEqual(shown, expected);
  }

  describe("the Tailscale certificate", () => {
    test("a plain page open before the certificate comes moves to the secure link; one at home stays",
      async (t) => {
        // The program waits for the certificate tool.
        const calls = path.join(tool, "calls");
        await until("the cert call", 30000, () =>
          fs.existsSync(calls) && fs.readFileSync(calls, "utf8").includes(
            `cert --cert-file ${path.join(kestrova.supportFolder, "tls", "cert.pem")} ` +
            `--key-file ${path.join(kestrova.supportFolder, "tls", "key.pem")} ${TS_HOST}`));
        const context = await phoneContext(browser);
        t.after(() => context.close());
        const tailnet = await openClient(context, `${TS_PLAIN}/?k=${OWNER_LINK}`);
        const home = await openClient(context, `${HOME_PLAIN}/?k=${OWNER_LINK}`);
        for (const { page, response } of [tailnet, home]) {
          assert.equal(response.status(), 200);
          assert.equal(response.request().redirectedFrom(), null);
          assert.equal(await secureContext(page), false);
        }
        await expectPicture(tailnet.page, "jpeg", colour);

        fs.rmSync(path.join(tool, "cert.hold"));
        await tailnet.page.waitForURL(`${TS_SECURE}/?k=${OWNER_LINK}`, { timeout: 30000 });
        assert.ok(helloHttps(tailnet.log), "the plain page was told to move");
        assert.equal(await secureContext(tailnet.page), true);
        await expectPicture(tailnet.page, "video", colour);
        await snapshot(tailnet.page, "https-moved");

        // The home page sees a change made after the move, so it would have
        // had the message to move by now.
        await recolour();
        await expectPicture(home.page, "jpeg", colour);
        await expectPicture(tailnet.page, "video", colour);
        assert.equal(helloHttps(home.log), false, "the home page was told to move");
        assert.equal(home.page.url(), `${HOME_PLAIN}/?k=${OWNER_LINK}`);
      });

    test("the owner's plain Tailscale link is redirected to the secure link, which draws video",
      async (t) => {
        const context = await phoneContext(browser);
        t.after(() => context.close());
        const { page, response } = await openClient(context, `${TS_PLAIN}/?k=${OWNER_LINK}`);
        assert.equal(response.url(), `${TS_SECURE}/?k=${OWNER_LINK}`);
        assert.equal(response.status(), 200);
        const first = response.request().redirectedFrom();
        assert.equal(first.url(), `${TS_PLAIN}/?k=${OWNER_LINK}`);
        const redirect = await first.response();
        assert.equal(redirect.status(), 302);
        assert.equal(redirect.headers().location, `${TS_SECURE}/?k=${OWNER_LINK}`);
        assert.equal(await page.evaluate(() => isSecureContext && typeof VideoDecoder), "function");
        await expectPicture(page, "video", colour);
        await recolour();
        await expectPicture(page, "video", colour);
      });

    test("the home address stays on plain HTTP and has no secure port without a home certificate",
      async (t) => {
        const context = await phoneContext(browser);
        t.after(() => context.close());
        const { page, response, log } = await openClient(context, `${HOME_PLAIN}/?k=${OWNER_LINK}`);
        assert.equal(response.status(), 200);
        assert.equal(response.request().redirectedFrom(), null);
        assert.equal(page.url(), `${HOME_PLAIN}/?k=${OWNER_LINK}`);
        assert.equal(await secureContext(page), false);
        await expectPicture(page, "jpeg", colour);
        assert.equal(helloHttps(log), false);

        const probe = await context.newPage();
        await assert.rejects(probe.goto(`${HOME_SECURE}/?k=${OWNER_LINK}`), /ERR_CONNECTION_REFUSED/);
      });

    test("a due owner device sets up a passkey on the secure link; over plain HTTP it cannot", async () => {
      const plainContext = await phoneContext(browser);
      try {
        const plain = await plainContext.newPage();
        const response = await plain.goto(`${HOME_PLAIN}/?k=${OWNER_PHONE}`);
        assert.equal(response.status(), 200);
        assert.equal(await secureContext(plain), false);
        const button = plain.locator("#go");
        await expectValue("plain button", () => button.textContent(), "Open the secure link to continue");
        assert.equal(await button.isDisabled(), true);
      } finally {
        await plainContext.close();
      }

      const context = await phoneContext(browser);
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send("WebAuthn.enable");
      const { authenticatorId } = await cdp.send("WebAuthn.addVirtualAuthenticator", {
        options: {
          protocol: "ctap2", transport: "internal", hasResidentKey: true,
          hasUserVerification: true, isUserVerified: true,
        },
      });
      const shown = await watchStatus(page);
      phone = { context, page, cdp, authenticatorId, shown };

      const response = await page.goto(`${TS_SECURE}/?k=${OWNER_PHONE}`);
      assert.equal(response.status(), 200);
      await snapshot(page, "https-verify-owner");
      await checkInWithPasskey(page, shown, ["Setting up Face ID for this device…", "Verified."]);
      const { credentials } = await cdp.send("WebAuthn.getCredentials", { authenticatorId });
      assert.equal(credentials.length, 1);
      assert.equal(credentials[0].rpId, TS_HOST);
    });
  });

  describe("the home certificate, plain pages redirected", () => {
    before(async () => {
      await restartWith({ host: HOME_HOST, redirect: true }, async () => {
        // The passkey was kept; a day later the device is due again.
        const devicesPath = path.join(kestrova.supportFolder, "devices.json");
        const devices = JSON.parse(fs.readFileSync(devicesPath, "utf8"));
        const device = devices.find((d) => d.token === OWNER_PHONE);
        device.verifiedAt = registryDate(new Date(Date.now() - 2 * DAY_MS));
        fs.writeFileSync(devicesPath, JSON.stringify(devices), { mode: 0o600 });
      });
    });

    test("the owner device, due again, checks in with its passkey", async () => {
      assert.ok(phone, "no passkey was set up");
      const response = await phone.page.goto(`${TS_SECURE}/?k=${OWNER_PHONE}`);
      assert.equal(response.status(), 200);
      await checkInWithPasskey(phone.page, phone.shown, ["Confirm with Face ID or Touch ID…", "Verified."]);
      const devices = JSON.parse(fs.readFileSync(path.join(kestrova.supportFolder, "devices.json"), "utf8"));
      assert.deepEqual(devices.find((d) => d.token === OWNER_PHONE).passkeys.map((p) => p.rpId), [TS_HOST]);
      await phone.context.close();
    });

    test("the home link opens over HTTPS with video and the clipboard", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const { page, response } = await openClient(context, `${HOME_SECURE}/?k=${OWNER_LINK}`);
      assert.equal(response.status(), 200);
      assert.equal(response.request().redirectedFrom(), null);
      assert.deepEqual(await page.evaluate(() => ({
        secure: isSecureContext, video: typeof VideoDecoder, clipboard: typeof navigator.clipboard?.writeText,
      })), { secure: true, video: "function", clipboard: "function" });
      await expectPicture(page, "video", colour);
      await recolour();
      await expectPicture(page, "video", colour);
      await snapshot(page, "https-home");
    });

    test("plain pages go to the secure link of their own address", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const page = await context.newPage();
      for (const [plain, secure] of [[TS_PLAIN, TS_SECURE], [HOME_PLAIN, HOME_SECURE]]) {
        const response = await page.goto(`${plain}/?k=${OWNER_LINK}`);
        assert.equal(response.url(), `${secure}/?k=${OWNER_LINK}`);
        const first = response.request().redirectedFrom();
        assert.equal(first && first.url(), `${plain}/?k=${OWNER_LINK}`);
        assert.equal((await first.response()).status(), 302);
        assert.equal(await secureContext(page), true);
      }
    });
  });

  describe("the home certificate, plain pages left plain", () => {
    before(() => restartWith({ host: HOME_HOST, redirect: false }));

    test("the plain home page stays plain while the home link is secure", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const plain = await openClient(context, `${HOME_PLAIN}/?k=${OWNER_LINK}`);
      const secure = await openClient(context, `${HOME_SECURE}/?k=${OWNER_LINK}`);
      assert.equal(plain.response.request().redirectedFrom(), null);
      assert.equal(await secureContext(plain.page), false);
      assert.equal(await secureContext(secure.page), true);
      await recolour();
      await expectPicture(plain.page, "jpeg", colour);
      await expectPicture(secure.page, "video", colour);
      assert.equal(helloHttps(plain.log), false);
      assert.equal(plain.page.url(), `${HOME_PLAIN}/?k=${OWNER_LINK}`);
    });
  });
});

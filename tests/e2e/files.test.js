"use strict";
// Files between the pages and the computer, against the real program: files
// sent from a page land in the program's Downloads with progress, within
// the 1 MiB window, cancelled or resumed after a dropped socket; files and
// images copied on the X display are offered, fetched and checked; an image
// pasted on the page lands on the X clipboard.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { spawn, execFile } = require("node:child_process");
const { startDesktop } = require("./support/desktop");
const {
  startKestrova, stopCleanly, launchBrowser, phoneContext, desktopContext,
} = require("./support/kestrova");
const { openClient, until } = require("./support/client");

const MiB = 1024 * 1024;

// A PNG of 8 × 8 red pixels, as the browser encodes it (the browser
// decodes what it is asked to put on its clipboard).
function redPng(page) {
  return page.evaluate(async () => {
    const canvas = document.createElement("canvas");
    canvas.width = 8;
    canvas.height = 8;
    const g = canvas.getContext("2d");
    g.fillStyle = "#f00";
    g.fillRect(0, 0, 8, 8);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }).then((bytes) => Buffer.from(bytes));
}

describe("files", () => {
  let desktop;
  let kestrova;
  let browser;
  let work;

  before(async () => {
    desktop = await startDesktop();
    kestrova = await startKestrova({ desktop });
    browser = await launchBrowser();
    work = fs.mkdtempSync(path.join(require("node:os").tmpdir(), "kestrova-files-"));
  });

  after(async () => {
    if (browser) await browser.close();
    if (kestrova) await stopCleanly(kestrova);
    if (desktop) await desktop.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  const downloads = () => path.join(kestrova.env.HOME, "Downloads");
  const partial = () => path.join(kestrova.env.HOME, ".cache", "Velmorin", "incoming");
  const toast = (page) => page.locator("#toast").textContent();
  const sha = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

  function makeFile(name, bytes) {
    const file = path.join(work, name);
    fs.writeFileSync(file, bytes);
    return file;
  }

  // Puts `bytes` on the CLIPBOARD selection as `type`, as a program of the
  // desktop does; resolves once xclip's copy in the background owns it.
  function copyOnComputer(bytes, type) {
    const child = spawn("xclip", ["-selection", "clipboard", "-t", type, "-i"],
      { env: desktop.env, stdio: ["pipe", "ignore", "ignore"] });
    child.stdin.end(bytes);
    return new Promise((resolve) => child.once("exit", resolve));
  }

  function clipboardOfComputer(type) {
    return new Promise((resolve) => {
      execFile("xclip", ["-selection", "clipboard", "-t", type, "-o"],
        { env: desktop.env, timeout: 5000, encoding: "buffer" },
        (error, stdout) => resolve(error ? null : stdout));
    });
  }

  async function sendFile(page, file) {
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Send file" }).first().click();
    await (await chooser).setFiles(file);
  }

  // How far the page ran ahead of the computer's acknowledgements, as the
  // relay saw it (the computer's `fack` reaches the relay before the page),
  // and how many file bytes it sent.
  function mostAhead(log) {
    const all = [...log.sent, ...log.received].sort((a, b) => a.seq - b.seq);
    let sent = 0;
    let acked = 0;
    let most = 0;
    for (const m of all) {
      if (m.t === "(binary)") {
        sent += m.size - 9;
        most = Math.max(most, sent - acked);
      } else if (m.message && m.message.t === "fack") {
        acked = m.message.got;
      }
    }
    return { most, sent };
  }

  test("a file sent from the page lands in Downloads, never more than 1 MiB ahead", async (t) => {
    const context = await desktopContext(browser);
    t.after(() => context.close());
    const client = await openClient(context, kestrova.ownerLink, { relay: true });
    const bytes = crypto.randomBytes(3 * 1000 * 1000);
    await sendFile(client.page, makeFile("three.bin", bytes));
    await until("the row", 10000, async () =>
      (await client.page.locator("#transfers").textContent()).includes("Sending three.bin"));
    await until("saved", 30000, async () => (await toast(client.page)) === "Saved to Downloads on the computer: three.bin");
    assert.equal(sha(fs.readFileSync(path.join(downloads(), "three.bin"))), sha(bytes));
    assert.ok(mostAhead(client.log).most <= MiB, `ran ${mostAhead(client.log).most} bytes ahead`);
    const fsum = client.log.sentOfType("fsum");
    assert.equal(fsum.length, 1);
    assert.equal(fsum[0].sha256, sha(bytes));

    // The same name again is kept beside it.
    await sendFile(client.page, makeFile("three.bin", "again"));
    await until("saved again", 30000, async () =>
      (await toast(client.page)) === "Saved to Downloads on the computer: three 2.bin");
  });

  test("a drag shows where the file goes, and the drop sends it", async (t) => {
    const context = await desktopContext(browser);
    t.after(() => context.close());
    const client = await openClient(context, kestrova.ownerLink);
    const page = client.page;
    const data = await page.evaluateHandle(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(["dropped bytes"], "dropped.txt", { type: "text/plain" }));
      return transfer;
    });
    await page.dispatchEvent("#stage", "dragenter", { dataTransfer: data });
    await until("the cover", 5000, () => page.locator("#dropCover").isVisible());
    assert.match(await page.locator("#dropCover").textContent(), /Drop to send it to the computer[\s\S]*It goes into Downloads/);
    await page.dispatchEvent("#stage", "drop", { dataTransfer: data });
    await until("saved", 20000, async () => (await toast(page)) === "Saved to Downloads on the computer: dropped.txt");
    assert.equal(fs.readFileSync(path.join(downloads(), "dropped.txt"), "utf8"), "dropped bytes");
    assert.ok(await page.locator("#dropCover").isHidden());
  });

  test("Cancel half-way leaves nothing; without a connection nothing is sent", async (t) => {
    const context = await desktopContext(browser);
    t.after(() => context.close());
    // The computer's acknowledgements are held back: the upload stops at its window.
    const client = await openClient(context, kestrova.ownerLink, { relay: true, hold: ["fack"] });
    await sendFile(client.page, makeFile("cancelled.bin", crypto.randomBytes(8 * MiB)));
    await until("the window sent", 20000, () => mostAhead(client.log).sent >= MiB);
    await client.page.getByRole("button", { name: "Cancel" }).click();
    await until("fcancel", 5000, () => client.log.sentOfType("fcancel").length === 1);
    await until("the partial file gone", 10000, () => fs.readdirSync(partial()).length === 0);
    assert.ok(!fs.existsSync(path.join(downloads(), "cancelled.bin")));
    assert.ok(mostAhead(client.log).sent <= MiB);

    // Every later socket is refused: the page is not connected.
    await client.page.routeWebSocket(/\/ws\?k=/, (ws) => ws.close());
    client.dropSocket();
    await until("disconnected", 10000, () => client.page.evaluate(() => !Client.isOpen()));
    await sendFile(client.page, makeFile("never.txt", "never"));
    await until("the toast", 5000, async () => (await toast(client.page)) === "Not connected to the computer");
  });

  test("an upload whose socket drops resumes on the next one and lands intact", async (t) => {
    const context = await desktopContext(browser);
    t.after(() => context.close());
    const client = await openClient(context, kestrova.ownerLink, { relay: true });
    const bytes = crypto.randomBytes(24 * MiB);
    await sendFile(client.page, makeFile("resumed.bin", bytes));
    await until("a few acknowledgements", 30000, () =>
      client.log.received.filter((m) => m.message && m.message.t === "fack").length >= 10);
    client.dropSocket();
    await until("the resumed fput", 30000, () => client.log.sentOfType("fput").some((m) => m.resume === true));
    await until("saved", 60000, async () => (await toast(client.page)) === "Saved to Downloads on the computer: resumed.bin");
    assert.ok(client.log.received.some((m) => m.message && m.message.t === "fok" && m.message.got > 0),
      "the computer said how much it had");
    assert.equal(sha(fs.readFileSync(path.join(downloads(), "resumed.bin"))), sha(bytes));
  });

  test("a file copied on the computer is offered and downloads with equal bytes", async (t) => {
    const context = await phoneContext(browser);
    t.after(() => context.close());
    const client = await openClient(context, kestrova.ownerLink);
    const page = client.page;
    const bytes = crypto.randomBytes(12 * 1024);
    const file = makeFile("notes.txt", bytes);
    await copyOnComputer(`file://${file}\n`, "text/uri-list");
    await until("the chip", 10000, async () =>
      (await page.locator("#offerText").textContent()) === "Computer copied notes.txt · 12 KB");
    assert.equal(await page.locator("#offerAction").textContent(), "Download");
    const saved = page.waitForEvent("download");
    await page.locator("#offerAction").click();
    const download = await saved;
    assert.equal(download.suggestedFilename(), "notes.txt");
    assert.equal(sha(fs.readFileSync(await download.path())), sha(bytes));
    await until("the toast", 5000, async () => (await toast(page)) === "Downloaded notes.txt");
    assert.ok(client.log.sentOfType("fget").length === 1);

    // GNOME-style file managers' list, and a file over the limit (sparse).
    const huge = path.join(work, "huge.bin");
    fs.closeSync(fs.openSync(huge, "w"));
    fs.truncateSync(huge, 600 * 1000 * 1000);
    await copyOnComputer(`copy\nfile://${huge}`, "x-special/gnome-copied-files");
    await until("the huge chip", 10000, async () =>
      (await page.locator("#offerText").textContent()) === "Computer copied huge.bin · 572 MB");
    await page.locator("#offerAction").click();
    await until("the refusal", 10000, async () =>
      (await toast(page)) === "Files from the computer up to 512 MB for now");
  });

  test("only one download at a time", async (t) => {
    const context = await phoneContext(browser);
    t.after(() => context.close());
    // The page's acknowledgements are held back: the download stays open.
    const client = await openClient(context, kestrova.ownerLink, { relay: true, hold: ["fack"] });
    const page = client.page;
    const file = makeFile("slow.bin", crypto.randomBytes(3 * MiB));
    await copyOnComputer(`file://${file}\n`, "text/uri-list");
    await until("the chip", 10000, async () => (await page.locator("#offerText").textContent()).startsWith("Computer copied slow.bin"));
    await page.locator("#offerAction").click();
    await until("getting", 10000, async () =>
      (await page.locator("#transfers").textContent()).includes("Getting slow.bin from the computer"));
    await copyOnComputer(`file://${file}\n`, "text/uri-list");
    await until("the chip again", 10000, () => page.locator("#offer").isVisible());
    await page.locator("#offerAction").click();
    await until("the toast", 5000, async () => (await toast(page)) === "One download at a time");
    await page.getByRole("button", { name: "Cancel" }).click();
    await until("fcancel", 5000, () => client.log.sentOfType("fcancel").length === 1);
  });

  test("images cross the clipboard both ways", async (t) => {
    const context = await desktopContext(browser);
    t.after(() => context.close());
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: kestrova.baseURL });
    const client = await openClient(context, kestrova.ownerLink);
    const page = client.page;
    await page.bringToFront();
    const PNG = await redPng(page);

    await copyOnComputer(PNG, "image/png");
    await until("the image chip", 10000, async () =>
      (await page.locator("#offerText").textContent()) === `Computer copied an image · ${PNG.length} B`);
    assert.equal(await page.locator("#offerAction").textContent(), "Copy here");
    await page.locator("#offerAction").click();
    await until("the copy", 10000, async () => (await toast(page)) === "Copied to this computer");
    // The browser keeps the image, re-encoded: its pixels are the red ones.
    const pixel = await page.evaluate(async () => {
      const items = await navigator.clipboard.read();
      const blob = await items[0].getType("image/png");
      const bitmap = await createImageBitmap(blob);
      const canvas = document.createElement("canvas");
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const g = canvas.getContext("2d");
      g.drawImage(bitmap, 0, 0);
      return [bitmap.width, ...g.getImageData(4, 4, 1, 1).data];
    });
    assert.deepEqual(pixel, [8, 255, 0, 0, 255]);

    // An image pasted on the page goes onto the computer's clipboard.
    await page.evaluate((bytes) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(bytes)], "image.png", { type: "image/png" }));
      document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, Array.from(PNG));
    await until("pasted", 20000, async () => (await toast(page)) === "Pasted an image from this computer");
    const onComputer = await clipboardOfComputer("image/png");
    assert.ok(onComputer && onComputer.length > 0, "the X clipboard holds a PNG");
    assert.equal(onComputer.subarray(0, 8).toString("hex"), "89504e470d0a1a0a");
    assert.ok(client.log.sentOfType("fput").some((m) => m.clip === true));
  });
});

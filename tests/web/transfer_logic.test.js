"use strict";
// The clipboard and file transfer decisions of the web client, run without a
// browser: node --test tests/web/

const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const path = require("node:path");

const X = require(path.join(__dirname, "..", "..", "src", "web", "transfer_logic.js"));

test("sizes read in B, KB and MB with one decimal below 10 MB", () => {
  const cases = [
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [3.5 * 1048576, "3.5 MB"],
    [10485759, "10.0 MB"],
    [10485760, "10 MB"],
    [12.4 * 1048576, "12 MB"],
  ];
  for (const [n, text] of cases) assert.equal(X.sizeText(n), text, String(n));
});

test("the computer's text is offered on one line, cut after 40 characters", () => {
  const forty = "a".repeat(40);
  const cases = [
    ["hello", "Computer copied “hello”"],
    ["two\nlines\r\nand\rthree", "Computer copied “two lines and three”"],
    [forty, "Computer copied “" + forty + "”"],
    [forty + "b", "Computer copied “" + forty + "…”"],
    // Characters beyond the BMP count once and are never split.
    ["😀".repeat(41), "Computer copied “" + "😀".repeat(40) + "…”"],
  ];
  for (const [text, chip] of cases) assert.equal(X.clipChipText(text), chip, JSON.stringify(text));
  assert.equal(X.fileChipText("Report.pdf", 2048), "Computer copied Report.pdf · 2 KB");
  assert.equal(X.imageChipText(3.5 * 1048576), "Computer copied an image · 3.5 MB");
});

test("the device names itself by its browser and pointer", () => {
  const iPhone = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15";
  const iPadOld = "Mozilla/5.0 (iPad; CPU OS 12_2 like Mac OS X) AppleWebKit/605.1.15";
  const mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15";
  const android = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Mobile";
  const cases = [
    [{ userAgent: iPhone, maxTouchPoints: 5, fine: false, screenShort: 390 }, "iPhone"],
    [{ userAgent: iPadOld, maxTouchPoints: 5, fine: false, screenShort: 768 }, "iPad"],
    [{ userAgent: mac, maxTouchPoints: 5, fine: true, screenShort: 820 }, "iPad"],
    [{ userAgent: mac, maxTouchPoints: 0, fine: true, screenShort: 900 }, "computer"],
    [{ userAgent: android, maxTouchPoints: 5, fine: false, screenShort: 412 }, "phone"],
    [{ userAgent: "X11; Linux", maxTouchPoints: 0, fine: true, screenShort: 500 }, "phone"],
  ];
  for (const [env, word] of cases) assert.equal(X.deviceWord(env), word, JSON.stringify(env));
  assert.equal(X.copiedText("iPad"), "Copied to this iPad");
});

test("a copy on the computer shows unless it is old news", () => {
  const owner = new X.ClipMemory();
  assert.equal(owner.fromComputer("already there", true), "remember");
  assert.equal(owner.fromComputer("already there", true), "release");
  assert.equal(owner.fromComputer("", true), "release");
  assert.equal(owner.fromComputer("new", true), "show");
  assert.equal(owner.macClip, "new");
  owner.pasted("from this device");
  assert.equal(owner.fromComputer("from this device", true), "release");
  assert.equal(owner.fromComputer("new", true), "show");

  // A guest is told no text from before it came: its first one is news.
  const guest = new X.ClipMemory();
  assert.equal(guest.fromComputer("for everyone", false), "show");

  // Text pasted before anything came still hides the computer's copy of it.
  const early = new X.ClipMemory();
  early.pasted("typed here");
  assert.equal(early.fromComputer("typed here", true), "release");
});

test("ids are 8 characters of the alphabet, skipping bytes that would bias it", () => {
  // Byte values counting up, twice over but for the last four rejected ones:
  // 504 characters, each of the 36 exactly 14 times.
  let next = 0;
  const counting = (n) => Uint8Array.from({ length: n }, () => next++ & 0xff);
  const counts = new Map();
  for (let i = 0; i < 63; i++) {
    for (const c of X.newId(counting)) counts.set(c, (counts.get(c) || 0) + 1);
  }
  assert.equal(next, 508);
  assert.equal(counts.size, 36);
  for (const [c, n] of counts) assert.equal(n, 14, c);

  const feed = [[252, 253, 254, 255, 0, 35, 36, 251], [255, 1, 2, 3], [4]];
  const id = X.newId(() => Uint8Array.from(feed.shift()));
  assert.equal(id, "a9a9bcde");
  assert.match(X.newId((n) => crypto.randomBytes(n)), /^[a-z0-9]{8}$/);
});

test("a chunk carries kind 2 and its id; a received one gives both back", () => {
  const data = Uint8Array.from([9, 8, 7]);
  const frame = X.buildFrame("ab12cd34", data);
  assert.deepEqual([...frame], [2, 97, 98, 49, 50, 99, 100, 51, 52, 9, 8, 7]);
  assert.equal(X.frameId(frame), "ab12cd34");
  assert.deepEqual([...X.frameData(frame)], [9, 8, 7]);
  assert.equal(X.frameId(Uint8Array.from([1, 97, 98, 49, 50, 99, 100, 51, 52])), null);
  assert.equal(X.frameId(Uint8Array.from([2, 97, 98])), null);
});

test("an upload never runs more than 1 MiB ahead of the last acknowledgement", () => {
  const size = 3 * 1000 * 1000;
  const pace = new X.UploadPace(size);
  pace.restart(undefined);
  let received = 0;
  let step = 0;
  while (received < size) {
    // Send what the window allows, then the computer acknowledges part of it.
    for (let n = pace.next(); n > 0; n = pace.next()) {
      assert.ok(n <= X.CHUNK_BYTES);
      pace.advance(n);
      assert.ok(pace.sent - pace.acked <= X.WINDOW_BYTES, `${pace.sent} ahead of ${pace.acked}`);
    }
    step += 1;
    received = Math.min(pace.sent, received + (step % 3 === 0 ? 700000 : 150000));
    pace.ack(received);
  }
  assert.equal(pace.sent, size);
  assert.ok(pace.allSent);
  assert.equal(pace.next(), 0);

  // Stale, foreign and excessive acknowledgements move nothing backwards or past the sent bytes.
  pace.ack(10);
  pace.ack("3000000");
  assert.equal(pace.acked, size);
  const fresh = new X.UploadPace(100);
  fresh.advance(50);
  fresh.ack(80);
  assert.equal(fresh.acked, 50);
});

test("resuming continues where the computer holds the bytes, else from the start", () => {
  const cases = [
    [500, 1000, 500],
    [0, 1000, 0],
    [1000, 1000, 1000],
    [undefined, 1000, 0],
    [1001, 1000, 0],
    [-1, 1000, 0],
    [12.5, 1000, 0],
    ["500", 1000, 0],
  ];
  for (const [got, size, from] of cases) {
    assert.equal(X.resumeFrom(got, size), from, JSON.stringify([got, size]));
    const pace = new X.UploadPace(size);
    pace.advance(700);
    pace.restart(got);
    assert.deepEqual([pace.sent, pace.acked], [from, from]);
  }
  const starts = [
    [0, undefined, "fresh"],
    [4096, undefined, "fresh"],
    [4096, 0, "fresh"],
    [4096, 4096, "continue"],
    [4096, 2048, "mismatch"],
    [0, 100, "mismatch"],
  ];
  for (const [received, from, decision] of starts) {
    assert.equal(X.downloadStart(received, from), decision, JSON.stringify([received, from]));
  }
  const upload = { id: "abcd1234", name: "a.txt", size: 3, clip: false };
  assert.deepEqual(X.fputMessage(upload, false), { t: "fput", id: "abcd1234", name: "a.txt", size: 3, sum: true });
  assert.deepEqual(X.fputMessage({ ...upload, clip: true }, true),
    { t: "fput", id: "abcd1234", name: "a.txt", size: 3, sum: true, clip: true, resume: true });
  assert.deepEqual(X.fgetMessage("off1", 4096), { t: "fget", id: "off1", sum: true, from: 4096 });
});

test("an upload ends with where it went, or that an image was pasted", () => {
  assert.equal(X.doneText(false, "Report (1).pdf"), "Saved to Downloads on the computer: Report (1).pdf");
  assert.equal(X.doneText(true, "Pasted image.png"), "Pasted an image from this computer");
  assert.equal(X.doneText(false, ""), "Pasted an image from this computer");
  assert.equal(X.downloadedText("a.zip", false), "Downloaded a.zip");
  assert.equal(X.downloadedText("a.zip", true), "Choose where to keep a.zip");
});

test("SHA-256 matches node's, whole and fed in uneven pieces", () => {
  const sizes = [0, 1, 55, 56, 64, 1048577];
  const pieces = [1, 63, 64, 65, 3, 200, 7];
  for (const size of sizes) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >> 8)) & 0xff;
    const want = crypto.createHash("sha256").update(bytes).digest("hex");
    assert.equal(new X.Sha256().update(bytes).hex(), want, `whole ${size}`);
    const sha = new X.Sha256();
    for (let at = 0, i = 0; at < size; i++) {
      const n = pieces[i % pieces.length];
      sha.update(bytes.subarray(at, at + n));
      at += n;
    }
    assert.equal(sha.hex(), want, `pieces ${size}`);
  }
  // Reading the digest does not end the hash: more may follow.
  const sha = new X.Sha256().update(Buffer.from("ab"));
  sha.hex();
  sha.update(Buffer.from("c"));
  assert.equal(sha.hex(), crypto.createHash("sha256").update("abc").digest("hex"));
});

test("an offer needs an id, a size and a name unless it is an image", () => {
  const cases = [
    [{ id: "o1", name: "a.zip", size: 10 }, { id: "o1", name: "a.zip", size: 10, image: false }],
    [{ id: "o2", size: 10, image: true }, { id: "o2", name: "Pasted image.png", size: 10, image: true }],
    [{ id: "o3", size: 10 }, null],
    [{ name: "a.zip", size: 10 }, null],
    [{ id: "o4", name: "a.zip", size: -1 }, null],
    [{ id: "o5", name: "a.zip" }, null],
  ];
  for (const [m, offer] of cases) assert.deepEqual(X.offerFrom(m), offer, JSON.stringify(m));
});

"use strict";
// A file sent from the page in Chromium to the release program: 256 MiB
// through "Send file", the page's JavaScript SHA-256 included, timed from
// the file chooser to "Saved to Downloads on the computer: …". Run by hand;
// it prints one JSON line and never fails on the figures.
//
//   node bench/page_upload_bench.js [MiB, default 256]
//
// Env: KESTROVA_BIN (default build/release/kestrova). Needs
// scripts/install-e2e.sh; the program's ports must be free (run it inside
// `unshare -n` when they are not).

const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const ROOT = path.join(__dirname, "..");
process.env.KESTROVA_BIN = process.env.KESTROVA_BIN || path.join(ROOT, "build/release/kestrova");
const support = path.join(ROOT, "tests/e2e/support");
const { startDesktop } = require(path.join(support, "desktop"));
const { startKestrova, launchBrowser, desktopContext } = require(path.join(support, "kestrova"));
const { until } = require(path.join(support, "client"));

const MIB = Number(process.argv[2] || 256);

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "page-upload-"));
  const file = path.join(work, "page.bin");
  const out = fs.openSync(file, "w");
  for (let i = 0; i < MIB; i++) fs.writeSync(out, crypto.randomBytes(1 << 20));
  fs.closeSync(out);

  const desktop = await startDesktop();
  const kestrova = await startKestrova({ desktop });
  const browser = await launchBrowser();
  try {
    const context = await desktopContext(browser);
    const page = await context.newPage();
    await page.goto(kestrova.ownerLink);
    await until("the page connected", 20000, () => page.evaluate(() => Client.isOpen()));
    const cpuBefore = cpuSeconds(kestrova.pid());
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Send file" }).first().click();
    const started = process.hrtime.bigint();
    await (await chooser).setFiles(file);
    await until("saved", 600000, async () =>
      (await page.locator("#toast").textContent()) === "Saved to Downloads on the computer: page.bin", 50);
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const saved = path.join(kestrova.env.HOME, "Downloads", "page.bin");
    console.log(JSON.stringify({
      mib: MIB,
      seconds: Number(seconds.toFixed(2)),
      mb_s: Number(((MIB * 1048576) / 1e6 / seconds).toFixed(1)),
      program_cpu_s: Number((cpuSeconds(kestrova.pid()) - cpuBefore).toFixed(2)),
      intact: fs.statSync(saved).size === MIB * 1048576,
    }));
  } finally {
    await browser.close();
    await kestrova.stop();
    await desktop.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

"use strict";
// The real kestrova-relay for the browser tests: on 127.0.0.1 at a free port
// (or a given one, to come back where it was), with a state folder and an
// allow file of its own, plain or with TLS; and a test CA to make its
// certificate with.

const { spawn, execFileSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { until } = require("./desktop");

const START_MS = 20000;
const STOP_MS = 5000;

// The relay next to the program in the build folder, unless named.
function relayBin() {
  if (process.env.KESTROVA_RELAY_BIN) return process.env.KESTROVA_RELAY_BIN;
  if (!process.env.KESTROVA_BIN) throw new Error("KESTROVA_BIN is not set");
  return path.join(path.dirname(process.env.KESTROVA_BIN), "kestrova-relay");
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
}

// Starts the relay allowing the computers `allow` (through its own `allow`
// command). `tls` is { cert, key } (PEM files); without it the relay is
// plain. `stop` ends it with SIGTERM, `kill` with SIGKILL as a crash would;
// `start` brings it up again on the same port and state folder.
async function startRelay({ allow = [], tls = null } = {}) {
  const bin = relayBin();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-relay-e2e-"));
  const state = path.join(folder, "state");
  const allowFile = path.join(folder, "allow");
  const files = ["--state", state, "--allow", allowFile];
  fs.writeFileSync(allowFile, "# the browser tests' computers\n");
  for (const id of allow) execFileSync(bin, [...files, "allow", id], { stdio: "pipe" });

  let child = null;
  let log = "";
  let port = 0;
  const output = () => `--- kestrova-relay stderr ---\n${log}`;

  async function launch() {
    const args = ["--listen", `127.0.0.1:${port}`, ...files, "--head-timeout", "5",
      ...(tls ? ["--cert", tls.cert, "--key", tls.key] : ["--plain"])];
    log = "";
    child = spawn(bin, args, { stdio: ["ignore", "ignore", "pipe"],
      env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" } });
    child.stderr.on("data", (chunk) => { log += chunk; });
    const started = child;
    const listening = await until("kestrova-relay to listen", START_MS, () => {
      if (started.exitCode !== null || started.signalCode !== null) {
        throw new Error("kestrova-relay exited early\n" + output());
      }
      return /listening on 127\.0\.0\.1:(\d+)/.exec(log);
    }, 50);
    port = Number(listening[1]);
  }

  async function end(signal) {
    if (!child) return null;
    const done = exited(child);
    child.kill(signal);
    const late = setTimeout(() => child.kill("SIGKILL"), STOP_MS);
    const result = await done;
    clearTimeout(late);
    child = null;
    return result;
  }

  await launch();
  return {
    get port() { return port; },
    log: () => log,
    output,
    // Waits until the relay has said `text` `count` times since it started.
    async waitForLog(text, count = 1, timeout = 20000) {
      await until(`the relay to say "${text}"`, timeout, () => log.split(text).length > count, 50)
        .catch((error) => {
          error.message += "\n" + output();
          throw error;
        });
    },
    start: launch,
    kill: () => end("SIGKILL"),
    // Ends it with SIGTERM and removes its folder; says how it ended.
    async stop() {
      const result = await end("SIGTERM");
      fs.rmSync(folder, { recursive: true, force: true });
      return result;
    },
  };
}

function openssl(args, cwd) {
  execFileSync("openssl", args, { cwd, stdio: "pipe" });
}

// A test CA in a folder of its own and a certificate it signed for `name`:
// the PEM files, and the base64 SHA-256 of the certificate's public key, as
// Chromium's --ignore-certificate-errors-spki-list takes it.
function makeTestCA(name) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-test-ca-"));
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl(["req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
    "-subj", "/CN=Kestrova browser tests CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder);
  openssl(["req", "-new", ...ec, "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", `/CN=${name}`], folder);
  fs.writeFileSync(path.join(folder, "leaf.ext"),
    `subjectAltName=DNS:${name}\nbasicConstraints=CA:FALSE\n` +
    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  openssl(["x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
    "-days", "2", "-extfile", "leaf.ext", "-out", "leaf.pem"], folder);
  const leaf = new crypto.X509Certificate(fs.readFileSync(path.join(folder, "leaf.pem")));
  const spki = crypto.createHash("sha256")
    .update(leaf.publicKey.export({ type: "spki", format: "der" })).digest("base64");
  return {
    folder,
    ca: path.join(folder, "ca.pem"),
    cert: path.join(folder, "leaf.pem"),
    key: path.join(folder, "leaf.key"),
    spki,
    remove: () => fs.rmSync(folder, { recursive: true, force: true }),
  };
}

const SYSTEM_CAS = "/etc/ssl/certs/ca-certificates.crt";
const HOSTS = "/etc/hosts";

// A command that runs a program in a private mount namespace where the
// system trust store also holds `ca` and /etc/hosts sends `name` to
// 127.0.0.1, as if both were so on this machine; it needs root (null
// otherwise, with the reason in `why`).
function trustingNamespace(ca, name) {
  if (process.getuid() !== 0) return { launcher: null, why: "a private mount namespace needs root" };
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "kestrova-trust-"));
  const bundle = path.join(folder, "ca-certificates.crt");
  const hosts = path.join(folder, "hosts");
  fs.writeFileSync(bundle, fs.readFileSync(SYSTEM_CAS, "utf8") + "\n" + fs.readFileSync(ca, "utf8"));
  fs.writeFileSync(hosts, `127.0.0.1 ${name}\n` + fs.readFileSync(HOSTS, "utf8"));
  // unshare and sh each exec the next, so the pid is the program's.
  const script = `mount --bind "$1" ${SYSTEM_CAS} && mount --bind "$2" ${HOSTS} && shift 2 && exec "$@"`;
  return {
    launcher: ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", bundle, hosts],
    remove: () => fs.rmSync(folder, { recursive: true, force: true }),
  };
}

module.exports = { startRelay, makeTestCA, trustingNamespace, relayBin };

"use strict";
// A certificate authority of the test's own, made with openssl in a folder,
// and server certificates it signs. Chromium trusts a leaf through
// --ignore-certificate-errors-spki-list with its `spki`.

const { execFileSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");

const DAYS = "30";  // far from the 14 days that make the program warn

function openssl(args) {
  execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
}

function makeTestCA(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const caKey = path.join(folder, "ca.key");
  const caCert = path.join(folder, "ca.crt");
  openssl(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
    "-days", DAYS, "-subj", "/CN=Kestrova test CA", "-keyout", caKey, "-out", caCert]);
  return {
    cert: fs.readFileSync(caCert, "utf8"),
    // A leaf for `name`: its PEM certificate and unencrypted key, and the
    // base64 SHA-256 of its public key.
    leaf(name) {
      const base = path.join(folder, name);
      const ext = base + ".ext";
      fs.writeFileSync(ext, `subjectAltName=DNS:${name}\nextendedKeyUsage=serverAuth\n` +
        "basicConstraints=critical,CA:FALSE\n");
      openssl(["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-subj", `/CN=${name}`, "-keyout", base + ".key", "-out", base + ".csr"]);
      openssl(["x509", "-req", "-in", base + ".csr", "-CA", caCert, "-CAkey", caKey,
        "-set_serial", "0x" + crypto.randomBytes(8).toString("hex"), "-days", DAYS,
        "-extfile", ext, "-out", base + ".crt"]);
      const cert = fs.readFileSync(base + ".crt", "utf8");
      const der = new crypto.X509Certificate(cert).publicKey.export({ type: "spki", format: "der" });
      return {
        cert,
        key: fs.readFileSync(base + ".key", "utf8"),
        spki: crypto.createHash("sha256").update(der).digest("base64"),
      };
    },
  };
}

module.exports = { makeTestCA };

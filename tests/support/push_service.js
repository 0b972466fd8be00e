// A Web Push service of our own for tests: HTTPS on 127.0.0.1, a port of its
// choosing. It checks each request as a push service does (RFC 8030 push
// without payload, RFC 8292 VAPID) and answers as the endpoint's path says.
//
//   node push_service.js <cert.pem> <key.pem> <origin>
//
// <origin> is the service's own origin as the endpoints name it, for
// example "https://push.kestrova.test": the token's audience must equal it.
// The first path segment picks the answer to a request that passes the
// checks: /201/…, /404/…, /410/…, /500/… answer that status; /302/…
// redirects to /201/redirected; /big/… answers 201 with a 10 MB body;
// /hang/… never answers. A request that fails a check gets 403, as a push
// service refuses a bad authorisation.
//
// Prints {"port":N} once it listens, then one JSON line per request: the
// method, path, headers, the token's claims, the problems found (none for a
// good push) and the status answered (null for none).
"use strict";

const crypto = require("node:crypto");
const fs = require("node:fs");
const https = require("node:https");

const [certFile, keyFile, origin] = process.argv.slice(2);
if (!certFile || !keyFile || !origin) {
  process.stderr.write("usage: node push_service.js <cert.pem> <key.pem> <origin>\n");
  process.exit(2);
}

function fromBase64url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) return null;
  return Buffer.from(text, "base64url");
}

function parseJSON(bytes) {
  try {
    return JSON.parse(bytes.toString("utf8"));
  } catch {
    return null;
  }
}

// What a push service would refuse in this request, and the token's claims.
function check(req, body) {
  const problems = [];
  let claims = null;
  if (req.method !== "POST") problems.push(`method ${req.method}`);
  if (body.length !== 0) problems.push(`a body of ${body.length} bytes`);
  const ttl = req.headers["ttl"];
  if (ttl === undefined || !/^[0-9]+$/.test(ttl)) problems.push(`TTL ${ttl}`);

  const auth = /^vapid t=([^,\s]+), k=([A-Za-z0-9_-]+)$/.exec(req.headers["authorization"] || "");
  if (!auth) {
    problems.push(`Authorization ${req.headers["authorization"]}`);
    return { problems, claims };
  }
  const [, token, k] = auth;
  const point = fromBase64url(k);
  if (!point || point.length !== 65 || point[0] !== 4) {
    problems.push("k is not an uncompressed P-256 point");
    return { problems, claims };
  }
  const parts = token.split(".");
  if (parts.length !== 3) {
    problems.push("the token does not have three parts");
    return { problems, claims };
  }
  const header = parseJSON(fromBase64url(parts[0]) || Buffer.alloc(0));
  claims = parseJSON(fromBase64url(parts[1]) || Buffer.alloc(0));
  const signature = fromBase64url(parts[2]);
  if (!header || header.typ !== "JWT" || header.alg !== "ES256") {
    problems.push(`token header ${JSON.stringify(header)}`);
  }
  let verified = false;
  try {
    const key = crypto.createPublicKey({
      key: {
        kty: "EC",
        crv: "P-256",
        x: point.subarray(1, 33).toString("base64url"),
        y: point.subarray(33).toString("base64url"),
      },
      format: "jwk",
    });
    verified =
      signature !== null &&
      signature.length === 64 &&
      crypto.verify(
        "sha256",
        Buffer.from(`${parts[0]}.${parts[1]}`, "ascii"),
        { key, dsaEncoding: "ieee-p1363" },
        signature,
      );
  } catch (e) {
    problems.push(`key: ${e.message}`);
  }
  if (!verified) problems.push("the signature does not verify with k");
  if (!claims || typeof claims !== "object") {
    problems.push("the claims are not a JSON object");
    return { problems, claims };
  }
  if (claims.aud !== origin) problems.push(`aud ${claims.aud} is not ${origin}`);
  const now = Math.floor(Date.now() / 1000);
  if (!Number.isInteger(claims.exp) || claims.exp <= now || claims.exp > now + 86400) {
    problems.push(`exp ${claims.exp} is not within the next 24 hours`);
  }
  if (typeof claims.sub !== "string" || !/^mailto:[^@\s]+@[^@\s]+$/.test(claims.sub)) {
    problems.push(`sub ${claims.sub} is not a mailto: URI`);
  }
  return { problems, claims };
}

// 10 MB of answer, written as the socket drains.
function sendBig(res) {
  const chunk = Buffer.alloc(64 * 1024, "b");
  let left = 160;
  res.writeHead(201, { "Content-Length": String(chunk.length * left) });
  const more = () => {
    while (left > 0) {
      left -= 1;
      if (!res.write(chunk)) return res.once("drain", more);
    }
    res.end();
  };
  more();
}

const server = https.createServer({
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
});

server.on("request", (req, res) => {
  const chunks = [];
  req.on("data", (chunk) => chunks.push(chunk));
  req.on("end", () => {
    const { problems, claims } = check(req, Buffer.concat(chunks));
    const wanted = req.url.split("/")[1];
    let status = null;
    if (problems.length > 0) status = 403;
    else if (["201", "302", "404", "410", "500"].includes(wanted)) status = Number(wanted);
    else if (wanted === "big") status = 201;
    else if (wanted !== "hang") status = 400;
    process.stdout.write(
      JSON.stringify({
        method: req.method,
        path: req.url,
        headers: req.headers,
        claims,
        problems,
        status,
      }) + "\n",
    );
    if (status === null) return;  // the connection stays open, unanswered
    if (wanted === "big" && status === 201) return sendBig(res);
    const headers = { "Content-Length": "0" };
    if (status === 302) headers.Location = `${origin}/201/redirected`;
    res.writeHead(status, headers);
    res.end();
  });
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + "\n");
});

process.on("SIGTERM", () => process.exit(0));

#!/usr/bin/env node
// A stand-in for Apple's push service on 127.0.0.1, for tests: HTTP/2 over
// TLS only (a client that cannot speak HTTP/2 gets no answer), checking each
// request as the service does (the path, the provider token's signature and
// claims, the headers and the payload) and answering as the test says.
//
//   node apns_service.js --cert leaf.pem --key leaf-key.pem \
//     --verify-key provider-public.pem --kid KEY --team TEAM --topic TOPIC \
//     [--status 200] [--body TEXT]
//
// stdout: {"port":N} once it listens, then one JSON line per request with
// what it received and `problems`, the checks that failed (a request with
// problems is answered 400 {"reason":"StandInCheck"}). It ends when stdin
// closes or on SIGTERM.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http2 = require('node:http2');

function options(argv) {
  const o = {status: '200', body: ''};
  for (let i = 2; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    o[name.replace(/-([a-z])/g, (_, c) => c.toUpperCase())] = argv[i + 1];
  }
  for (const needed of ['cert', 'key', 'verifyKey', 'kid', 'team', 'topic']) {
    if (o[needed] === undefined) throw new Error(`--${needed} is required`);
  }
  return o;
}

const o = options(process.argv);
const verifyKey = crypto.createPublicKey(fs.readFileSync(o.verifyKey));

function base64urlJson(part, what, problems) {
  if (!/^[A-Za-z0-9_-]*$/.test(part)) {
    problems.push(`${what} is not base64url`);
    return null;
  }
  try {
    return JSON.parse(Buffer.from(part, 'base64url').toString('utf8'));
  } catch {
    problems.push(`${what} is not JSON`);
    return null;
  }
}

function sameKeys(object, keys) {
  return object !== null && typeof object === 'object' && !Array.isArray(object) &&
      JSON.stringify(Object.keys(object)) === JSON.stringify(keys);
}

function checkToken(authorization, problems) {
  const m = /^bearer ([^.]+)\.([^.]+)\.([^.]+)$/.exec(authorization || '');
  if (!m) {
    problems.push('authorization is not "bearer " and a JSON web token');
    return null;
  }
  const header = base64urlJson(m[1], 'the token header', problems);
  const claims = base64urlJson(m[2], 'the token claims', problems);
  if (header && !(sameKeys(header, ['alg', 'kid']) && header.alg === 'ES256' &&
                  header.kid === o.kid)) {
    problems.push(`token header ${JSON.stringify(header)}`);
  }
  const now = Math.floor(Date.now() / 1000);
  if (claims && !(sameKeys(claims, ['iss', 'iat']) && claims.iss === o.team &&
                  Number.isInteger(claims.iat) && Math.abs(now - claims.iat) <= 3600)) {
    problems.push(`token claims ${JSON.stringify(claims)}`);
  }
  const signature = Buffer.from(m[3], 'base64url');
  const signed = crypto.verify('sha256', Buffer.from(`${m[1]}.${m[2]}`),
                               {key: verifyKey, dsaEncoding: 'ieee-p1363'}, signature);
  if (signature.length !== 64 || !signed) problems.push('the token signature does not verify');
  return {header, claims};
}

function checkPayload(text, problems) {
  let p;
  try {
    p = JSON.parse(text);
  } catch {
    problems.push('the payload is not JSON');
    return;
  }
  const aps = p && p.aps;
  const alert = aps && aps.alert;
  if (!alert || typeof alert.title !== 'string' || typeof alert.body !== 'string') {
    problems.push('aps.alert has no title and body');
  }
  if (!aps || aps.sound !== 'default' || aps['interruption-level'] !== 'time-sensitive') {
    problems.push('aps.sound or aps.interruption-level');
  }
  if (typeof p.mac !== 'string' || typeof p.req !== 'string') problems.push('mac or req');
  else if ((aps && aps.category) !== (p.req === '' ? undefined : 'PAIR')) {
    problems.push('aps.category does not match req');
  }
}

const server = http2.createSecureServer({
  cert: fs.readFileSync(o.cert),
  key: fs.readFileSync(o.key),
  allowHTTP1: false,
});

server.on('stream', (stream, headers) => {
  const chunks = [];
  stream.on('data', (c) => chunks.push(c));
  stream.on('end', () => {
    const payload = Buffer.concat(chunks).toString('utf8');
    const problems = [];
    const path = headers[':path'];
    const device = /^\/3\/device\/([0-9A-Fa-f]+)$/.exec(path || '');
    if (headers[':method'] !== 'POST') problems.push(`method ${headers[':method']}`);
    if (!device) problems.push(`path ${path}`);
    const token = checkToken(headers.authorization, problems);
    if (headers['apns-topic'] !== o.topic) problems.push(`apns-topic ${headers['apns-topic']}`);
    if (headers['apns-push-type'] !== 'alert') problems.push('apns-push-type');
    if (headers['apns-priority'] !== '10') problems.push('apns-priority');
    checkPayload(payload, problems);
    process.stdout.write(JSON.stringify({
      method: headers[':method'],
      path,
      device: device ? device[1] : null,
      authorization: headers.authorization || null,
      token,
      payload,
      problems,
    }) + '\n');
    const status = problems.length ? 400 : Number(o.status);
    const body = problems.length ? '{"reason":"StandInCheck"}' : o.body;
    stream.respond({':status': status, 'apns-id': crypto.randomUUID()});
    stream.end(body);
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({port: server.address().port}) + '\n');
});

process.on('SIGTERM', () => process.exit(0));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

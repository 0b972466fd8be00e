"use strict";
// The check-in page's logic, run without a browser: node --test tests/web/

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const VerifyLogic = require(path.join(__dirname, "..", "..", "src", "web", "verify_logic.js"));

test("the button follows who the device is and what the browser offers", () => {
  const cases = [
    // owner, app, secure context, credential API -> button text, disabled
    [true, false, true, true, "Continue with Face ID or Touch ID", false],
    [true, true, false, false, "Continue with Face ID or Touch ID", false],
    [true, false, false, true, "Open the secure link to continue", true],
    [true, false, true, false, "Open the secure link to continue", true],
    [false, true, true, true, "Ask the owner", false],
    [false, false, false, false, "Ask the owner", false],
  ];
  for (const [owner, app, secure, api, text, disabled] of cases) {
    const look = VerifyLogic.look(owner, VerifyLogic.canUseKey(owner, app, secure, api), "Box", "Phone");
    assert.deepEqual([look.text, look.disabled], [text, disabled], JSON.stringify([owner, app, secure, api]));
    assert.equal(look.why !== null, !owner);
  }
  assert.equal(VerifyLogic.look(false, false, "Test Box", "Mira's \"phone\"").why,
    "Every device checks in once a day. The owner of Test Box will be asked to let Mira's \"phone\" keep going.");
});

test("the app is there only with its native flag and its message handler", () => {
  const handler = { postMessage() {} };
  const cases = [
    [{ kestrovaApp: { native: true }, webkit: { messageHandlers: { kestrova: handler } } }, true],
    [{ kestrovaApp: { native: "yes" }, webkit: { messageHandlers: { kestrova: handler } } }, false],
    [{ kestrovaApp: { native: true }, webkit: { messageHandlers: {} } }, false],
    [{ kestrovaApp: { native: true } }, false],
    [{ webkit: { messageHandlers: { kestrova: handler } } }, false],
    [{}, false],
  ];
  for (const [win, inside] of cases) assert.equal(VerifyLogic.insideApp(win), inside, JSON.stringify(win));
});

test("base64url round-trips every byte and matches the desktop's encoding", () => {
  const all = new Uint8Array(256).map((_, i) => i);
  assert.deepEqual(VerifyLogic.fromBase64URL(VerifyLogic.toBase64URL(all)), all);
  assert.equal(VerifyLogic.toBase64URL(new Uint8Array([0xfb, 0xff])), "-_8");
  assert.equal(VerifyLogic.toBase64URL(new Uint8Array([0])), "AA");
  assert.deepEqual(VerifyLogic.fromBase64URL("-_8"), new Uint8Array([0xfb, 0xff]));
  assert.deepEqual(VerifyLogic.fromBase64URL(""), new Uint8Array(0));
});

test("replies of the endpoints become a body or the message to show", () => {
  const cases = [
    [true, '{"id":"abc"}', { ok: true, body: { id: "abc" } }],
    [true, "not json", { ok: true, body: {} }],
    [false, '{"error":"Owners only."}', { ok: false, message: "Owners only." }],
    [false, '{"error":""}', { ok: false, message: "That did not work." }],
    [false, "<html>proxy</html>", { ok: false, message: "That did not work." }],
    [false, "[1]", { ok: false, message: "That did not work." }],
  ];
  for (const [success, text, expected] of cases) {
    assert.deepEqual(VerifyLogic.postReply(success, text), expected, text);
  }
});

test("the ceremony options carry the desktop's values with decoded bytes", () => {
  const created = VerifyLogic.creationOptions({
    mode: "register", challenge: "AAEC", rpId: "mac.example", userId: "YWJj", userName: "Phone",
  });
  assert.deepEqual(created.challenge, new Uint8Array([0, 1, 2]));
  assert.deepEqual(created.rp, { id: "mac.example", name: "Kestrova" });
  assert.deepEqual(created.user, { id: new Uint8Array([97, 98, 99]), name: "Phone", displayName: "Phone" });
  assert.deepEqual(created.pubKeyCredParams, [{ type: "public-key", alg: -7 }]);
  assert.deepEqual(created.authenticatorSelection,
    { authenticatorAttachment: "platform", userVerification: "required", residentKey: "preferred" });
  assert.equal(created.attestation, "none");
  assert.equal(created.timeout, 60000);

  const requested = VerifyLogic.requestOptions({
    mode: "login", challenge: "AAEC", rpId: "mac.example", credentials: ["AQ", "Ag"],
  });
  assert.equal(requested.rpId, "mac.example");
  assert.equal(requested.userVerification, "required");
  assert.equal(requested.timeout, 60000);
  assert.deepEqual(requested.allowCredentials, [
    { type: "public-key", id: new Uint8Array([1]) },
    { type: "public-key", id: new Uint8Array([2]) },
  ]);
});

test("what the browser made is posted as base64url", () => {
  const bytes = (...b) => new Uint8Array(b).buffer;
  const registration = { id: "cred", response: { clientDataJSON: bytes(1), attestationObject: bytes(2, 3) } };
  assert.deepEqual(VerifyLogic.registrationBody(registration),
    { id: "cred", clientDataJSON: "AQ", attestationObject: "AgM" });
  const assertion = {
    id: "cred", response: { clientDataJSON: bytes(1), authenticatorData: bytes(0xff), signature: bytes(0xfb, 0xff) },
  };
  assert.deepEqual(VerifyLogic.assertionBody(assertion),
    { id: "cred", clientDataJSON: "AQ", authenticatorData: "_w", signature: "-_8" });
});

test("failures say what went wrong", () => {
  const refused = new Error("The operation either timed out or was not allowed.");
  refused.name = "NotAllowedError";
  assert.equal(VerifyLogic.failureMessage(refused), "Face ID was cancelled. Try again.");
  assert.equal(VerifyLogic.failureMessage(new Error("Face ID needs the secure link.")), "Face ID needs the secure link.");
  assert.equal(VerifyLogic.failureMessage(new Error("")), "That did not work.");
  assert.equal(VerifyLogic.failureMessage(undefined), "That did not work.");

  assert.equal(VerifyLogic.appFailure({ signature: "s", publicKey: "k" }), null);
  assert.equal(VerifyLogic.appFailure({ error: "cancelled" }), "Face ID was cancelled. Try again.");
  assert.equal(VerifyLogic.appFailure({ error: "No biometrics" }), "No biometrics");
  assert.equal(VerifyLogic.appFailure(null), "That did not work.");
  assert.equal(VerifyLogic.nativeStatus("register"), "Setting up Face ID for this phone…");
  assert.equal(VerifyLogic.nativeStatus("login"), "Confirm with Face ID…");
  assert.deepEqual(VerifyLogic.outcomeStatus("allowed"), { text: "Verified.", tone: "good" });
  assert.deepEqual(VerifyLogic.outcomeStatus("gone"), { text: "Nobody answered in time. Try again.", tone: "bad" });
});

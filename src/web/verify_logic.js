// The check-in page's decisions, kept free of the DOM so that node can test
// them. The page inlines this file into its own script; node loads it as a module.
"use strict";

const VerifyLogic = (() => {
  const CANCELLED = "Face ID was cancelled. Try again.";
  const FAILED = "That did not work.";
  const TIMEOUT_MS = 60000;

  // Inside the phone app the page may ask the app to sign the challenge.
  function insideApp(win) {
    return !!(win && win.kestrovaApp && win.kestrovaApp.native === true &&
      win.webkit && win.webkit.messageHandlers && win.webkit.messageHandlers.kestrova);
  }

  // Owners check in with a key: the app's, or a passkey where the browser offers one.
  function canUseKey(owner, app, secureContext, hasCredentialApi) {
    return !!owner && (!!app || (!!secureContext && !!hasCredentialApi));
  }

  // What the button says and whether it works; `why` replaces the paragraph when set.
  function look(owner, canKey, macName, deviceName) {
    if (canKey) return { text: "Continue with Face ID or Touch ID", disabled: false, why: null };
    if (owner) return { text: "Open the secure link to continue", disabled: true, why: null };
    return {
      text: "Ask the owner",
      disabled: false,
      why: "Every device checks in once a day. The owner of " + macName +
        " will be asked to let " + deviceName + " keep going.",
    };
  }

  function toBase64URL(buffer) {
    const bytes = new Uint8Array(buffer);
    let binary = "";
    for (const b of bytes) binary += String.fromCharCode(b);
    return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }

  function fromBase64URL(text) {
    let standard = String(text).replace(/-/g, "+").replace(/_/g, "/");
    while (standard.length % 4) standard += "=";
    const binary = atob(standard);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function parseObject(text) {
    try {
      const value = JSON.parse(text);
      return value && typeof value === "object" && !Array.isArray(value) ? value : null;
    } catch (e) {
      return null;
    }
  }

  // A reply of POST verify/…: its body, or the message to show.
  function postReply(success, bodyText) {
    const body = parseObject(bodyText);
    if (success) return { ok: true, body: body || {} };
    const error = body && typeof body.error === "string" && body.error !== "" ? body.error : FAILED;
    return { ok: false, message: error };
  }

  // Options for navigator.credentials.create from the "register" reply.
  function creationOptions(reply) {
    return {
      challenge: fromBase64URL(reply.challenge),
      rp: { id: reply.rpId, name: "Kestrova" },
      user: { id: fromBase64URL(reply.userId), name: reply.userName, displayName: reply.userName },
      pubKeyCredParams: [{ type: "public-key", alg: -7 }],
      authenticatorSelection: {
        authenticatorAttachment: "platform",
        userVerification: "required",
        residentKey: "preferred",
      },
      attestation: "none",
      timeout: TIMEOUT_MS,
    };
  }

  // Options for navigator.credentials.get from the "login" reply.
  function requestOptions(reply) {
    return {
      challenge: fromBase64URL(reply.challenge),
      rpId: reply.rpId,
      userVerification: "required",
      timeout: TIMEOUT_MS,
      allowCredentials: (reply.credentials || []).map((id) => ({
        type: "public-key", id: fromBase64URL(id),
      })),
    };
  }

  function registrationBody(credential) {
    return {
      id: credential.id,
      clientDataJSON: toBase64URL(credential.response.clientDataJSON),
      attestationObject: toBase64URL(credential.response.attestationObject),
    };
  }

  function assertionBody(credential) {
    return {
      id: credential.id,
      clientDataJSON: toBase64URL(credential.response.clientDataJSON),
      authenticatorData: toBase64URL(credential.response.authenticatorData),
      signature: toBase64URL(credential.response.signature),
    };
  }

  function nativeStatus(mode) {
    return mode === "register" ? "Setting up Face ID for this phone…" : "Confirm with Face ID…";
  }

  // The app's answer: null when it signed, else the message to show.
  function appFailure(answer) {
    if (!answer || typeof answer !== "object") return FAILED;
    if (answer.error === undefined || answer.error === null) return null;
    return answer.error === "cancelled" ? CANCELLED : String(answer.error) || FAILED;
  }

  // What the status line says when a step throws.
  function failureMessage(error) {
    if (error && error.name === "NotAllowedError") return CANCELLED;
    return (error && error.message) || FAILED;
  }

  const OUTCOMES = {
    allowed: { text: "Verified.", tone: "good" },
    denied: { text: "The owner said no.", tone: "bad" },
    gone: { text: "Nobody answered in time. Try again.", tone: "bad" },
  };

  function outcomeStatus(kind) {
    return OUTCOMES[kind] || null;
  }

  return {
    insideApp, canUseKey, look, toBase64URL, fromBase64URL, postReply,
    creationOptions, requestOptions, registrationBody, assertionBody,
    nativeStatus, appFailure, failureMessage, outcomeStatus,
  };
})();

if (typeof module !== "undefined" && module.exports) module.exports = VerifyLogic;

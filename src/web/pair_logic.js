// The pair page's decisions, kept free of the DOM so that node can test them.
// The page inlines this file into its own script; node loads it as a module.
"use strict";

const PairLogic = (() => {
  const CODE_LENGTH = 6;
  const RETRY_MS = 1500;
  const KEY_NAME = "velmorin-key";

  // First match wins: an iPad or iPhone user agent also mentions "Mac".
  const DEVICE_NAMES = [
    ["iPhone", "iPhone"],
    ["iPad", "iPad"],
    ["Android", "Android phone"],
    ["Windows", "Windows computer"],
    ["Mac", "Mac"],
  ];

  function deviceName(userAgent) {
    const ua = String(userAgent || "");
    for (const [needle, name] of DEVICE_NAMES) {
      if (ua.includes(needle)) return name;
    }
    return "Browser";
  }

  function digitsOf(text) {
    return String(text || "").replace(/[^0-9]/g, "");
  }

  // What the code field shows while typing: at most six digits as "123 456".
  function formatCode(text) {
    const digits = digitsOf(text).slice(0, CODE_LENGTH);
    return digits.length > 3 ? digits.slice(0, 3) + " " + digits.slice(3) : digits;
  }

  // Typing the sixth digit submits; a seventh keystroke that changes nothing does not.
  function shouldAutoSubmit(previousText, nextText, buttonEnabled) {
    return buttonEnabled &&
      digitsOf(previousText).length < CODE_LENGTH &&
      digitsOf(formatCode(nextText)).length === CODE_LENGTH;
  }

  // Either the JSON body of POST pair, or the message that stops the submission.
  function pairRequest(codeText, name) {
    const code = digitsOf(codeText);
    if (code.length !== CODE_LENGTH) return { ok: false, message: "The code is 6 digits." };
    return { ok: true, body: JSON.stringify({ code, name: String(name) }) };
  }

  function parseObject(text) {
    try {
      const value = JSON.parse(text);
      return value && typeof value === "object" && !Array.isArray(value) ? value : null;
    } catch (e) {
      return null;
    }
  }

  // The answer to POST pair: the request id to wait on, or the message to show.
  function pairReply(success, bodyText) {
    const body = parseObject(bodyText);
    if (success && body && typeof body.id === "string" && body.id !== "") {
      return { ok: true, id: body.id };
    }
    const error = !success && body && typeof body.error === "string" && body.error !== ""
      ? body.error : "That did not work.";
    return { ok: false, message: error };
  }

  function waitPath(id) {
    return "pair/wait?id=" + encodeURIComponent(id);
  }

  // One poll of pair/wait. "retry" covers everything that is not a clear answer,
  // so a dropped connection or a proxy's error page is simply asked again.
  function waitReply(success, bodyText) {
    const body = success ? parseObject(bodyText) : null;
    const status = body && body.status;
    if (status === "allowed" && typeof body.token === "string" && body.token !== "") {
      return { kind: "allowed", token: body.token };
    }
    if (status === "pending" || status === "denied" || status === "gone") return { kind: status };
    return { kind: "retry" };
  }

  const OUTCOMES = {
    allowed: { text: "Connected.", tone: "good" },
    denied: { text: "The owner said no.", tone: "bad" },
    gone: { text: "Nobody answered in time. Try again.", tone: "bad" },
  };

  function outcomeStatus(kind) {
    return OUTCOMES[kind] || null;
  }

  // The web client reads its key from the same slot; behind the relay each computer
  // lives under its own folder, so the slot carries that folder.
  function keySlot(pathname) {
    const path = String(pathname || "/");
    const base = path.slice(0, path.lastIndexOf("/") + 1) || "/";
    return base === "/" ? KEY_NAME : KEY_NAME + ":" + base;
  }

  function clientLocation(token) {
    return "./?k=" + encodeURIComponent(token);
  }

  // Polls pair/wait until the owner decides. Each poll is held open by the
  // computer for up to 25 seconds; "pending" asks again at once, a failed request
  // after a pause.
  async function waitForOwner(id, fetchFn) {
    for (;;) {
      let answer;
      try {
        const reply = await fetchFn(waitPath(id), { cache: "no-store" });
        answer = waitReply(reply.ok, await reply.text());
      } catch (e) {
        answer = { kind: "retry" };
      }
      if (answer.kind === "retry") {
        await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
        continue;
      }
      if (answer.kind !== "pending") return answer;
    }
  }

  return {
    CODE_LENGTH, RETRY_MS,
    deviceName, digitsOf, formatCode, shouldAutoSubmit,
    pairRequest, pairReply, waitPath, waitReply, outcomeStatus,
    keySlot, clientLocation, waitForOwner,
  };
})();

if (typeof module !== "undefined" && module.exports) module.exports = PairLogic;

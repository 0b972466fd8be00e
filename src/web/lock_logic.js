// The lock card's decisions: when it shows, what its line under the field
// says, and what goes to the computer and to the iPhone app. Free of the DOM
// and of timers so that node can test it; the page passes the time in and
// runs the one timer itself.
"use strict";

const LockLogic = (() => {
  // How long an unlock may take before the card says it did not work: the
  // computer waits a moment, wakes the display and types the password key
  // by key before its lock watch can report the change.
  const VERDICT_MS = 7000;

  const TEXTS = {
    title: "Your computer is locked",
    text: "Type its password to unlock it. It goes straight to the computer’s lock screen.",
    unlock: "Unlock",
    notNow: "Not now",
    unlocking: "Unlocking…",
    stillLocked: "It’s still locked. Check the password and try again.",
    unlocked: "Your computer is unlocked",
    save: "Save for Face ID",
    faceId: "Unlock with Face ID",
    faceIdFailed: "Face ID didn’t work. Type the password instead.",
  };

  // `line` is the text under the field: "" or one of unlocking, stillLocked,
  // faceIdFailed.
  class LockCard {
    constructor() {
      this.macLocked = false;
      this.lockHidden = false;
      this.sharingStopped = false;
      this.line = "";
      this.until = null; // when the unlock sent last gets its verdict
      // The password to hand to the app once the computer reports unlocked,
      // so that a mistyped one is never saved. Dropped with the verdict.
      this.toSave = null;
      this.savedHere = false;
    }

    // A new lock brings the card back, whatever "Not now" said before.
    setLocked(locked) {
      if (locked === this.macLocked) return;
      this.macLocked = locked;
      this.line = "";
      this.until = null;
      this.toSave = null;
      if (locked) this.lockHidden = false;
    }

    // `hello` on every connection: the state as it is, without news. A
    // share still stopped says so again right after it (`paused` to the
    // owner; a guest is told `bye` and gets no hello), so a hello means
    // sharing is on.
    hello(message) {
      this.sharingStopped = false;
      this.setLocked(!!message && message.locked === true);
    }

    // `lock` on a change. What the page does besides painting: "unlocked"
    // for the toast, with `save` the password to post as `unlockSave` when
    // one waited for this.
    lock(message, now) {
      if (!message || typeof message.locked !== "boolean") return null;
      const was = this.macLocked;
      const save = !message.locked && this.until !== null && now < this.until ? this.toSave : null;
      this.setLocked(message.locked);
      if (was && !message.locked) return { toast: TEXTS.unlocked, save };
      return null;
    }

    paused() { this.sharingStopped = true; }

    notNow() { this.lockHidden = true; }

    // The typed (or the app's) password: the message to send, or null when
    // there is nothing to send. `save`: "Save for Face ID" shown and ticked.
    unlock(password, now, save) {
      if (typeof password !== "string" || password === "" || !this.shown) return null;
      this.line = TEXTS.unlocking;
      this.until = now + VERDICT_MS;
      this.toSave = save ? password : null;
      return { t: "unlock", s: password };
    }

    // Called by the page's timer; true when the line changed.
    expire(now) {
      if (this.until === null || now < this.until) return false;
      this.until = null;
      this.toSave = null;
      if (!this.macLocked) return false;
      this.line = TEXTS.stillLocked;
      return true;
    }

    // The app's answer to `unlockGet`: the message to send, or null.
    faceIdAnswer(data, now) {
      if (data && typeof data.password === "string" && data.password !== "") {
        return this.unlock(data.password, now, false);
      }
      if (data && data.error === "cancelled") return null;
      if (this.shown) this.line = TEXTS.faceIdFailed;
      return null;
    }

    // The app's answer to `unlockSave`.
    saveAnswer(data) {
      if (data && data.ok === true) this.savedHere = true;
    }

    get shown() { return this.macLocked && !this.lockHidden && !this.sharingStopped; }

    // What the card shows. `app`: inside the iPhone app with its handler;
    // `appSaved`: `window.kestrovaApp.unlockSaved`.
    view(app, appSaved) {
      const saved = appSaved === true || this.savedHere;
      return {
        shown: this.shown,
        line: this.shown ? this.line : "",
        saveOption: app && !saved,
        faceId: app && saved,
      };
    }
  }

  return { VERDICT_MS, TEXTS, LockCard };
})();

if (typeof module !== "undefined" && module.exports) module.exports = LockLogic;

"use strict";
// The lock card's state rules, run without a browser: node --test tests/web/

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const K = require(path.join(__dirname, "..", "..", "src", "web", "lock_logic.js"));
const T = K.TEXTS;

// Runs steps [time in ms, event, argument, expected] on one card. An event's
// expected result is compared with what it returns; after every step the
// card's view (outside the app) must equal `card` when given.
function run(steps) {
  const card = new K.LockCard();
  for (const [i, [now, event, arg, expected, view]] of steps.entries()) {
    let got;
    switch (event) {
      case "hello": got = card.hello(arg); break;
      case "lock": got = card.lock(arg, now); break;
      case "paused": got = card.paused(); break;
      case "notNow": got = card.notNow(); break;
      case "unlock": got = card.unlock(arg, now, false); break;
      case "expire": got = card.expire(now); break;
      default: throw new Error("unknown step " + event);
    }
    if (expected !== undefined) assert.deepEqual(got, expected, "step " + i + " " + event);
    if (view !== undefined) {
      const seen = card.view(false, false);
      assert.deepEqual({ shown: seen.shown, line: seen.line }, view, "view after step " + i + " " + event);
    }
  }
  return card;
}

const hidden = { shown: false, line: "" };
const bare = { shown: true, line: "" };
const unlocking = { shown: true, line: T.unlocking };
const still = { shown: true, line: T.stillLocked };

test("the card shows while locked, from hello or lock, and an unlock ends with the toast", () => {
  run([
    [0, "hello", { t: "hello", locked: false }, undefined, hidden],
    [10, "lock", { t: "lock", locked: true }, null, bare],
    // A reconnect's hello with the same state changes nothing.
    [20, "hello", { t: "hello", locked: true }, undefined, bare],
    [100, "unlock", "hunter2", { t: "unlock", s: "hunter2" }, unlocking],
    [7099, "expire", undefined, false, unlocking],
    [3000, "lock", { t: "lock", locked: false }, { toast: T.unlocked, save: null }, hidden],
    // The timer of the unlock that worked finds nothing to say.
    [7100, "expire", undefined, false, hidden],
    // Unlocked again brings no second toast.
    [7200, "lock", { t: "lock", locked: false }, null, hidden],
  ]);
  run([
    [0, "hello", { t: "hello", locked: true }, undefined, bare],
    // hello says the state, not a change: unlocked by hello shows no toast
    // (there is no `lock` to report it), the card just goes.
    [5, "hello", { t: "hello", locked: false }, undefined, hidden],
  ]);
});

test("a wrong password is told 7 s later, and a new try starts the wait again", () => {
  run([
    [0, "lock", { locked: true }, null, bare],
    [1000, "unlock", "wrong", { t: "unlock", s: "wrong" }, unlocking],
    [7999, "expire", undefined, false, unlocking],
    [8000, "expire", undefined, true, still],
    [8500, "expire", undefined, false, still],
    [9000, "unlock", "right", { t: "unlock", s: "right" }, unlocking],
    [15999, "expire", undefined, false, unlocking],
    [16000, "expire", undefined, true, still],
  ]);
});

test("Not now hides the card until the next lock; sharing stopped hides it until a hello", () => {
  run([
    [0, "lock", { locked: true }, null, bare],
    [1, "notNow", undefined, undefined, hidden],
    [2, "hello", { locked: true }, undefined, hidden],
    [3, "unlock", "typed anyway", null, hidden],
    [4, "lock", { locked: false }, { toast: T.unlocked, save: null }, hidden],
    [5, "lock", { locked: true }, null, bare],
  ]);
  run([
    [0, "hello", { locked: true }, undefined, bare],
    [1, "unlock", "pw", { t: "unlock", s: "pw" }, unlocking],
    [2, "paused", undefined, undefined, hidden],
    [7001, "expire", undefined, true, hidden],
    [7002, "lock", { locked: false }, undefined, hidden],
    [7003, "lock", { locked: true }, null, hidden],
    // The reconnect after sharing came back on.
    [22000, "hello", { locked: true }, undefined, bare],
    // An owner's reconnect while still stopped: hello, then paused.
    [23000, "paused", undefined, undefined, hidden],
    [30000, "hello", { locked: true }, undefined, bare],
    [30001, "paused", undefined, undefined, hidden],
  ]);
});

test("messages that say nothing about the lock, and empty passwords, change nothing", () => {
  run([
    [0, "lock", { t: "lock" }, null, hidden],
    [1, "lock", { t: "lock", locked: "true" }, null, hidden],
    [2, "lock", { t: "lock", locked: 1 }, null, hidden],
    [3, "hello", { t: "hello", locked: "yes" }, undefined, hidden],
    [4, "hello", null, undefined, hidden],
    [5, "lock", { locked: true }, null, bare],
    [6, "lock", null, null, bare],
    [7, "unlock", "", null, bare],
    [8, "unlock", undefined, null, bare],
    [9, "unlock", 1234, null, bare],
    [7010, "expire", undefined, false, bare],
  ]);
});

test("a new lock while a try was pending starts the card afresh", () => {
  run([
    [0, "lock", { locked: true }, null, bare],
    [1, "unlock", "pw", { t: "unlock", s: "pw" }, unlocking],
    [2, "lock", { locked: false }, { toast: T.unlocked, save: null }, hidden],
    [3, "lock", { locked: true }, null, bare],
    [7001, "expire", undefined, false, bare],
  ]);
});

test("inside the app: save once it unlocked, Face ID when saved, and its errors", () => {
  const card = new K.LockCard();
  // Outside the app neither choice shows.
  assert.deepEqual(card.view(false, false), { shown: false, line: "", saveOption: false, faceId: false });
  card.lock({ locked: true }, 0);
  assert.deepEqual(card.view(true, false), { shown: true, line: "", saveOption: true, faceId: false });
  assert.deepEqual(card.view(true, true), { shown: true, line: "", saveOption: false, faceId: true });

  // A password that did not unlock is never saved.
  assert.deepEqual(card.unlock("wrong", 0, true), { t: "unlock", s: "wrong" });
  assert.equal(card.expire(7000), true);
  assert.equal(card.lock({ locked: false }, 7500).save, null);

  // One that did is handed over once, with the toast.
  card.lock({ locked: true }, 8000);
  card.unlock("right", 8000, true);
  assert.deepEqual(card.lock({ locked: false }, 11000), { toast: T.unlocked, save: "right" });
  assert.equal(card.toSave, null);
  card.lock({ locked: true }, 12000);
  // Without the tick the password is not kept.
  card.unlock("again", 12000, false);
  assert.deepEqual(card.lock({ locked: false }, 13000), { toast: T.unlocked, save: null });

  // The app said it saved it: Face ID from now on.
  card.lock({ locked: true }, 14000);
  card.saveAnswer({ ok: false });
  assert.equal(card.view(true, false).faceId, false);
  card.saveAnswer({ ok: true });
  assert.deepEqual(card.view(true, false), { shown: true, line: "", saveOption: false, faceId: true });

  // unlockGet's answers.
  const answers = [
    [{ password: "from the app" }, { t: "unlock", s: "from the app" }, T.unlocking],
    [{ error: "cancelled" }, null, T.unlocking],
    [{ error: "biometry locked out" }, null, T.faceIdFailed],
    [{ password: "" }, null, T.faceIdFailed],
    [{ error: "unavailable" }, null, T.faceIdFailed],
    [undefined, null, T.faceIdFailed],
  ];
  for (const [data, message, line] of answers) {
    assert.deepEqual(card.faceIdAnswer(data, 15000), message, JSON.stringify(data));
    assert.equal(card.view(true, false).line, line, JSON.stringify(data));
  }
  // A password from Face ID was saved already: none is handed back.
  card.faceIdAnswer({ password: "from the app" }, 16000);
  assert.deepEqual(card.lock({ locked: false }, 17000), { toast: T.unlocked, save: null });
  // Answers arriving once the card is gone show and send nothing.
  assert.equal(card.faceIdAnswer({ password: "late" }, 18000), null);
  card.faceIdAnswer({ error: "failed" }, 18000);
  assert.equal(card.view(true, false).line, "");
});

test("the card's texts are the computer's words, with single-character ’ and …", () => {
  assert.equal(T.title, "Your computer is locked");
  assert.equal(T.text, "Type its password to unlock it. It goes straight to the computer\u2019s lock screen.");
  assert.equal(T.unlocking, "Unlocking\u2026");
  assert.equal(T.stillLocked, "It\u2019s still locked. Check the password and try again.");
  assert.equal(T.unlocked, "Your computer is unlocked");
  assert.equal(T.faceIdFailed, "Face ID didn\u2019t work. Type the password instead.");
  for (const text of Object.values(T)) assert.doesNotMatch(text, /Mac|\.\.\.|'/, text);
});

// The lock card: while the computer is locked, its password typed here goes
// straight to the lock screen, or comes from the iPhone app's Face ID. The
// page keeps no password: the field is emptied as it is sent, and one to
// save in the app waits only until the computer says whether it worked.
"use strict";

(() => {
  const C = Client;
  const K = LockLogic;
  const T = K.TEXTS;
  const $ = (id) => document.getElementById(id);
  const card = new K.LockCard();
  const box = $("lockCard");
  const field = $("lockPassword");
  const saveBox = $("lockSave");

  $("lockTitle").textContent = T.title;
  $("lockText").textContent = T.text;
  $("lockUnlock").textContent = T.unlock;
  $("lockSaveText").textContent = T.save;
  $("lockFaceId").textContent = T.faceId;
  $("lockNotNow").textContent = T.notNow;

  function appSaved() {
    const app = window.kestrovaApp;
    return !!app && app.unlockSaved === true;
  }

  function view() {
    return card.view(Shell.bridge.available(), appSaved());
  }

  function paint() {
    const v = view();
    box.hidden = !v.shown;
    $("lockLine").textContent = v.line;
    $("lockSaveRow").hidden = !v.saveOption;
    $("lockFaceId").hidden = !v.faceId;
    if (!v.shown) field.value = "";
  }

  let verdictTimer = null;
  function sent(message) {
    C.input.release();
    C.send(message);
    clearTimeout(verdictTimer);
    verdictTimer = setTimeout(() => {
      if (card.expire(performance.now())) paint();
    }, K.VERDICT_MS);
  }

  function unlockTyped() {
    const password = field.value;
    field.value = "";
    field.blur();
    const message = card.unlock(password, performance.now(), view().saveOption && saveBox.checked);
    if (message) sent(message);
    paint();
  }

  $("lockUnlock").addEventListener("click", unlockTyped);
  field.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" || e.isComposing) return;
    e.preventDefault();
    unlockTyped();
  });

  $("lockFaceId").addEventListener("click", () => {
    C.input.release();
    Shell.bridge.request({ t: "unlockGet" })
      .catch(() => ({ error: "unavailable" }))
      .then((data) => {
        const message = card.faceIdAnswer(data, performance.now());
        if (message) sent(message);
        paint();
      });
  });

  $("lockNotNow").addEventListener("click", () => {
    card.notNow();
    paint();
  });

  function saveInApp(password) {
    Shell.bridge.request({ t: "unlockSave", password })
      .then((data) => {
        card.saveAnswer(data);
        paint();
      })
      .catch(() => {});
  }

  C.lock.message = (m) => {
    if (m.t === "hello") {
      card.hello(m);
    } else if (m.t === "lock") {
      const news = card.lock(m, performance.now());
      if (news) {
        C.toast(news.toast);
        if (news.save) saveInApp(news.save);
      }
    } else {
      return;
    }
    paint();
  };
  C.lock.paused = () => {
    card.paused();
    paint();
  };

  paint();
})();

// The app switcher: the phone header's front app with its "‹" and "›",
// the computer toolbar's app and "Restart" buttons, and the sheet that
// lists the running apps (switch, quit) and the installed ones (launch).
// Names from the computer are set with textContent; icons only become
// PNG data addresses of plain base64.
"use strict";

(() => {
  const C = Client;
  const A = AppsLogic;
  const T = A.TEXTS;
  const $ = (id) => document.getElementById(id);
  const sheet = $("appsSheet");
  const search = $("appSearch");

  let running = [];
  let catalog = null;

  function isShown() { return !sheet.hidden; }

  function setIcon(img, url) {
    if (url) img.src = url;
    else img.removeAttribute("src");
    img.hidden = !url;
  }

  // ---- Header and toolbar ----

  function paintFront() {
    const front = C.front;
    const name = A.headerName(front, C.computerName);
    const icon = A.frontIcon(running, front.pid);
    setIcon($("appIcon"), icon);
    setIcon($("barAppIcon"), icon);
    $("barAppName").textContent = name;
    const many = running.length >= 2;
    $("prevApp").hidden = !many;
    $("nextApp").hidden = !many;
  }

  function step(by) {
    const next = A.neighbour(running, C.front.pid, by);
    if (!next) return;
    C.showFront(next.pid, next.name);
    paintFront();
    C.send({ t: "activate", pid: next.pid });
  }
  $("prevApp").addEventListener("click", () => step(-1));
  $("nextApp").addEventListener("click", () => step(1));

  // A swipe on the name steps; a tap opens the switcher.
  const appButton = $("appButton");
  let swipe = null;
  let swiped = false;
  appButton.addEventListener("pointerdown", (e) => {
    swipe = { id: e.pointerId, x: e.clientX };
    try { appButton.setPointerCapture(e.pointerId); } catch (err) { /* already gone */ }
  });
  appButton.addEventListener("pointerup", (e) => {
    if (!swipe || swipe.id !== e.pointerId) return;
    const by = A.swipeStep(e.clientX - swipe.x);
    swipe = null;
    if (by === 0) return;
    swiped = true;
    step(by);
  });
  appButton.addEventListener("pointercancel", () => { swipe = null; });
  appButton.addEventListener("click", () => {
    if (swiped) {
      swiped = false;
      return;
    }
    toggle();
  });
  $("barApp").addEventListener("click", toggle);
  $("appsDone").addEventListener("click", () => C.closeSheets());

  Shell.armed($("barRestart"), T.restart, T.restartArmed, Shell.restart);

  // ---- The sheet ----

  function toggle() {
    if (isShown()) C.closeSheets();
    else open();
  }

  function open() {
    C.openSheet("appsSheet");
    search.value = "";
    C.send({ t: "apps" });
    if (!catalog) C.send({ t: "catalog" });
    render();
    if (C.mode === "computer") search.focus();
  }

  function choose(message) {
    C.closeSheets();
    C.send(message);
  }

  // Without an icon the row or tile keeps its place, so names line up.
  function iconElement(url) {
    if (!url) {
      const blank = document.createElement("span");
      blank.className = "appIcon";
      return blank;
    }
    const img = document.createElement("img");
    img.className = "appIcon";
    img.alt = "";
    img.src = url;
    return img;
  }

  // A "✕" keeps its arming across renders: the computer may resend its
  // list between the two taps.
  const quitButtons = new Map();
  function quitButton(pid) {
    let button = quitButtons.get(pid);
    if (!button) {
      button = document.createElement("button");
      button.type = "button";
      button.className = "appQuit";
      Shell.armed(button, T.quitMark, T.quit, () => C.send({ t: "quit", pid }));
      quitButtons.set(pid, button);
    }
    return button;
  }

  let rows = [];
  let tiles = [];

  function render() {
    const q = search.value;
    rows = A.openRows(running, C.front.pid, q);
    tiles = A.allAppTiles(catalog, running, q);

    const kept = new Set(running.map((a) => a.pid));
    for (const pid of quitButtons.keys()) if (!kept.has(pid)) quitButtons.delete(pid);

    $("openList").replaceChildren(...rows.map((row) => {
      const line = document.createElement("div");
      line.className = "appRow";
      const pick = document.createElement("button");
      pick.type = "button";
      pick.className = "appPick";
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = row.name;
      pick.append(iconElement(row.icon), name);
      if (row.showing) {
        const tag = document.createElement("span");
        tag.className = "tag";
        tag.textContent = T.showing;
        pick.append(tag);
      }
      pick.addEventListener("click", () => choose({ t: "activate", pid: row.pid }));
      line.append(pick);
      if (row.quit) line.append(quitButton(row.pid));
      return line;
    }));
    $("openNone").hidden = rows.length > 0;

    $("allTitle").textContent = A.allAppsTitle(catalog);
    $("allGrid").replaceChildren(...tiles.map((tile) => {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "appTile";
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = tile.name;
      button.append(iconElement(tile.icon), name);
      button.addEventListener("click", () => choose({ t: "launch", path: tile.path }));
      return button;
    }));
  }

  search.addEventListener("input", render);
  search.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" || e.isComposing) return;
    e.preventDefault();
    const message = A.firstChoice(rows, tiles);
    if (message) choose(message);
  });

  // ---- Messages ----

  C.apps.message = (m) => {
    switch (m.t) {
      case "apps": {
        const list = A.runningFrom(m);
        if (!list) return;
        running = list;
        break;
      }
      case "catalog": {
        const list = A.catalogFrom(m);
        if (!list) return;
        catalog = list;
        break;
      }
      case "hello":
      case "focus":
        break;
      default:
        return;
    }
    paintFront();
    if (isShown()) render();
  };

  paintFront();
})();

// The app switcher's decisions: which running app is the neighbour of the
// front one, what a swipe on the header means, which apps a search keeps,
// and what the header says. Free of the DOM so that node can test them; the
// page inlines this file.
"use strict";

const AppsLogic = (() => {
  const SWIPE_PX = 45;

  const TEXTS = {
    computer: "computer",
    open: "Open",
    allApps: "All apps",
    allAppsLoading: "All apps · loading",
    showing: "Showing",
    quitMark: "✕",
    quit: "Quit",
    noOpenMatch: "No open apps match.",
    restart: "Restart",
    restartArmed: "Restart?",
  };

  const isText = (v) => typeof v === "string";
  // Pids are positive integers; anything else names no app.
  const isPid = (v) => Number.isInteger(v) && v > 0;

  // The entries of an `apps` message the page can use, in the computer's
  // order, or null when it carries no list.
  function runningFrom(message) {
    const list = message && message.apps;
    if (!Array.isArray(list)) return null;
    const apps = [];
    for (const a of list) {
      if (!a || !isPid(a.pid)) continue;
      apps.push({
        pid: a.pid,
        name: isText(a.name) ? a.name : "",
        path: isText(a.path) ? a.path : "",
        icon: isText(a.icon) ? a.icon : "",
      });
    }
    return apps;
  }

  // The entries of a `catalog` message, or null when it carries no list.
  function catalogFrom(message) {
    const list = message && message.apps;
    if (!Array.isArray(list)) return null;
    const apps = [];
    for (const a of list) {
      if (!a || !isText(a.path) || a.path === "") continue;
      apps.push({ name: isText(a.name) ? a.name : "", path: a.path, icon: isText(a.icon) ? a.icon : "" });
    }
    return apps;
  }

  // The running app that becomes front when stepping by `step` (+1 next,
  // -1 previous) from the front pid, wrapping around; null with fewer than
  // two apps. An unknown front pid steps from the first app.
  function neighbour(running, frontPid, step) {
    if (!Array.isArray(running) || running.length < 2) return null;
    const at = Math.max(0, running.findIndex((a) => a.pid === frontPid));
    const n = running.length;
    return running[(((at + step) % n) + n) % n];
  }

  // A swipe on the header's name: +1 (to the left, next), -1 (to the
  // right, previous), or 0 when it moved 45 px or less sideways.
  function swipeStep(dx) {
    if (!(Math.abs(dx) > SWIPE_PX)) return 0;
    return dx < 0 ? 1 : -1;
  }

  function query(q) {
    return isText(q) ? q.trim().toLowerCase() : "";
  }

  function matches(name, q) {
    const wanted = query(q);
    return wanted === "" || (isText(name) && name.toLowerCase().includes(wanted));
  }

  // A PNG icon as sent by the computer, as an image address; "" when the
  // text is not plain base64, so that nothing else ever reaches `src`.
  function iconURL(icon) {
    if (!isText(icon) || icon === "" || !/^[A-Za-z0-9+/]+={0,2}$/.test(icon)) return "";
    return "data:image/png;base64," + icon;
  }

  // The desktop shell draws the desktop itself; it is never offered to quit.
  function isFinder(app) {
    return (isText(app.path) && app.path.endsWith("/Finder.app")) || app.name === "Finder";
  }

  // The "Open" section's rows for the search q.
  function openRows(running, frontPid, q) {
    return (running || []).filter((a) => matches(a.name, q)).map((a) => ({
      pid: a.pid,
      name: a.name,
      icon: iconURL(a.icon),
      showing: a.pid === frontPid,
      quit: !isFinder(a),
    }));
  }

  // The "All apps" tiles: installed apps matching q that are not running.
  function allAppTiles(catalog, running, q) {
    const runningPaths = new Set((running || []).map((a) => a.path).filter((p) => p !== ""));
    return (catalog || [])
      .filter((a) => matches(a.name, q) && !runningPaths.has(a.path))
      .map((a) => ({ name: a.name, path: a.path, icon: iconURL(a.icon) }));
  }

  function allAppsTitle(catalog) {
    return catalog ? TEXTS.allApps : TEXTS.allAppsLoading;
  }

  // What Enter in the search field sends: the first row, else the first
  // tile, else nothing.
  function firstChoice(rows, tiles) {
    if (rows.length) return { t: "activate", pid: rows[0].pid };
    if (tiles.length) return { t: "launch", path: tiles[0].path };
    return null;
  }

  // The header's name: the front app's, else the word for this computer.
  function headerName(front, computerName) {
    const name = front && isText(front.name) ? front.name : "";
    if (name) return name;
    return isText(computerName) && computerName ? computerName : TEXTS.computer;
  }

  function documentTitle(name) {
    return name + " · Kestrova";
  }

  // The front app's icon from the running list, as an image address or "".
  function frontIcon(running, frontPid) {
    const app = (running || []).find((a) => a.pid === frontPid);
    return app ? iconURL(app.icon) : "";
  }

  return {
    SWIPE_PX, TEXTS,
    runningFrom, catalogFrom, neighbour, swipeStep, matches, iconURL, isFinder,
    openRows, allAppTiles, allAppsTitle, firstChoice, headerName, documentTitle, frontIcon,
  };
})();

if (typeof module !== "undefined" && module.exports) module.exports = AppsLogic;

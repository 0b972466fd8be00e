"use strict";
// The app switcher's decisions, run without a browser: node --test tests/web/

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const A = require(path.join(__dirname, "..", "..", "src", "web", "apps_logic.js"));

const app = (pid, name, appPath = "", icon = "") => ({ pid, name, path: appPath, icon });
const three = [app(11, "Files"), app(22, "mail"), app(33, "Notes")];

test("stepping goes to the front app's neighbour and wraps around", () => {
  const cases = [
    // running, front pid, step, pid that becomes front
    [three, 11, 1, 22],
    [three, 22, 1, 33],
    [three, 33, 1, 11],
    [three, 11, -1, 33],
    [three, 33, -1, 22],
    // The front app is not in the list (or unknown): step from the first.
    [three, 99, 1, 22],
    [three, 0, -1, 33],
    [three.slice(0, 2), 22, 1, 11],
    [three.slice(0, 2), 22, -1, 11],
  ];
  for (const [running, front, step, pid] of cases) {
    assert.equal(A.neighbour(running, front, step).pid, pid, `front ${front} step ${step}`);
  }
  for (const running of [[], [app(11, "Files")], null]) {
    assert.equal(A.neighbour(running, 11, 1), null, JSON.stringify(running));
  }
});

test("a swipe counts beyond 45 px sideways, and to the left goes to the next app", () => {
  const cases = [[-46, 1], [46, -1], [-45, 0], [45, 0], [0, 0], [-300, 1], [NaN, 0]];
  for (const [dx, step] of cases) assert.equal(A.swipeStep(dx), step, String(dx));
});

test("the search keeps names holding the trimmed, lower-case text", () => {
  const cases = [
    ["", "Notes", true],
    ["   ", "Notes", true],
    ["not", "Notes", true],
    ["  NOT ", "Notes", true],
    ["otes", "Notes", true],
    ["ail", "mail", true],
    ["files", "Notes", false],
    ["no tes", "Notes", false],
    [undefined, "Notes", true],
  ];
  for (const [q, name, kept] of cases) assert.equal(A.matches(name, q), kept, `${q} in ${name}`);
});

test("Open rows: filtered, the front app showing, every app but Finder can be quit", () => {
  const running = [
    app(11, "Files", "/usr/share/applications/files.desktop", "iVBORw0KGgo="),
    app(22, "Finder", "/usr/share/applications/desk.desktop"),
    app(33, "Desk", "/System/Library/CoreServices/Finder.app"),
    app(44, "Notes", ""),
  ];
  assert.deepEqual(A.openRows(running, 44, ""), [
    { pid: 11, name: "Files", icon: "data:image/png;base64,iVBORw0KGgo=", showing: false, quit: true },
    { pid: 22, name: "Finder", icon: "", showing: false, quit: false },
    { pid: 33, name: "Desk", icon: "", showing: false, quit: false },
    { pid: 44, name: "Notes", icon: "", showing: true, quit: true },
  ]);
  assert.deepEqual(A.openRows(running, 44, " NOTE").map((r) => r.pid), [44]);
  assert.deepEqual(A.openRows(running, 44, "zzz"), []);
  assert.deepEqual(A.openRows(null, 0, ""), []);
});

test("All apps: installed apps matching the search that are not running", () => {
  const running = [app(11, "Files", "/apps/files.desktop"), app(22, "Term", "")];
  const catalog = [
    { name: "Files", path: "/apps/files.desktop", icon: "" },
    { name: "Mail", path: "/apps/mail.desktop", icon: "QUJD" },
    { name: "Notes", path: "/apps/notes.desktop", icon: "" },
    // A running app without an entry hides nothing.
    { name: "Term", path: "/apps/term.desktop", icon: "" },
  ];
  assert.deepEqual(A.allAppTiles(catalog, running, ""), [
    { name: "Mail", path: "/apps/mail.desktop", icon: "data:image/png;base64,QUJD" },
    { name: "Notes", path: "/apps/notes.desktop", icon: "" },
    { name: "Term", path: "/apps/term.desktop", icon: "" },
  ]);
  assert.deepEqual(A.allAppTiles(catalog, running, "NOT").map((t) => t.path), ["/apps/notes.desktop"]);
  assert.deepEqual(A.allAppTiles(catalog, running, "files"), []);
  assert.deepEqual(A.allAppTiles(null, running, ""), []);
  assert.equal(A.allAppsTitle(null), "All apps · loading");
  assert.equal(A.allAppsTitle([]), "All apps");
});

test("Enter picks the first row, else the first tile, else nothing", () => {
  const rows = [{ pid: 7 }, { pid: 8 }];
  const tiles = [{ path: "/a.desktop" }, { path: "/b.desktop" }];
  assert.deepEqual(A.firstChoice(rows, tiles), { t: "activate", pid: 7 });
  assert.deepEqual(A.firstChoice([], tiles), { t: "launch", path: "/a.desktop" });
  assert.equal(A.firstChoice([], []), null);
});

test("the header names the front app, else the computer, and so does the title", () => {
  const cases = [
    [{ pid: 5, name: "Notes" }, "computer", "Notes"],
    [{ pid: 0, name: "" }, "computer", "computer"],
    [{ pid: 0, name: "" }, "Test Box", "Test Box"],
    [{ pid: 0, name: "" }, "", "computer"],
    [null, undefined, "computer"],
  ];
  for (const [front, computer, name] of cases) {
    assert.equal(A.headerName(front, computer), name, JSON.stringify(front));
  }
  assert.equal(A.documentTitle("Notes"), "Notes · Kestrova");
  assert.equal(A.frontIcon(three.map((a) => ({ ...a, icon: "QUJD" })), 22), "data:image/png;base64,QUJD");
  assert.equal(A.frontIcon(three, 99), "");
});

test("icons become PNG addresses only from plain base64", () => {
  const cases = [
    ["iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="],
    ["QUJD", "data:image/png;base64,QUJD"],
    ["", ""],
    ["x\" onerror=\"alert(1)", ""],
    ["QUJD\nQUJD", ""],
    ["javascript:alert(1)", ""],
    [null, ""],
    [42, ""],
  ];
  for (const [icon, url] of cases) assert.equal(A.iconURL(icon), url, String(icon));
});

test("the lists keep what the page can use from the computer's messages", () => {
  const apps = A.runningFrom({ t: "apps", apps: [
    { pid: 5, name: "Notes", path: "/n.desktop", icon: "QUJD", active: true },
    { pid: 0, name: "No pid" },
    { pid: -3, name: "Negative" },
    { pid: 2.5, name: "Half" },
    { pid: "6", name: "Text pid" },
    null,
    { pid: 7, name: 12, path: null },
  ] });
  assert.deepEqual(apps, [
    { pid: 5, name: "Notes", path: "/n.desktop", icon: "QUJD" },
    { pid: 7, name: "", path: "", icon: "" },
  ]);
  assert.equal(A.runningFrom({ t: "apps" }), null);
  assert.deepEqual(A.catalogFrom({ t: "catalog", apps: [
    { name: "Mail", path: "/m.desktop", icon: "QUJD" }, { name: "No path", path: "" }, { name: "Bad", path: 3 },
  ] }), [{ name: "Mail", path: "/m.desktop", icon: "QUJD" }]);
  assert.equal(A.catalogFrom({ t: "catalog", apps: "x" }), null);
});

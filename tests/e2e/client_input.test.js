"use strict";
// Input from the web client reaching the real X desktop: touches, holds,
// drags, double taps and scrolling on an xev window, phone typing and a
// computer's keyboard into an xterm, the mouse and its wheel.

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startDesktop } = require("./support/desktop");
const {
  startKestrova, stopCleanly, launchBrowser, phoneContext, desktopContext, expectValue, snapshot,
} = require("./support/kestrova");
const { openClient, readPicture, showsSize, until } = require("./support/client");

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Button 1 held, as X reports it in a pointer event's state.
const BUTTON1_MASK = 0x100;

describe("web client: input reaches the desktop", () => {
  let desktop;
  let kestrova;
  let browser;

  before(async () => {
    desktop = await startDesktop({ width: 1280, height: 800 });
    await desktop.setRoot("#101010");
    kestrova = await startKestrova({ desktop });
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (kestrova) await stopCleanly(kestrova);
    if (desktop) await desktop.stop();
  });

  // What the page shows while `title` is in front: that window alone, or the
  // whole display when the window names no process (xev does not). Points are
  // then given as fractions of the window and found on the page through
  // the picture's area on the X screen.
  // Only a window that kept its place and size for a few of the tracker's
  // ticks (350 ms each) counts: the window fitter may still be fitting it to
  // the phone.
  const STEADY_MS = 800;
  async function viewOf(page, title) {
    let seen;
    let steady = null;  // { key, since }
    try {
      return await until(`the picture with "${title}"`, 20000, async () => {
        const window = await desktop.windowGeometry(title);
        const picture = await readPicture(page);
        seen = { window, picture };
        if (!window || picture.waiting) return null;
        const key = JSON.stringify(window);
        if (!steady || steady.key !== key) steady = { key, since: Date.now() };
        if (Date.now() - steady.since < STEADY_MS) return null;
        if (showsSize(picture, window.width, window.height)) return { window, area: window };
        if (showsSize(picture, desktop.width, desktop.height)) {
          return { window, area: { x: 0, y: 0, width: desktop.width, height: desktop.height } };
        }
        return null;
      });
    } catch (error) {
      error.message += " " + JSON.stringify(seen);
      throw error;
    }
  }

  // A point of the window as fractions of the picture.
  function inPicture(view, fx, fy) {
    const { window, area } = view;
    return {
      x: (window.x + fx * window.width - area.x) / area.width,
      y: (window.y + fy * window.height - area.y) / area.height,
    };
  }

  // Page coordinates of a point given as fractions of the window.
  function pageAt(page, view, fx, fy) {
    const p = inPicture(view, fx, fy);
    return page.evaluate(([px, py]) => {
      const el = document.querySelector("#vframe.shown, #frame.shown");
      const r = el.getBoundingClientRect();
      return { x: r.left + px * r.width, y: r.top + py * r.height };
    }, [p.x, p.y]);
  }

  const rootPoint = (view, fx, fy) =>
    ({ x: view.window.x + fx * view.window.width, y: view.window.y + fy * view.window.height });

  function expectAt(event, view, fx, fy, what) {
    const want = rootPoint(view, fx, fy);
    // A phone shows the picture scaled down; one page pixel spans a few X pixels.
    const slack = Math.max(4, view.area.width / 250);
    assert.ok(Math.abs(event.rootX - want.x) <= slack && Math.abs(event.rootY - want.y) <= slack,
      `${what} at ${event.rootX},${event.rootY}, expected near ${Math.round(want.x)},${Math.round(want.y)}`);
  }

  // Touches through the browser's own touch input, as a phone makes them.
  async function touchscreen(page) {
    const cdp = await page.context().newCDPSession(page);
    const send = (type, points) => cdp.send("Input.dispatchTouchEvent", {
      type, touchPoints: points.map((p, i) => ({ x: p.x, y: p.y, id: p.id ?? i })),
    });
    return {
      start: (points) => send("touchStart", points),
      move: (points) => send("touchMove", points),
      end: () => send("touchEnd", []),
      async tap(p) {
        await send("touchStart", [p]);
        await send("touchEnd", []);
      },
      // A finger moving from a to b in steps, `ms` apart.
      async stroke(points, to, steps, ms) {
        for (let i = 1; i <= steps; i++) {
          await send("touchMove", points.map((p, k) => ({
            id: k, x: p.x + ((to[k].x - p.x) * i) / steps, y: p.y + ((to[k].y - p.y) * i) / steps,
          })));
          await pause(ms);
        }
      },
    };
  }

  const presses = (events, button) => events.filter((e) => e.type === "ButtonPress" && e.button === button);
  const releases = (events, button) => events.filter((e) => e.type === "ButtonRelease" && e.button === button);

  async function eventsUntil(xev, what, test) {
    let events = [];
    await until(what, 10000, () => {
      events = xev.events();
      return test(events);
    }).catch((error) => {
      error.message += " " + JSON.stringify(events.slice(-12));
      throw error;
    });
    return events;
  }

  describe("touch on a phone", () => {
    let xev;
    let client;
    let touch;
    let view;

    before(async () => {
      xev = await desktop.xev({ title: "kestrova-touch", geometry: "700x500+150+120" });
      const context = await phoneContext(browser);
      client = await openClient(context, kestrova.ownerLink);
      view = await viewOf(client.page, "kestrova-touch");
      touch = await touchscreen(client.page);
    });

    after(async () => {
      await client.page.context().close();
      await xev.close();
    });

    test("a tap clicks where it lands; outside the picture nothing happens", async () => {
      view = await viewOf(client.page, "kestrova-touch");
      xev.clear();
      await touch.tap(await pageAt(client.page, view, 0.5, 0.6));
      const events = await eventsUntil(xev, "a click", (e) => releases(e, 1).length === 1);
      assert.equal(presses(events, 1).length, 1);
      expectAt(presses(events, 1)[0], view, 0.5, 0.6, "the press");
      expectAt(releases(events, 1)[0], view, 0.5, 0.6, "the release");
      const click = await until("the click message", 5000, () => client.log.sentOfType("click").length && client.log.sentOfType("click"));
      const want = inPicture(view, 0.5, 0.6);
      assert.equal(click.length, 1);
      assert.ok(Math.abs(click[0].x - want.x) < 0.005 && Math.abs(click[0].y - want.y) < 0.005,
        JSON.stringify([click[0], want]));

      // The header above the picture is not the desktop.
      const sent = client.log.sent.length;
      const stage = await client.page.locator("#stage").boundingBox();
      const picture = await pageAt(client.page, { window: view.area, area: view.area }, 0, 0);
      // Halfway between the header and the picture: a tap right under the
      // header is the browser's to give to the header's app button.
      if (picture.y - stage.y >= 4) await touch.tap({ x: stage.x + stage.width / 2, y: (stage.y + picture.y) / 2 });
      await touch.tap({ x: stage.x + stage.width / 2, y: stage.y + stage.height + 20 });
      await pause(600);
      assert.equal(client.log.sent.slice(sent).filter((m) => /^(click|double|right)$/.test(m.t)).length, 0);
      assert.equal(presses(xev.events(), 1).length, 1);
    });

    test("a hold is a right click; a hold that moves drags with the button down", async () => {
      view = await viewOf(client.page, "kestrova-touch");
      xev.clear();
      const at = await pageAt(client.page, view, 0.3, 0.4);
      await touch.start([at]);
      await pause(650);
      await touch.end();
      let events = await eventsUntil(xev, "a right click", (e) => releases(e, 3).length === 1);
      assert.equal(presses(events, 3).length, 1);
      assert.equal(presses(events, 1).length, 0);
      expectAt(presses(events, 3)[0], view, 0.3, 0.4, "the right press");

      xev.clear();
      const from = await pageAt(client.page, view, 0.3, 0.3);
      const to = await pageAt(client.page, view, 0.6, 0.7);
      await touch.start([from]);
      await pause(650);
      await touch.stroke([from], [to], 10, 20);
      await touch.end();
      events = await eventsUntil(xev, "a drag", (e) => releases(e, 1).length === 1);
      assert.equal(presses(events, 1).length, 1);
      expectAt(presses(events, 1)[0], view, 0.3, 0.3, "the drag's press");
      expectAt(releases(events, 1)[0], view, 0.6, 0.7, "the drag's release");
      const dragged = events.filter((e) => e.type === "MotionNotify" && (e.state & BUTTON1_MASK));
      assert.ok(dragged.length >= 3, `${dragged.length} moves with the button down`);
      assert.equal(presses(events, 3).length, 0);
    });

    test("two quick taps make a double click; a third tap is a single click again", async () => {
      view = await viewOf(client.page, "kestrova-touch");
      xev.clear();
      const sentBefore = client.log.sent.length;
      const at = await pageAt(client.page, view, 0.5, 0.5);
      await touch.tap(at);
      await pause(120);
      await touch.tap({ x: at.x + 5, y: at.y + 3 });
      await pause(120);
      await touch.tap(at);
      const events = await eventsUntil(xev, "three clicks", (e) => releases(e, 1).length === 3);
      const taps = await until("three tap messages", 5000, () => {
        const sent = client.log.sent.slice(sentBefore).filter((m) => /^(click|double)$/.test(m.t));
        return sent.length >= 3 && sent;
      });
      assert.deepEqual(taps.map((m) => m.t), ["click", "double", "click"]);
      const p = presses(events, 1);
      // X sees a double click as two presses close together.
      assert.ok(p[1].time - p[0].time < 400, `presses ${p[1].time - p[0].time} ms apart`);
    });

    test("a finger drag scrolls, and keeps scrolling after a flick", async () => {
      view = await viewOf(client.page, "kestrova-touch");
      xev.clear();
      const sentBefore = client.log.sent.length;
      const from = await pageAt(client.page, view, 0.5, 0.8);
      const to = await pageAt(client.page, view, 0.5, 0.3);
      await touch.start([from]);
      await touch.stroke([from], [to], 8, 12);
      await touch.end();
      // Finger up: the content moves up, as the wheel turned towards the user.
      const events = await eventsUntil(xev, "scrolling", (e) => presses(e, 5).length >= 3);
      assert.equal(presses(events, 4).length, 0);
      assert.equal(presses(events, 1).length, 0);
      const scrolls = client.log.sent.slice(sentBefore).filter((m) => m.t === "scroll");
      const anchor = inPicture(view, 0.5, 0.8);
      assert.ok(scrolls.every((m) => m.dy < 0 && Math.abs(m.x - anchor.x) < 0.01 && Math.abs(m.y - anchor.y) < 0.01),
        JSON.stringify(scrolls.slice(0, 3)));
      // Inertia went on after the finger lifted.
      await until("inertia to end", 5000, async () => {
        const n = client.log.sent.length;
        await pause(300);
        return client.log.sent.length === n;
      });
      const moved = scrolls.reduce((sum, m) => sum + m.dy, 0);
      const all = client.log.sent.slice(sentBefore).filter((m) => m.t === "scroll").reduce((s, m) => s + m.dy, 0);
      assert.ok(all < moved - 0.05, `inertia added ${all - moved}`);
    });
  });

  describe("the trackpad on a phone", () => {
    test("the ring follows the finger, a tap clicks there and two fingers scroll", async (t) => {
      const xev = await desktop.xev({ title: "kestrova-pad", geometry: "700x500+150+120" });
      t.after(() => xev.close());
      const context = await phoneContext(browser);
      t.after(() => context.close());
      await context.addInitScript(() => {
        localStorage.setItem("velmorin-prefs", JSON.stringify({ phone: { pad: true } }));
      });
      const client = await openClient(context, kestrova.ownerLink);
      const view = await viewOf(client.page, "kestrova-pad");
      const touch = await touchscreen(client.page);
      assert.equal(await client.page.locator("#ring").isVisible(), true);
      // The trackpad moves the cursor over the picture, so it needs one shown.
      await until("a picture", 20000, async () => (await readPicture(client.page)).kind !== null);

      // One finger moves the cursor from the middle to the right and down.
      // The stroke goes as far down as right: the window may already be
      // fitted to the phone's tall shape, where a short way down is a small
      // fraction of the picture.
      const a = await pageAt(client.page, view, 0.5, 0.5);
      await touch.start([a]);
      await touch.stroke([a], [{ x: a.x + 40, y: a.y + 40 }], 6, 16);
      await touch.end();
      const hovers = await until("the cursor to move", 5000, () => {
        const all = client.log.sentOfType("hover");
        return all.length > 0 && all[all.length - 1].x > 0.55 && all[all.length - 1].y > 0.55 ? all : null;
      });
      const screen = { window: view.area, area: view.area };
      const cursor = hovers[hovers.length - 1];
      await eventsUntil(xev, "the pointer to follow", (e) =>
        e.some((m) => m.type === "MotionNotify" && Math.abs(m.rootX - rootPoint(screen, cursor.x, cursor.y).x) <= 4));

      // A quick tap anywhere clicks where the cursor is, without moving it.
      xev.clear();
      await touch.tap({ x: a.x - 80, y: a.y - 80 });
      let events = await eventsUntil(xev, "a click", (e) => releases(e, 1).length === 1);
      const click = await until("the click message", 5000, () => client.log.sentOfType("click")[0]);
      const last = client.log.sentOfType("hover").slice(-1)[0];
      assert.deepEqual([click.x, click.y], [last.x, last.y]);
      expectAt(presses(events, 1)[0], screen, click.x, click.y, "the click");

      // Two fingers moving up scroll.
      xev.clear();
      const b = { x: a.x + 40, y: a.y };
      await touch.start([a, b]);
      await touch.stroke([a, b], [{ x: a.x, y: a.y - 150 }, { x: b.x, y: b.y - 150 }], 8, 16);
      await touch.end();
      events = await eventsUntil(xev, "scrolling", (e) => presses(e, 5).length >= 2);
      assert.equal(presses(events, 1).length, 0);
    });
  });

  test("the keyboard bar's Super: held around a key, and alone on a long press", async (t) => {
    const xev = await desktop.xev({ title: "kestrova-super", geometry: "500x300+200+150" });
    t.after(() => xev.close());
    const context = await phoneContext(browser);
    t.after(() => context.close());
    const client = await openClient(context, kestrova.ownerLink);
    const page = client.page;
    await viewOf(page, "kestrova-super");
    await page.locator("#kbd").tap();
    const field = page.locator("#typed");
    await expectValue("typing field focused", () => field.evaluate((el) => el === document.activeElement), true);
    const superKey = page.locator("#keyBar").getByRole("button", { name: "Super", exact: true });
    const keys = (events) => events.filter((e) => e.type === "KeyPress" || e.type === "KeyRelease");
    const MOD4 = 0x40;

    xev.clear();
    await superKey.tap();
    await field.pressSequentially("a");
    let events = await eventsUntil(xev, "Super and a", (e) =>
      keys(e).filter((k) => k.type === "KeyRelease" && k.key === "a").length === 1 &&
      keys(e).at(-1).type === "KeyRelease" && keys(e).at(-1).key === "Super_L");
    const pressA = keys(events).find((k) => k.type === "KeyPress" && k.key === "a");
    assert.equal(keys(events)[0].type + " " + keys(events)[0].key, "KeyPress Super_L");
    assert.ok(pressA && (pressA.state & MOD4), JSON.stringify(keys(events)));

    // Held past the hold time: Super alone, down and up.
    xev.clear();
    await superKey.hover();
    await page.mouse.down();
    await pause(700);
    await page.mouse.up();
    events = await eventsUntil(xev, "Super alone", (e) => keys(e).length >= 2);
    assert.deepEqual(keys(events).map((k) => `${k.type} ${k.key}`), ["KeyPress Super_L", "KeyRelease Super_L"]);
    assert.deepEqual(client.log.sentOfType("press").at(-1).mods, ["super"]);
    assert.equal(client.log.sentOfType("press").at(-1).code, undefined);
  });

  describe("typing", () => {
    let xterm;

    before(async () => {
      // Alt sends ESC first, as terminals on Linux usually do.
      xterm = await desktop.xterm({
        title: "kestrova-type", background: "#203040", geometry: "90x30+100+80",
        args: ["-xrm", "XTerm*metaSendsEscape: true"],
      });
    });
    after(() => xterm.close());

    test("the phone's typing bar types into the xterm, a correction as one backspace", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const client = await openClient(context, kestrova.ownerLink);
      await viewOf(client.page, "kestrova-type");
      xterm.clearTyped();

      await client.page.locator("#kbd").tap();
      const field = client.page.locator("#typed");
      await expectValue("typing field focused", () => field.evaluate((el) => el === document.activeElement), true);
      await field.pressSequentially("ab");
      await until("ab in the xterm", 10000, () => xterm.typed() === "ab");

      // Replace the last letter as a phone's correction does: one change.
      await field.evaluate((el) => el.setSelectionRange(1, 2));
      await field.pressSequentially("c");
      await until("the correction", 10000, () => xterm.typed().length === 4);
      assert.match(xterm.typed(), /^ab[\x7f\x08]c$/);
      const typing = () => client.log.sent.filter((m) => m.t === "text" || m.t === "key").map((m) => m.s ?? m.code);
      await until("four typing messages", 5000, () => typing().length >= 4);
      assert.deepEqual(typing(), ["a", "b", "backspace", "c"]);

      // A chip and Enter.
      await client.page.locator("#chips").getByRole("button", { name: "Tab", exact: true }).tap();
      await field.press("Enter");
      await until("tab and return", 10000, () => xterm.typed().length === 6);
      assert.equal(xterm.typed().slice(4), "\t\r");
      assert.equal(await field.inputValue(), "");
    });

    test("the keyboard bar sends Ctrl, Alt and Shift combinations, Esc, Tab, arrows and F-keys", async (t) => {
      const context = await phoneContext(browser);
      t.after(() => context.close());
      const client = await openClient(context, kestrova.ownerLink);
      const page = client.page;
      await viewOf(page, "kestrova-type");
      await page.locator("#kbd").tap();
      const field = page.locator("#typed");
      await expectValue("typing field focused", () => field.evaluate((el) => el === document.activeElement), true);
      const bar = (label) => page.locator("#keyBar").getByRole("button", { name: label, exact: true });

      // Each step: what is tapped or typed, and the bytes the terminal gets.
      const steps = [
        ["Ctrl then c", async () => { await bar("Ctrl").tap(); await field.pressSequentially("c"); }, "\x03"],
        ["then c alone", () => field.pressSequentially("c"), "c"],
        ["Ctrl twice, then c", async () => {
          await bar("Ctrl").tap();
          await bar("Ctrl").tap();
          await field.pressSequentially("c");
        }, "c"],
        ["Esc", () => bar("Esc").tap(), "\x1b"],
        ["Tab", () => bar("Tab").tap(), "\t"],
        ["Shift then Tab", async () => { await bar("Shift").tap(); await bar("Tab").tap(); }, "\x1b[Z"],
        ["the arrows", async () => {
          for (const arrow of ["↑", "↓", "→", "←"]) await bar(arrow).tap();
        }, "\x1b[A\x1b[B\x1b[C\x1b[D"],
        ["F1", () => bar("F1").tap(), "\x1bOP"],
        ["F5", () => bar("F5").tap(), "\x1b[15~"],
        ["F12", () => bar("F12").tap(), "\x1b[24~"],
        ["Alt then x", async () => { await bar("Alt").tap(); await field.pressSequentially("x"); }, "\x1bx"],
      ];
      for (const [what, act, bytes] of steps) {
        xterm.clearTyped();
        await act();
        await until(`${what} in the xterm`, 10000, () => xterm.typed() === bytes).catch((error) => {
          error.message += " saw " + JSON.stringify(xterm.typed());
          throw error;
        });
        assert.equal(await page.locator("#keyBar [aria-pressed=true]").count(), 0, what);
      }
      const presses = client.log.sentOfType("press").map((m) => [m.code, m.mods.join("+")]);
      assert.deepEqual(presses.slice(0, 2), [["KeyC", "ctrl"], ["Escape", ""]]);
      // An armed key shows as pressed until it is used.
      await bar("Ctrl").tap();
      assert.equal(await bar("Ctrl").getAttribute("aria-pressed"), "true");
      await snapshot(page, "keyboard-bar-armed");
      // Closing the typing bar drops what was armed.
      await page.locator("#typedDone").tap();
      assert.equal(await page.locator("#keyBar [aria-pressed=true]").count(), 0);
    });

    test("a computer's keyboard types into the xterm, Ctrl as ⌘, paste from the computer", async (t) => {
      const context = await desktopContext(browser);
      t.after(() => context.close());
      const client = await openClient(context, kestrova.ownerLink);
      const page = client.page;
      await until("a picture", 20000, async () => !(await readPicture(page)).waiting);
      await page.locator("#kbdState").click(); // focus the page, not the desktop
      assert.equal(await page.locator("#kbdState").textContent(), "Typing goes to the computer");
      xterm.clearTyped();

      await page.keyboard.type("Hi!");
      await until("Hi! in the xterm", 10000, () => xterm.typed() === "Hi!");
      await until("three key ups", 5000, () => client.log.sentOfType("ku").length >= 3);
      assert.deepEqual(client.log.sentOfType("kd").filter((m) => m.key).map((m) => m.key), ["H", "i", "!"]);
      assert.deepEqual(client.log.sentOfType("ku").map((m) => m.code), ["KeyH", "KeyI", "Digit1"]);

      // Ctrl works as ⌘: Ctrl+C goes out as ⌘C, which the desktop takes as
      // Control, so the xterm gets ^C.
      xterm.clearTyped();
      await page.keyboard.press("Control+KeyC");
      await until("^C in the xterm", 10000, () => xterm.typed() === "\x03");
      await until("the ⌘C message", 5000, () => client.log.sentOfType("kd").some((m) => m.code === "KeyC"));
      const kd = client.log.sentOfType("kd");
      assert.deepEqual(kd.slice(-2).map((m) => [m.code, m.mods]), [["MetaLeft", ["cmd"]], ["KeyC", ["cmd"]]]);

      // Ctrl+V is the browser's paste: this computer's text goes to the shared desktop.
      xterm.clearTyped();
      await page.evaluate(() => {
        const data = new DataTransfer();
        data.setData("text/plain", "one\r\ntwo");
        document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true }));
      });
      await until("the paste message", 5000, () => client.log.sentOfType("paste").length > 0);
      assert.deepEqual(client.log.sentOfType("paste").map((m) => m.s), ["one\ntwo"]);
      await expectValue("toast", () => page.locator("#toast").textContent(), "Pasted 7 characters from this computer");
      await until("⌘V in the xterm", 10000, () => xterm.typed() === "\x16");

      // The keys menu presses its shortcut on the shared desktop.
      xterm.clearTyped();
      await page.locator("#keysButton").click();
      assert.equal(await page.locator("#kbdState").textContent(), "Click the screen to type");
      await page.getByRole("button", { name: /^Close window/ }).click();
      assert.equal(await page.locator("#keysSheet").isVisible(), false);
      await until("⌘W in the xterm", 10000, () => xterm.typed() === "\x17");
      await until("the press message", 5000, () => client.log.sentOfType("press").length > 0);
      assert.deepEqual(client.log.sentOfType("press").slice(-1).map((m) => [m.code, m.mods]), [["KeyW", ["cmd"]]]);

      // With the swap off, Ctrl is Control for the shared desktop as well.
      await page.evaluate(() => {
        const prefs = JSON.parse(localStorage.getItem("velmorin-prefs") || "{}");
        localStorage.setItem("velmorin-prefs", JSON.stringify({ ...prefs, computer: { ctrlCmd: false } }));
      });
      await page.reload();
      await until("a picture", 20000, async () => !(await readPicture(page)).waiting);
      await page.locator("#kbdState").click(); // focus the page, not the desktop
      xterm.clearTyped();
      const before = client.log.sent.length;
      await page.keyboard.press("Control+KeyD");
      await until("^D in the xterm", 10000, () => xterm.typed() === "\x04");
      await until("the ^D message", 5000, () => client.log.sent.slice(before).some((m) => m.code === "KeyD"));
      assert.deepEqual(client.log.sent.slice(before).filter((m) => m.t === "kd").map((m) => [m.code, m.mods]),
        [["ControlLeft", ["ctrl"]], ["KeyD", ["ctrl"]]]);
    });
  });

  describe("a mouse on a computer", () => {
    test("clicks, double clicks, right clicks, drags and the wheel", async (t) => {
      const xev = await desktop.xev({ title: "kestrova-mouse", geometry: "700x500+150+120" });
      t.after(() => xev.close());
      const context = await desktopContext(browser);
      t.after(() => context.close());
      const client = await openClient(context, kestrova.ownerLink);
      await until("a picture", 20000, async () => !(await readPicture(client.page)).waiting);
      const page = client.page;
      const view = await viewOf(page, "kestrova-mouse");

      xev.clear();
      const at = await pageAt(page, view, 0.5, 0.5);
      await page.mouse.click(at.x, at.y);
      await pause(600); // a new run of clicks
      await page.mouse.click(at.x, at.y, { clickCount: 2 });
      let events = await eventsUntil(xev, "three clicks", (e) => releases(e, 1).length === 3).catch((error) => {
        error.message += " sent " + JSON.stringify(client.log.sent.filter((m) => /^m(down|up)$/.test(m.t)));
        error.message += "\n" + kestrova.output().slice(-3000);
        throw error;
      });
      expectAt(presses(events, 1)[0], view, 0.5, 0.5, "the click");
      await until("three mouse ups", 5000, () => client.log.sentOfType("mup").length >= 3);
      assert.deepEqual(client.log.sentOfType("mdown").map((m) => [m.b, m.n]), [["left", 1], ["left", 1], ["left", 2]]);
      assert.deepEqual(client.log.sentOfType("mup").map((m) => [m.b, m.n]), [["left", 1], ["left", 1], ["left", 2]]);

      xev.clear();
      await page.mouse.click(at.x, at.y, { button: "right" });
      events = await eventsUntil(xev, "a right click", (e) => releases(e, 3).length === 1);
      expectAt(presses(events, 3)[0], view, 0.5, 0.5, "the right click");

      xev.clear();
      await page.mouse.move(at.x - 40, at.y - 30);
      await page.mouse.down();
      await page.mouse.move(at.x + 40, at.y + 30, { steps: 8 });
      await page.mouse.up();
      events = await eventsUntil(xev, "a drag", (e) => releases(e, 1).length === 1);
      assert.ok(events.filter((e) => e.type === "MotionNotify" && (e.state & BUTTON1_MASK)).length >= 2);

      xev.clear();
      await page.mouse.move(at.x, at.y);
      await page.mouse.wheel(0, 300);
      events = await eventsUntil(xev, "the wheel", (e) => presses(e, 4).length + presses(e, 5).length >= 1);
      // The socket's record may reach the test a little after X's events.
      const wheel = await until("the wheel message", 5000, () => client.log.sentOfType("wheel").slice(-1)[0]);
      assert.equal(wheel.dy, -300);
    });
  });
});

// The page's endless motions move in steps on a common clock, and not at all while the
// page is hidden or the desktop asks for reduced motion.
import { test } from "node:test";
import assert from "node:assert/strict";
import { drawMotion, holdTransitionsWhileHidden, motionAt, RING, ringAt, stepEvery } from "../src/motion.js";

// A window with a clock and timers under the test's hand.
function fakeWindow({ reduced = false } = {}) {
  let now = 0;
  let timers = [];
  let nextId = 1;
  const listeners = { visibilitychange: new Set() };
  const document = {
    visibilityState: "visible",
    addEventListener: (type, fn) => listeners[type].add(fn),
    removeEventListener: (type, fn) => listeners[type].delete(fn),
  };
  const motionQuery = { matches: reduced };
  const win = {
    document,
    performance: { now: () => now },
    matchMedia: () => motionQuery,
    setTimeout: (fn, ms) => {
      const id = nextId++;
      timers.push({ id, fn, at: now + ms });
      return id;
    },
    clearTimeout: (id) => (timers = timers.filter((t) => t.id !== id)),
  };
  const advance = (to) => {
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      if (!timers.length || timers[0].at > to) break;
      const t = timers.shift();
      now = t.at;
      t.fn();
    }
    now = to;
  };
  return {
    win,
    advance,
    timers: () => timers.length,
    setNow: (t) => (now = t),
    reduce: (on) => (motionQuery.matches = on),
    hide(hidden) {
      document.visibilityState = hidden ? "hidden" : "visible";
      for (const fn of [...listeners.visibilitychange]) fn();
    },
  };
}

// CSS's cubic-bezier(x1, y1, x2, y2) at x, found on a fine sampling of the curve.
function sampledBezier(x1, y1, x2, y2, x) {
  let best = [Infinity, 0];
  for (let i = 0; i <= 200000; i++) {
    const t = i / 200000;
    const bx = 3 * (1 - t) * (1 - t) * t * x1 + 3 * (1 - t) * t * t * x2 + t * t * t;
    const by = 3 * (1 - t) * (1 - t) * t * y1 + 3 * (1 - t) * t * t * y2 + t * t * t;
    if (Math.abs(bx - x) < best[0]) best = [Math.abs(bx - x), by];
  }
  return best[1];
}
const soft = (x) => sampledBezier(0.4, 0, 0.2, 1, x);

test("motions follow their key frames, eased between each two as CSS does, round after round", () => {
  const cases = [
    // [name, period, ms, opacity, scale or rotation]
    ["status-blink", 1400, 0, 1],
    ["status-blink", 1400, 350, 1 - 0.6 * soft(0.5)],
    ["status-blink", 1400, 700, 0.4],
    ["status-blink", 1400, 1050, 0.4 + 0.6 * soft(0.5)],
    ["status-blink", 1000, 100, 1 - 0.6 * soft(0.2)],
    ["status-blink", 1000, 3500, 0.4],
    ["pulse", 1400, 700, 0.5, 0.94],
    ["pulse", 1400, 140, 1 - 0.5 * soft(0.2), 1 - 0.06 * soft(0.2)],
    ["pulse", 1400, 1400 * 5, 1, 1],
    ["spin", 1000, 250, undefined, 90],
    ["spin", 1000, 1999, undefined, 359.6],
    ["overlay-spin", 800, 200, undefined, 90],
  ];
  for (const [name, period, ms, opacity, other] of cases) {
    const style = motionAt(name, period, ms);
    const what = `${name} of ${period} ms at ${ms} ms: ${JSON.stringify(style)}`;
    if (opacity === undefined) assert.equal(style.opacity, undefined, what);
    else assert.ok(Math.abs(Number(style.opacity) - opacity) < 2e-3, what);
    if (name === "status-blink") assert.equal(style.transform, undefined, what);
    if (name === "pulse") assert.ok(Math.abs(Number(/^scale\((.*)\)$/.exec(style.transform)[1]) - other) < 2e-3, what);
    if (name.endsWith("spin")) assert.ok(Math.abs(Number(/^rotate\((.*)deg\)$/.exec(style.transform)[1]) - other) < 0.1, what);
  }
});

test("a drawn motion is set at its rate's steps on the common clock and gives the style back when stopped", () => {
  const page = fakeWindow();
  page.setNow(1000);
  const dot = { style: {} };
  const icon = { style: {} };
  const stopDot = drawMotion(dot, "status-blink", 1400, page.win);
  const stopIcon = drawMotion(icon, "spin", 1000, page.win);
  assert.deepEqual(dot.style, { opacity: "1.000" });
  assert.deepEqual(icon.style, { transform: "rotate(0.0deg)" });
  const seen = [];
  for (let i = 1; i <= 5; i++) {
    page.advance(1000 + (i * 1000) / 12 + 1);
    seen.push([dot.style.opacity, icon.style.transform]);
  }
  // The spin at 12 steps a second, the blink at 6, both on the same instants.
  assert.deepEqual(seen.map(([, spin]) => spin), ["rotate(30.0deg)", "rotate(60.0deg)", "rotate(90.0deg)", "rotate(120.0deg)", "rotate(150.0deg)"]);
  assert.equal(seen[0][0], "1.000");
  assert.notEqual(seen[1][0], "1.000");
  assert.equal(seen[2][0], seen[1][0]);
  // Hidden: nothing is set and no timer kept.
  page.hide(true);
  assert.equal(page.timers(), 0);
  page.advance(3000);
  assert.equal(icon.style.transform, seen[4][1]);
  page.hide(false);
  assert.equal(icon.style.transform, "rotate(0.0deg)");
  stopDot();
  stopIcon();
  assert.deepEqual([dot.style, icon.style], [{ opacity: "", transform: "" }, { opacity: "", transform: "" }]);
  assert.equal(page.timers(), 0);
});

test("under reduced motion nothing is drawn, and a motion under way gives its style back", () => {
  const still = fakeWindow({ reduced: true });
  const icon = { style: {} };
  drawMotion(icon, "pulse", 1400, still.win);
  assert.deepEqual(icon.style, { opacity: "", transform: "" });
  const page = fakeWindow();
  const dot = { style: {} };
  drawMotion(dot, "status-blink", 1000, page.win);
  page.advance(500);
  assert.equal(dot.style.opacity, "0.400");
  page.reduce(true);
  page.advance(700);
  assert.equal(dot.style.opacity, "");
});

// CSS's ease-out (cubic-bezier(0, 0, .58, 1)) at x, found on a fine sampling of the curve.
function sampledEaseOut(x) {
  let best = [Infinity, 0];
  for (let i = 0; i <= 200000; i++) {
    const t = i / 200000;
    const bx = 3 * (1 - t) * t * t * 0.58 + t * t * t;
    const by = 3 * (1 - t) * (1 - t) * t * 0 + 3 * (1 - t) * t * t + t * t * t;
    if (Math.abs(bx - x) < best[0]) best = [Math.abs(bx - x), by];
  }
  return best[1];
}

test("the ring grows from the dot's size and fades out by 70% of its 1.4 s, then stays out", () => {
  const from = 11 / 29;
  const cases = [
    // [ms into the animation, opacity, scale]
    [0, 1, from],
    [1400 * 0.35, 1 - sampledEaseOut(0.5), from + (1 - from) * sampledEaseOut(0.5)],
    [1400 * 0.7 * 0.9, 1 - sampledEaseOut(0.9), from + (1 - from) * sampledEaseOut(0.9)],
    [1400 * 0.7, 0, from],
    [1300, 0, from],
    [1400, 1, from],
    [1400 * 3 + 1400 * 0.35, 1 - sampledEaseOut(0.5), from + (1 - from) * sampledEaseOut(0.5)],
  ];
  for (const [ms, opacity, scale] of cases) {
    const ring = ringAt(ms);
    assert.ok(Math.abs(ring.opacity - opacity) < 1e-3, `opacity at ${ms} ms: ${ring.opacity}, not ${opacity}`);
    assert.ok(Math.abs(ring.scale - scale) < 1e-3, `scale at ${ms} ms: ${ring.scale}, not ${scale}`);
  }
  assert.equal(RING.rate, 6);
});

test("a stepper calls at its rate's steps on the common clock, and not while the page is hidden", () => {
  const page = fakeWindow();
  page.setNow(1000);
  const calls = [];
  const stop = stepEvery(6, (ms) => calls.push([Math.round(page.win.performance.now()), Math.round(ms)]), page.win);
  // At once, then at each sixth of a second of the clock.
  page.advance(1600);
  assert.deepEqual(calls.map(([at]) => at), [1000, 1167, 1333, 1500]);
  assert.deepEqual(calls.map(([, ms]) => ms), [0, 167, 333, 500]);
  page.hide(true);
  assert.equal(page.timers(), 0);
  page.advance(5000);
  assert.equal(calls.length, 4);
  page.hide(false);
  assert.deepEqual(calls.at(-1), [5000, 4000]);
  stop();
  assert.equal(page.timers(), 0);
  page.advance(6000);
  assert.equal(calls.length, 5);
  // Started between two steps, it still counts whole steps.
  const offGrid = [];
  page.setNow(6050);
  const stopOffGrid = stepEvery(6, (ms) => offGrid.push(Math.round(ms)), page.win);
  page.advance(6400);
  stopOffGrid();
  assert.deepEqual(offGrid, [0, 167, 333]);
});

test("the root is marked while the page is hidden, and no longer once it is let go", () => {
  const page = fakeWindow();
  const attributes = new Set();
  page.win.document.documentElement = {
    toggleAttribute: (name, on) => (on ? attributes.add(name) : attributes.delete(name)),
    removeAttribute: (name) => attributes.delete(name),
  };
  page.win.document.visibilityState = "hidden";
  const stop = holdTransitionsWhileHidden(page.win);
  assert.deepEqual([...attributes], ["data-page-hidden"]);
  page.hide(false);
  assert.deepEqual([...attributes], []);
  page.hide(true);
  assert.deepEqual([...attributes], ["data-page-hidden"]);
  stop();
  assert.deepEqual([...attributes], []);
});

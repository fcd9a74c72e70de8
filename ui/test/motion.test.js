// The page's endless animations move in steps on a common clock, and not at all while the
// page is hidden or the desktop asks for reduced motion.
import { test } from "node:test";
import assert from "node:assert/strict";
import { holdTransitionsWhileHidden, installSteppedMotion, RING, ringAt, stepEvery } from "../src/motion.js";

// A window with a clock and timers under the test's hand, and CSS animations that count
// how often their time is set.
function fakeWindow({ reduced = false } = {}) {
  let now = 0;
  let timers = [];
  let nextId = 1;
  const listeners = {};
  const document = {
    visibilityState: "visible",
    addEventListener: (type, fn) => (listeners[type] = fn),
    removeEventListener: (type) => delete listeners[type],
  };
  const win = {
    document,
    performance: { now: () => now },
    matchMedia: () => ({ matches: reduced }),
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
  const start = (animationName, currentTime = 0) => {
    const animation = {
      animationName,
      playState: "running",
      sets: [],
      _time: currentTime,
      get currentTime() {
        return this._time;
      },
      set currentTime(ms) {
        this._time = ms;
        this.sets.push([now, ms]);
      },
      pause() {
        this.playState = "paused";
      },
      play() {
        this.playState = "running";
      },
    };
    const target = { getAnimations: () => [animation] };
    listeners.animationstart({ target, animationName });
    return animation;
  };
  return {
    win,
    advance,
    start,
    timers: () => timers.length,
    setNow: (t) => (now = t),
    hide(hidden) {
      document.visibilityState = hidden ? "hidden" : "visible";
      listeners.visibilitychange();
    },
  };
}

test("endless animations are held paused and set at their rate's steps, sharing one timer and one clock", () => {
  const page = fakeWindow();
  installSteppedMotion(page.win);
  page.setNow(10);
  const blink = page.start("status-blink");
  page.setNow(12);
  const pulse = page.start("pulse", 2);
  assert.equal(blink.playState, "paused");
  assert.equal(pulse.playState, "paused");
  assert.equal(page.timers(), 1);
  page.advance(1010);
  // 6 steps a second, both at the same instants, each showing its own time then.
  const instants = (a) => a.sets.map(([at]) => Math.round(at));
  assert.deepEqual(instants(blink).slice(1), [167, 333, 500, 667, 833, 1000]);
  assert.deepEqual(instants(pulse).slice(1), instants(blink).slice(1));
  const [at, shown] = blink.sets.at(-1);
  assert.equal(Math.round(shown), Math.round(at - 10));
  assert.equal(Math.round(pulse.sets.at(-1)[1]), Math.round(at - 10)); // started 2 ms into its run
  // A spin takes 12 steps a second; the slower ones still change only at their own.
  const spin = page.start("spin");
  const before = blink.sets.length;
  page.advance(2010);
  assert.equal(spin.sets.length - 1, 12);
  assert.equal(blink.sets.length - before, 6);
  // A cancelled animation (its element left the state) is let go; with none left no timer.
  blink.playState = spin.playState = pulse.playState = "idle";
  page.advance(2200);
  assert.equal(page.timers(), 0);
});

test("a hidden page sets nothing and keeps no timer; shown again it goes on from the clock", () => {
  const page = fakeWindow();
  installSteppedMotion(page.win);
  const spin = page.start("overlay-spin");
  page.advance(500);
  page.hide(true);
  const count = spin.sets.length;
  assert.equal(page.timers(), 0);
  page.advance(5000);
  assert.equal(spin.sets.length, count);
  page.hide(false);
  assert.equal(spin.sets.length, count + 1);
  assert.equal(spin.sets.at(-1)[1], 5000);
  assert.equal(page.timers(), 1);
});

test("a page kept hidden lets go of the animations that ended meanwhile", () => {
  const page = fakeWindow();
  const dispose = installSteppedMotion(page.win);
  page.hide(true);
  // Dictations while the window is hidden: each one's animations start and are cancelled.
  const ended = [];
  for (let i = 0; i < 3; i++) {
    const spin = page.start("spin");
    spin.playState = "idle";
    ended.push(spin);
  }
  const running = page.start("pulse");
  dispose();
  // Only what is still held is played again when the page lets go.
  assert.deepEqual(ended.map((a) => a.playState), ["idle", "idle", "idle"]);
  assert.equal(running.playState, "running");
});

test("animations it has no rate for, and every one under reduced motion, run as the style sheet says", () => {
  const page = fakeWindow();
  installSteppedMotion(page.win);
  const other = page.start("fade-in");
  assert.equal(other.playState, "running");
  assert.equal(page.timers(), 0);

  const still = fakeWindow({ reduced: true });
  installSteppedMotion(still.win);
  const blink = still.start("status-blink");
  assert.equal(blink.playState, "running");
  assert.deepEqual(blink.sets, []);
  assert.equal(still.timers(), 0);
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

// The page's endless animations move in steps on a common clock, and not at all while the
// page is hidden or the desktop asks for reduced motion.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installSteppedMotion } from "../src/motion.js";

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

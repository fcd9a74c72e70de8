// The page's endless animations move in steps on a common clock, and not at all while the
// page is hidden or the desktop asks for reduced motion.
import { test } from "node:test";
import assert from "node:assert/strict";
import { between, easingFunction, installSteppedMotion, RING, ringAt, stepEvery } from "../src/motion.js";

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
  // effect: what the animation's KeyframeEffect gives (its target, key frames, duration).
  const start = (animationName, currentTime = 0, effect = undefined) => {
    const animation = {
      animationName,
      effect,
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
    cancel(animation) {
      animation.playState = "idle";
      listeners.animationcancel?.({ target: animation.effect?.target });
    },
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
});

// An element's style as the page's engine keeps it: values and their priority.
function fakeStyle() {
  const values = new Map();
  return {
    values,
    setProperty: (name, value, priority) => values.set(name, [value, priority]),
    removeProperty: (name) => values.delete(name),
  };
}

test("a held animation of an element is drawn into its style at each step, and the style let go when it ends", () => {
  const page = fakeWindow();
  const style = fakeStyle();
  // The record icon's pulse as WebKit gives it: 1.4 s, --ease-soft between the key frames.
  const soft = "cubic-bezier(0.4, 0, 0.2, 1)";
  const effect = {
    target: { style },
    pseudoElement: null,
    getComputedTiming: () => ({ duration: 1400 }),
    getKeyframes: () => [
      { offset: 0, computedOffset: 0, easing: soft, opacity: "1", transform: "scale(1)" },
      { offset: 0.5, computedOffset: 0.5, easing: soft, opacity: "0.5", transform: "scale(0.94)" },
      { offset: 1, computedOffset: 1, easing: soft, opacity: "1", transform: "scale(1)" },
    ],
  };
  installSteppedMotion(page.win);
  const pulse = page.start("pulse", 0, effect);
  assert.equal(pulse.playState, "paused");
  assert.deepEqual(style.values.get("opacity"), ["1", "important"]);
  assert.deepEqual(style.values.get("transform"), ["scale(1)", "important"]);
  // Each step shows the round as it is at that step (six a second): eased between the key
  // frames, the middle one at half way; the animation's time itself is never set.
  const ease = easingFunction(soft);
  for (const at of [520, 1020, 1720, 2520]) {
    page.advance(at);
    const p = ((Math.floor(at / (1000 / 6)) * (1000 / 6)) % 1400) / 1400;
    const f = p < 0.5 ? ease(p / 0.5) : ease((p - 0.5) / 0.5);
    const opacity = p < 0.5 ? 1 - 0.5 * f : 0.5 + 0.5 * f;
    const scale = p < 0.5 ? 1 - 0.06 * f : 0.94 + 0.06 * f;
    assert.ok(Math.abs(Number(style.values.get("opacity")[0]) - opacity) < 1e-3, `opacity at ${at}`);
    assert.equal(style.values.get("opacity")[1], "important");
    const drawn = Number(/scale\(([^)]*)\)/.exec(style.values.get("transform")[0])[1]);
    assert.ok(Math.abs(drawn - scale) < 1e-3, `scale at ${at}`);
  }
  assert.deepEqual(pulse.sets, []);
  // The element leaves its state: its own style again at once, and no timer left.
  page.cancel(pulse);
  assert.equal(style.values.size, 0);
  page.advance(5000);
  assert.equal(style.values.size, 0);
  assert.equal(page.timers(), 0);
});

test("a pseudo-element's animation, or one whose values cannot be drawn, is moved on as before", () => {
  const page = fakeWindow();
  installSteppedMotion(page.win);
  const style = fakeStyle();
  const frames = (from, to) => () => [
    { offset: 0, computedOffset: 0, easing: "linear", transform: from },
    { offset: 1, computedOffset: 1, easing: "linear", transform: to },
  ];
  const pseudo = page.start("spin", 0, { target: { style }, pseudoElement: "::after", getComputedTiming: () => ({ duration: 1000 }), getKeyframes: frames("rotate(0deg)", "rotate(360deg)") });
  const unlike = page.start("pulse", 0, { target: { style }, pseudoElement: null, getComputedTiming: () => ({ duration: 1000 }), getKeyframes: frames("none", "rotate(360deg)") });
  page.advance(1000);
  assert.ok(pseudo.sets.length > 1 && unlike.sets.length > 1);
  assert.equal(style.values.size, 0);
});

test("values of one shape are interpolated number by number; easings as WebKit names them", () => {
  assert.equal(between("rotate(0deg)", "rotate(360deg)", 0.25), "rotate(90deg)");
  assert.equal(between("scale(1)", "scale(0.94)", 0.5), "scale(0.97)");
  assert.equal(between("1", ".4", 1), "0.4");
  assert.equal(between("translate(-2px, 4px)", "translate(2px, -4px)", 0.5), "translate(0px, 0px)");
  assert.equal(between("none", "rotate(1deg)", 0.5), null);
  assert.equal(between("scale(1)", "rotate(1deg)", 0.5), null);
  assert.equal(easingFunction("linear")(0.3), 0.3);
  assert.ok(Math.abs(easingFunction("ease-out")(0.5) - easingFunction("cubic-bezier(0, 0, 0.58, 1)")(0.5)) < 1e-9);
  assert.ok(easingFunction("cubic-bezier(0.4, 0, 0.2, 1)")(0.5) > 0.5);
  assert.equal(easingFunction("steps(4)"), null);
});

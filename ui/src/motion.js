// While any CSS animation runs, WebKit draws the whole window on every display frame; where
// pages are composited in software that is most of a core per window, taken from the speech
// engine. The page's endless animations are therefore held paused and moved on a few times a
// second, each step showing the animation as it is at that moment: for a slow fade or pulse
// the eye sees the same motion. Steps fall on a common clock, so that animations of one rate
// change in the same frame. Nothing moves while the page is hidden.

// Steps per second, by animation name; rates that divide each other share frames.
export const STEP_RATES = {
  "status-blink": 6,
  pulse: 6,
  spin: 12,
  "overlay-spin": 12,
};

// Moving a held animation on (setting its time) keeps WebKit's display link running at the
// screen's rate between steps; a plain style change does not. The overlay's ring, shown for
// the whole of every dictation, is therefore drawn from custom properties that the page
// changes at each step (ringAt, stepEvery).

// The ring: a disc from the dot's size (11px of 29px) at full colour, grown to 9px beyond the
// dot and faded out by 70% of its 1.4 s round (ease-out), then out until the next round.
export const RING = { period: 1400, grown: 0.7, from: 11 / 29, rate: 6 };

// CSS's ease-out, cubic-bezier(0, 0, .58, 1): the curve's y where its x is `x`.
function easeOut(x) {
  const bezier = (t, p1, p2) => 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (bezier(mid, 0, 0.58) < x) lo = mid;
    else hi = mid;
  }
  return bezier((lo + hi) / 2, 0, 1);
}

// The ring `ms` into its animation: { opacity, scale }.
export function ringAt(ms) {
  const x = (((ms % RING.period) + RING.period) % RING.period) / (RING.period * RING.grown);
  if (x >= 1) return { opacity: 0, scale: RING.from };
  const y = easeOut(x);
  return { opacity: 1 - y, scale: RING.from + (1 - RING.from) * y };
}

// Calls onStep(ms since the start, in whole steps) `rate` times a second, on the same clock as
// the held animations' steps, and not while the page is hidden; answers the function that
// stops it.
export function stepEvery(rate, onStep, win = globalThis.window) {
  const doc = win.document;
  const clock = () => win.performance.now();
  const period = 1000 / rate;
  // Counted from a step of the clock, so that every call of a stepper gets whole steps: a
  // drawing from its value then takes one of a few values, not a new one every dictation.
  const origin = Math.floor(clock() / period) * period;
  let timer = null;
  const tick = () => {
    timer = null;
    if (doc.visibilityState === "hidden") return;
    const now = clock();
    const boundary = Math.floor(now / period) * period;
    onStep(Math.max(0, boundary - origin));
    timer = win.setTimeout(tick, Math.max(1, boundary + period - clock()));
  };
  const onVisibility = () => {
    if (timer !== null) win.clearTimeout(timer);
    tick();
  };
  doc.addEventListener("visibilitychange", onVisibility);
  tick();
  return () => {
    doc.removeEventListener("visibilitychange", onVisibility);
    if (timer !== null) win.clearTimeout(timer);
    timer = null;
  };
}

export function installSteppedMotion(win = globalThis.window, rates = STEP_RATES) {
  const doc = win?.document;
  if (!doc || typeof doc.addEventListener !== "function") return () => {};
  const clock = () => win.performance.now();
  const reduced = win.matchMedia?.("(prefers-reduced-motion: reduce)");
  const held = new Map(); // animation -> { rate, origin, shown }
  let timer = null;

  const release = () => {
    for (const animation of held.keys()) animation.play();
    held.clear();
  };
  const stop = () => {
    if (timer !== null) win.clearTimeout(timer);
    timer = null;
  };
  const tick = () => {
    timer = null;
    // Reduced motion ends every animation at once: they run again to finish.
    if (reduced?.matches) return release();
    // Cancelled ones (their element left the state or the document) are let go even while
    // the page is hidden, so that a window kept hidden for days holds none of them.
    for (const animation of held.keys()) {
      if (animation.playState === "idle") held.delete(animation);
    }
    if (doc.visibilityState === "hidden") return;
    const now = clock();
    let next = Infinity;
    for (const [animation, step] of held) {
      const period = 1000 / step.rate;
      const boundary = Math.floor(now / period) * period;
      if (boundary !== step.shown) {
        step.shown = boundary;
        animation.currentTime = Math.max(0, boundary - step.origin);
      }
      next = Math.min(next, boundary + period);
    }
    if (held.size) timer = win.setTimeout(tick, Math.max(1, next - clock()));
  };
  const hold = (animation) => {
    const rate = rates[animation.animationName];
    if (!rate || held.has(animation) || reduced?.matches) return;
    const origin = clock() - (animation.currentTime ?? 0);
    animation.pause();
    held.set(animation, { rate, origin, shown: null });
    stop();
    tick();
  };
  const onStart = (event) => {
    const target = event.target;
    if (typeof target?.getAnimations !== "function") return;
    for (const animation of target.getAnimations({ subtree: true })) {
      if (animation.animationName === event.animationName) hold(animation);
    }
  };
  const onVisibility = () => {
    stop();
    tick();
  };
  doc.addEventListener("animationstart", onStart, true);
  doc.addEventListener("visibilitychange", onVisibility);
  return () => {
    doc.removeEventListener("animationstart", onStart, true);
    doc.removeEventListener("visibilitychange", onVisibility);
    stop();
    release();
  };
}

// WebKit never runs a transition that starts while the page is hidden, and keeps each one
// for the life of the document: a main window left in the tray grew by tens of kilobytes
// with every dictation's state changes. While hidden the root carries `data-page-hidden`,
// under which the style sheet turns transitions off; shown again, changes move as before.
export function holdTransitionsWhileHidden(win = globalThis.window) {
  const doc = win?.document;
  const root = doc?.documentElement;
  if (!root || typeof doc.addEventListener !== "function") return () => {};
  const mark = () => root.toggleAttribute("data-page-hidden", doc.visibilityState === "hidden");
  doc.addEventListener("visibilitychange", mark);
  mark();
  return () => {
    doc.removeEventListener("visibilitychange", mark);
    root.removeAttribute("data-page-hidden");
  };
}

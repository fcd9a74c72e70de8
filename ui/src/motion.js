// While any CSS animation runs, WebKit draws the whole window on every display frame; where
// pages are composited in software that is most of a core per window, taken from the speech
// engine. And each CSS animation that starts and ends with a dictation's state (the record
// icon's pulse and spin, the status dot's blink, the overlay's spinner) left memory behind in
// the web process, several kilobytes a time, so a window in use for a day grew by megabytes.
// The page's endless motions are therefore drawn into their element's own style a few times a
// second, each step showing the motion as it is at that moment: for a slow fade or pulse the
// eye sees the same motion. Steps fall on a common clock, so that motions of one rate change
// in the same frame. Nothing moves while the page is hidden or motion is to be reduced.

// CSS's cubic-bezier(x1, y1, x2, y2): the curve's y where its x is `x`.
export function cubicBezier(x1, y1, x2, y2) {
  const at = (t, p1, p2) => 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t;
  return (x) => {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 30; i++) {
      const mid = (lo + hi) / 2;
      if (at(mid, x1, x2) < x) lo = mid;
      else hi = mid;
    }
    return at((lo + hi) / 2, y1, y2);
  };
}

const easeSoft = cubicBezier(0.4, 0, 0.2, 1); // --ease-soft
const easeOut = cubicBezier(0, 0, 0.58, 1);
const linear = (x) => x;

// The motions by name: steps a second, timing (applied between each two key frames, as CSS
// does) and key frames [offset, { opacity, scale, rotate (degrees) }].
export const MOTIONS = {
  "status-blink": {
    rate: 6,
    ease: easeSoft,
    frames: [[0, { opacity: 1 }], [0.5, { opacity: 0.4 }], [1, { opacity: 1 }]],
  },
  pulse: {
    rate: 6,
    ease: easeSoft,
    frames: [[0, { opacity: 1, scale: 1 }], [0.5, { opacity: 0.5, scale: 0.94 }], [1, { opacity: 1, scale: 1 }]],
  },
  spin: { rate: 12, ease: linear, frames: [[0, { rotate: 0 }], [1, { rotate: 360 }]] },
  "overlay-spin": { rate: 12, ease: linear, frames: [[0, { rotate: 0 }], [1, { rotate: 360 }]] },
};

// Motion `name` of `period` ms, `ms` into it: the element's { opacity, transform } then.
export function motionAt(name, period, ms) {
  const { ease, frames } = MOTIONS[name];
  const x = (((ms % period) + period) % period) / period;
  let i = 1;
  while (i < frames.length - 1 && frames[i][0] <= x) i++;
  const [fromAt, from] = frames[i - 1];
  const [toAt, to] = frames[i];
  const y = ease((x - fromAt) / (toAt - fromAt));
  const value = (key) => from[key] + (to[key] - from[key]) * y;
  const style = {};
  if ("opacity" in from) style.opacity = value("opacity").toFixed(3);
  if ("scale" in from) style.transform = `scale(${value("scale").toFixed(4)})`;
  if ("rotate" in from) style.transform = `rotate(${value("rotate").toFixed(1)}deg)`;
  return style;
}

// Draws motion `name` of `period` ms into `element`'s style until the answered function is
// called, which gives the element its style sheet's look again. Nothing is drawn where motion
// is to be reduced: the element keeps that look throughout.
export function drawMotion(element, name, period, win = globalThis.window) {
  const reduced = win?.matchMedia?.("(prefers-reduced-motion: reduce)");
  const clear = () => {
    element.style.opacity = "";
    element.style.transform = "";
  };
  const stop = stepEvery(
    MOTIONS[name].rate,
    (ms) => {
      if (reduced?.matches) return clear();
      Object.assign(element.style, motionAt(name, period, ms));
    },
    win,
  );
  return () => {
    stop();
    clear();
  };
}

// The overlay's ring: a disc from the dot's size (11px of 29px) at full colour, grown to 9px
// beyond the dot and faded out by 70% of its 1.4 s round (ease-out), then out until the next
// round. Its own opacity and transform are set (a custom property that the style sheet read
// also left memory behind at each change).
export const RING = { period: 1400, grown: 0.7, from: 11 / 29, rate: 6 };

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

// While any CSS animation runs, WebKit draws the whole window on every display frame; where
// pages are composited in software that is most of a core per window, taken from the speech
// engine. The page's endless animations are therefore held paused and drawn a few times a
// second, each step showing the animation as it is at that moment: for a slow fade or pulse
// the eye sees the same motion. A step writes the animation's values into its element's
// style (styleDrawer) rather than moving the animation on, which would keep WebKit's display
// link running at the screen's rate between steps. Steps fall on a common clock, so that
// animations of one rate change in the same frame. Nothing moves while the page is hidden.

// Steps per second, by animation name; rates that divide each other share frames.
export const STEP_RATES = {
  "status-blink": 6,
  pulse: 6,
  spin: 12,
  "overlay-spin": 12,
};

// A pseudo-element has no style of its own to draw into: the overlay's ring, shown for the
// whole of every dictation, is drawn from custom properties of its dot that the page changes
// at each step (ringAt, stepEvery).

// The ring: a disc from the dot's size (11px of 29px) at full colour, grown to 9px beyond the
// dot and faded out by 70% of its 1.4 s round (ease-out), then out until the next round.
export const RING = { period: 1400, grown: 0.7, from: 11 / 29, rate: 6 };

// A cubic Bézier timing function of CSS: the curve's y where its x is `x`.
function cubicBezier(x1, y1, x2, y2) {
  const at = (t, p1, p2) => 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t;
  return (x) => {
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
const easeOut = cubicBezier(0, 0, 0.58, 1);
const NAMED_EASINGS = {
  linear: (x) => x,
  ease: cubicBezier(0.25, 0.1, 0.25, 1),
  "ease-in": cubicBezier(0.42, 0, 1, 1),
  "ease-out": easeOut,
  "ease-in-out": cubicBezier(0.42, 0, 0.58, 1),
};
// A keyframe's easing as WebKit gives it; null for one this does not know.
export function easingFunction(text) {
  const name = String(text ?? "linear").trim();
  if (NAMED_EASINGS[name]) return NAMED_EASINGS[name];
  const m = /^cubic-bezier\(([^)]*)\)$/.exec(name);
  const n = m?.[1].split(",").map(Number);
  return n?.length === 4 && n.every(Number.isFinite) ? cubicBezier(...n) : null;
}

const NUMBER = /-?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?/gi;
// The value between two CSS values with the same shape (the same text around their numbers)
// at `f`; null when their shapes differ.
export function between(from, to, f) {
  const a = String(from);
  const b = String(to);
  const shape = (v) => v.replace(NUMBER, "#");
  if (shape(a) !== shape(b)) return null;
  const ends = b.match(NUMBER) ?? [];
  let i = 0;
  return a.replace(NUMBER, (n) => {
    const v = Number(n) + (Number(ends[i++]) - Number(n)) * f;
    return String(Math.round(v * 1e4) / 1e4);
  });
}

const NOT_PROPERTIES = new Set(["offset", "computedOffset", "easing", "composite"]);
const cssName = (key) => key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);

// Draws a held animation as it is `ms` after its start by writing its values into its
// element's style (important, so that they win over the paused animation): moving the
// animation itself on keeps WebKit's display link running at the screen's rate between
// steps, a style change does not. Null for one it cannot draw so (a pseudo-element's, a
// key frame it cannot read or values it cannot interpolate): that one is moved on instead.
export function styleDrawer(animation) {
  const effect = animation?.effect;
  const target = effect?.target;
  if (!target?.style || effect.pseudoElement || typeof effect.getKeyframes !== "function") return null;
  let frames;
  let duration;
  try {
    frames = effect.getKeyframes();
    duration = Number(effect.getComputedTiming().duration);
  } catch {
    return null;
  }
  if (!(duration > 0) || frames.length < 2) return null;
  const keys = Object.keys(frames[0]).filter((k) => !NOT_PROPERTIES.has(k));
  const offsets = frames.map((f, i) => f.computedOffset ?? f.offset ?? i / (frames.length - 1));
  const easings = frames.map((f) => easingFunction(f.easing));
  if (!keys.length || easings.some((e) => !e)) return null;
  for (let i = 0; i + 1 < frames.length; i++) {
    for (const key of keys) if (between(frames[i][key], frames[i + 1][key], 0) === null) return null;
  }
  return {
    draw(ms) {
      const p = (((ms % duration) + duration) % duration) / duration;
      let i = 0;
      while (i + 2 < frames.length && p >= offsets[i + 1]) i++;
      const span = offsets[i + 1] - offsets[i];
      const f = easings[i](span > 0 ? Math.min(1, Math.max(0, (p - offsets[i]) / span)) : 1);
      for (const key of keys) {
        target.style.setProperty(cssName(key), between(frames[i][key], frames[i + 1][key], f), "important");
      }
    },
    clear() {
      for (const key of keys) target.style.removeProperty(cssName(key));
    },
  };
}

// The ring `ms` into its animation: { opacity, scale }.
export function ringAt(ms) {
  const x = (((ms % RING.period) + RING.period) % RING.period) / (RING.period * RING.grown);
  if (x >= 1) return { opacity: 0, scale: RING.from };
  const y = easeOut(x);
  return { opacity: 1 - y, scale: RING.from + (1 - RING.from) * y };
}

// Calls onStep(ms since the start) `rate` times a second, on the same clock as the held
// animations' steps, and not while the page is hidden; answers the function that stops it.
export function stepEvery(rate, onStep, win = globalThis.window) {
  const doc = win.document;
  const clock = () => win.performance.now();
  const origin = clock();
  const period = 1000 / rate;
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
    for (const [animation, step] of held) {
      step.drawer?.clear();
      animation.play();
    }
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
    onCancel();
    if (doc.visibilityState === "hidden") return;
    const now = clock();
    let next = Infinity;
    for (const [animation, step] of held) {
      const period = 1000 / step.rate;
      const boundary = Math.floor(now / period) * period;
      if (boundary !== step.shown) {
        step.shown = boundary;
        if (step.drawer) step.drawer.draw(Math.max(0, boundary - step.origin));
        else animation.currentTime = Math.max(0, boundary - step.origin);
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
    held.set(animation, { rate, origin, shown: null, drawer: styleDrawer(animation) });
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
  // An element that leaves its state shows its new style at once, not what was drawn last.
  const onCancel = () => {
    for (const [animation, step] of held) {
      if (animation.playState !== "idle") continue;
      step.drawer?.clear();
      held.delete(animation);
    }
  };
  doc.addEventListener("animationstart", onStart, true);
  doc.addEventListener("animationcancel", onCancel, true);
  doc.addEventListener("visibilitychange", onVisibility);
  return () => {
    doc.removeEventListener("animationstart", onStart, true);
    doc.removeEventListener("animationcancel", onCancel, true);
    doc.removeEventListener("visibilitychange", onVisibility);
    stop();
    release();
  };
}

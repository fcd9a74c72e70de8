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
  "overlay-pulse": 6,
  "overlay-spin": 12,
};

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

// The overlay window's root. host: the page's bindings (src/host.js) or a test double.
// It follows "rec-state" alone; the back end places, shows and hides the window.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { formatDuration } from "../src/recorder.js";
import { RING, ringAt, stepEvery } from "../src/motion.js";
import { useMotion } from "../src/use_motion.js";

// The same text in every interface language.
const PROCESSING_LABEL = "Transcribing…";

export function OverlayApp({ host }) {
  const [recState, setRecState] = useState("idle");
  const [elapsedSeconds, setElapsedSeconds] = useState(0);

  // Subscribed while mounting rather than after the first paint, so that no early event
  // is missed.
  useLayoutEffect(() => {
    let timer = null;
    let unsubscribe = null;
    let mounted = true;
    const stopTimer = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const onRecState = ({ payload }) => {
      const state = String(payload);
      setRecState(state);
      stopTimer();
      if (state === "recording") {
        setElapsedSeconds(0);
        timer = setInterval(() => setElapsedSeconds((seconds) => seconds + 1), 1000);
      }
    };
    host.listen("rec-state", onRecState).then(
      (unlisten) => {
        if (mounted) unsubscribe = unlisten;
        else unlisten();
      },
      // Not retried: the overlay then shows nothing for the life of the page.
      (error) => console.error("Overlay could not follow the dictation:", error),
    );
    return () => {
      mounted = false;
      stopTimer();
      unsubscribe?.();
    };
  }, [host]);

  // The dot's ring, moved on in steps while recording (none where motion is to be reduced).
  // Its own opacity and transform are set: WebKit's web process kept memory for every change
  // of a custom property that the style sheet read, and grew with every second of recording.
  const ring = useRef(null);
  useEffect(() => {
    const element = ring.current;
    if (!element || globalThis.window?.matchMedia?.("(prefers-reduced-motion: reduce)")?.matches) return undefined;
    return stepEvery(RING.rate, (ms) => {
      const { opacity, scale } = ringAt(ms);
      element.style.opacity = opacity.toFixed(3);
      element.style.transform = `scale(${scale.toFixed(4)})`;
    });
  }, [recState]);

  const spinner = useMotion(recState === "processing" ? "overlay-spin" : null, 800);

  let label = "";
  if (recState === "recording") label = formatDuration(elapsedSeconds);
  else if (recState === "processing") label = PROCESSING_LABEL;

  return (
    <div class="overlay-root">
      <div class={`overlay-pill ${recState}`}>
        {recState === "recording" && (
          <span class="rec-dot">
            <span class="rec-ring" ref={ring} />
          </span>
        )}
        {recState === "processing" && <span class="rec-spinner" ref={spinner} />}
        <span class="rec-label">{label}</span>
      </div>
    </div>
  );
}

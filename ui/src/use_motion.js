// An element's endless motion while the component is in a state that has one.
import { useEffect, useRef } from "preact/hooks";
import { drawMotion } from "./motion.js";

// Answers the ref to put on the element; `name` null (or a missing element) draws nothing.
export function useMotion(name, period) {
  const ref = useRef(null);
  useEffect(() => {
    const element = ref.current;
    if (!name || !element) return undefined;
    return drawMotion(element, name, period);
  }, [name, period]);
  return ref;
}

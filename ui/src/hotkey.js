// The user's global shortcut: registration and press/release handling.
// createHotkeyRegistrar(ctx) -> { hotkeyRegistered, currentHotkey, capturing, registerHotkey,
//   unregisterHotkey, beginCapture, endCapture }
// The press handler reads the saved recording mode and the recorder from ctx at each report.
// While the settings view's shortcut field captures a new shortcut, the registered one is let
// go (its keys must reach the field) and reports start or stop nothing.
import { signal } from "@preact/signals";

const MODIFIERS = new Set([
  "alt",
  "cmd",
  "command",
  "commandorcontrol",
  "control",
  "ctrl",
  "meta",
  "option",
  "shift",
  "super",
]);
const FUNCTION_KEY = /^[fF]([1-9]|1[0-9]|2[0-4])$/;
const PRESS_GUARD_MS = 400;
const RETRY_PAUSE_MS = 250;

// A message for the user, or null when the shortcut text is acceptable.
export function validateHotkey(text) {
  const parts = String(text ?? "")
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "");
  if (parts.length === 0) return "Set a shortcut, for example Ctrl+Shift+Space or F8.";
  const seen = new Set();
  const keys = [];
  for (const part of parts) {
    const lower = part.toLowerCase();
    if (MODIFIERS.has(lower)) {
      if (seen.has(lower)) return `Duplicate modifier: ${part}.`;
      seen.add(lower);
    } else {
      keys.push(part);
    }
  }
  if (keys.length === 0) return "Add a key, for example Space or F8.";
  if (keys.length > 1) return "Use one final key with optional modifiers.";
  if (seen.size === 0 && !FUNCTION_KEY.test(keys[0])) {
    return "Add a modifier (Ctrl, Alt, Shift, Cmd) or use a function key like F8.";
  }
  return null;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function createHotkeyRegistrar(ctx) {
  const hotkeyRegistered = signal(false);
  const currentHotkey = signal(null);
  const capturing = signal(false);
  // What the end of a capture must register again: the shortcut let go at its start, or one
  // asked for during it.
  let registerAfterCapture = false;
  // Registration and unregistration run one at a time, so that overlapping callers (start-up,
  // the model-loaded event, a save) each see what the previous one left.
  let queue = Promise.resolve();
  const serialized = (operation) => {
    const run = queue.then(operation);
    queue = run.catch(() => {});
    return run;
  };

  function makePressHandler() {
    // Monotonic: a wall clock set back would swallow every press until it caught up.
    let lastPressAt = -Infinity;
    // The guard measures from when the keys were struck: reports can reach the page late and
    // bunched (a busy machine, a main loop that was held), and a double press must never
    // look like two slow ones. The display server's key times wrap at 2^32 ms.
    let lastKeyTime = null;
    const sinceLastPress = (now, time) => {
      if (typeof time === "number" && lastKeyTime !== null) return (time - lastKeyTime) >>> 0;
      return now - lastPressAt;
    };
    return ({ state, time }) => {
      // A report already on its way when the capture began.
      if (capturing.value) return;
      const recorder = ctx.recorder;
      if (ctx.settings.value?.recording_mode === "hold") {
        if (state === "Pressed") {
          if (!recorder.isRecording.value && !recorder.isProcessing.value) recorder.startRecording();
        } else if (state === "Released") {
          if (recorder.isRecording.value) recorder.stopRecording();
        }
        return;
      }
      if (state !== "Pressed") return;
      const now = performance.now();
      if (sinceLastPress(now, time) < PRESS_GUARD_MS) return;
      lastPressAt = now;
      lastKeyTime = typeof time === "number" ? time : null;
      if (recorder.isRecording.value) recorder.stopRecording();
      else if (!recorder.isProcessing.value) recorder.startRecording();
    };
  }

  async function attempt(text, handler) {
    try {
      if (await ctx.host.isRegistered(text)) await ctx.host.unregister(text);
    } catch {
      // A stale registration that cannot be removed shows in the register call below.
    }
    await ctx.host.register(text, handler);
  }

  async function unregisterNow() {
    if (!hotkeyRegistered.value && currentHotkey.value === null) return;
    try {
      if (currentHotkey.value !== null) await ctx.host.unregister(currentHotkey.value);
    } catch (error) {
      console.error("Failed to unregister hotkey:", error);
    }
    hotkeyRegistered.value = false;
    currentHotkey.value = null;
  }

  async function registerNow() {
    const text = String(ctx.settings.value?.hotkey ?? "").trim();
    if (text === "") return false;
    const message = validateHotkey(text);
    if (message !== null) {
      console.error("Invalid hotkey:", message);
      return false;
    }
    if (capturing.value) {
      // Registered when the capture ends; until then the keys belong to the field.
      registerAfterCapture = true;
      return true;
    }
    if (hotkeyRegistered.value && currentHotkey.value !== text) await unregisterNow();
    if (hotkeyRegistered.value && currentHotkey.value === text) return true;
    const handler = makePressHandler();
    try {
      await attempt(text, handler);
    } catch (error) {
      console.warn("Hotkey register failed, retrying after cleanup:", error);
      try {
        await ctx.host.unregisterAll();
        await pause(RETRY_PAUSE_MS);
        await attempt(text, handler);
      } catch (retryError) {
        console.error("Failed to register hotkey:", retryError);
        hotkeyRegistered.value = false;
        currentHotkey.value = null;
        return false;
      }
    }
    hotkeyRegistered.value = true;
    currentHotkey.value = text;
    return true;
  }

  async function beginCaptureNow() {
    if (capturing.value) return;
    capturing.value = true;
    registerAfterCapture = hotkeyRegistered.value;
    await unregisterNow();
  }

  // true or false as registerHotkey answers, or null when there was nothing to register.
  async function endCaptureNow() {
    if (!capturing.value) return null;
    capturing.value = false;
    if (!registerAfterCapture) return null;
    registerAfterCapture = false;
    return registerNow();
  }

  return {
    hotkeyRegistered,
    currentHotkey,
    capturing,
    registerHotkey: () => serialized(registerNow),
    unregisterHotkey: () => serialized(unregisterNow),
    beginCapture: () => serialized(beginCaptureNow),
    endCapture: () => serialized(endCaptureNow),
  };
}

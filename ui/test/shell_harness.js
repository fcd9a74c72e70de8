// Mounts the main window's shell against the fake host, for the shell's own tests.
import { installDom } from "./dom.js";
import { createFakeHost, flush } from "./fake_host.js";

const dom = installDom();
const { render } = await import("preact");
const { jsx } = await import("preact/jsx-runtime");
const { createShellContext, Shell } = await import("../src/app.jsx");
const { createDefaultSettings } = await import("../src/app_context.js");

export { dom, flush, createDefaultSettings };

export const MODELS = [
  { name: "base", display_name: "Base (148 MB) — Fast, good for testing", filename: "ggml-base.bin", url: "https://models.example/ggml-base.bin", size_mb: 148 },
  { name: "small", display_name: "Small (488 MB) — Balanced", filename: "ggml-small.bin", url: "https://models.example/ggml-small.bin", size_mb: 488 },
  { name: "large-v3-turbo", display_name: "Large V3 Turbo (1.6 GB) — Maximum accuracy", filename: "ggml-large-v3-turbo.bin", url: "https://models.example/ggml-large-v3-turbo.bin", size_mb: 1620 },
];

export const MODES = [
  { id: "dictate", label: "Dictate", icon: "mic", initial_prompt: "", description: "" },
  { id: "email", label: "Email", icon: "mail", initial_prompt: "", description: "" },
];

// The stored record differs from the window's defaults in every key the tests look at.
export function storedSettings(overrides = {}) {
  return {
    ...createDefaultSettings(),
    mode: "email",
    language: "tr",
    hotkey: "Ctrl+Alt+K",
    model: "small",
    theme: "dark",
    ai_api_key: "sk-stored",
    ...overrides,
  };
}

// A first run by default: settings read, no model loaded, none downloaded.
export function makeHost(answers = {}) {
  return createFakeHost({
    get_settings: storedSettings(),
    get_modes: MODES,
    get_available_models: MODELS,
    get_transcript_history: [],
    is_transcription_ready: false,
    is_model_downloaded: false,
    load_model: null,
    download_model: "/models/ggml-small.bin",
    save_settings: null,
    ...answers,
  });
}

// A colour-scheme query that a test can switch, and counts its listeners.
export function fakeColourScheme(dark = false) {
  const listeners = new Set();
  const list = {
    get matches() {
      return dark;
    },
    addEventListener: (type, fn) => type === "change" && listeners.add(fn),
    removeEventListener: (type, fn) => type === "change" && listeners.delete(fn),
  };
  return {
    win: { document: dom.document, matchMedia: (q) => (q === "(prefers-color-scheme: dark)" ? list : null) },
    listeners,
    set(value) {
      dark = value;
      for (const fn of [...listeners]) fn({ matches: dark });
    },
    // As WebKit does between a desktop switch and the page's next frame: the query answers
    // the new value, its change event has not come yet.
    setQuietly(value) {
      dark = value;
    },
  };
}

// Renders the shell; its mount starts the start-up. Shortcut registration is stood in for
// (the registrar has its own tests) so that each test can say how it answers.
export function mountShell(host, { win = { document: dom.document }, hotkeyOk = true } = {}) {
  dom.document.documentElement.removeAttribute("data-theme");
  const ctx = createShellContext(host, { win });
  // keys: the saved shortcut at each registration.
  const hotkey = { registered: 0, unregistered: 0, ok: hotkeyOk, captures: [], keys: [] };
  ctx.registrar = {
    async registerHotkey() {
      hotkey.registered++;
      hotkey.keys.push(ctx.settings.value.hotkey);
      return hotkey.ok;
    },
    async unregisterHotkey() {
      hotkey.unregistered++;
    },
    async beginCapture() {
      hotkey.captures.push("begin");
    },
    // As the registrar answers: null when nothing was let go, else the registration's result.
    async endCapture() {
      hotkey.captures.push("end");
      return hotkey.captureEnds ?? null;
    },
  };
  render(jsx(Shell, { ctx }), dom.mount);
  return {
    ctx,
    host,
    hotkey,
    root: dom.mount,
    $: (sel) => dom.mount.querySelector(sel),
    $$: (sel) => [...dom.mount.querySelectorAll(sel)],
    text: (sel) => dom.mount.querySelector(sel)?.textContent ?? null,
    theme: () => dom.document.documentElement.getAttribute("data-theme"),
    unmount: () => render(null, dom.mount),
  };
}

// A boolean attribute as the element shows it (the small DOM keeps some only as attributes).
export function flag(element, name) {
  return typeof element[name] === "boolean" ? element[name] : element.hasAttribute(name);
}

export function click(element) {
  if (!element) throw new Error("nothing to click");
  element.dispatchEvent(new dom.window.Event("click", { bubbles: true }));
}

export function choose(radio) {
  radio.checked = true;
  radio.dispatchEvent(new dom.window.Event("change", { bubbles: true }));
}

// Runs fn with console.error recorded instead of printed.
export async function withConsoleErrors(fn) {
  const seen = [];
  const original = console.error;
  console.error = (...args) => seen.push(args);
  try {
    await fn(seen);
  } finally {
    console.error = original;
  }
  return seen;
}

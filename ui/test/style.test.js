// The style sheet, its files read in the order the page takes them: both palette layers, the
// unthemed tokens and faces, a rule for every component class, the state classes' order, the
// animations and reduced motion.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { parseCss, normalizeValue, normalizeSelector, readSheet } from "./css.js";
import { MOTIONS, motionAt } from "../src/motion.js";

// The entry sheet imports the shared files and each view's own, in cascade order.
const sheet = readSheet(new URL("../src/style.css", import.meta.url));
const { rules, keyframes } = parseCss(sheet.source);

const PAGE_DARK = ":root";
const PAGE_LIGHT = 'html[data-theme="light"]';
const SHELL_LIGHT = ".app-shell";
const SHELL_DARK = 'html[data-theme="dark"] .app-shell';

// Every declaration of the rules outside at-rules whose selector list holds `selector`,
// the later winning.
function declarationsOf(selector, { atRule = null } = {}) {
  const wanted = normalizeSelector(selector);
  const found = new Map();
  for (const rule of rules) {
    if (rule.atRule !== atRule || !rule.selectors.includes(wanted)) continue;
    for (const d of rule.declarations) found.set(d.property, d);
  }
  return found;
}

function valueOf(selector, property, options) {
  return declarationsOf(selector, options).get(property)?.value;
}

const HIGHLIGHT_LIGHT = "inset 0 1px 0 oklch(1 0 0 / .6)";
const HIGHLIGHT_DARK = "inset 0 1px 0 oklch(1 0 0 / .04)";

// token, page dark (default), page "light" (undefined: not redefined, the dark value
// holds), shell light (default), shell "dark"; null: the layer does not define it.
const palette = [
  ["--bg", "#040508", "#f4f5f9", "oklch(.99 .003 85)", "oklch(.205 .006 60)"],
  ["--paper", null, null, "var(--bg)", "var(--bg)"],
  ["--bg-elev", "#0a0d14", "#ffffff", "oklch(1 0 0)", "oklch(.248 .006 60)"],
  ["--surface", "rgba(10, 13, 24, .62)", "rgba(255, 255, 255, .78)",
    "color-mix(in oklab, white 72%, transparent)",
    "color-mix(in oklab, var(--bg-elev) 72%, transparent)"],
  ["--surface-elev", "rgba(18, 24, 40, .84)", "rgba(255, 255, 255, .94)", "oklch(1 0 0)", "oklch(.248 .006 60)"],
  ["--surface-soft", "rgba(255, 255, 255, .05)", "rgba(0, 0, 0, .035)", "oklch(.26 .012 280 / .045)", "oklch(1 0 0 / .045)"],
  ["--surface-quiet", "rgba(255, 255, 255, .025)", "rgba(0, 0, 0, .018)", "oklch(.26 .012 280 / .025)", "oklch(1 0 0 / .025)"],
  ["--line", "rgba(255, 255, 255, .08)", "rgba(0, 0, 0, .08)", "oklch(.5 .015 270 / .12)", "oklch(1 0 0 / .1)"],
  ["--line-strong", "rgba(255, 255, 255, .16)", "rgba(0, 0, 0, .14)", "oklch(.5 .015 270 / .2)", "oklch(1 0 0 / .16)"],
  ["--line-bright", "rgba(255, 255, 255, .24)", "rgba(0, 0, 0, .22)", "oklch(.5 .015 270 / .32)", "oklch(1 0 0 / .26)"],
  ["--ink", "#f4f6fb", "#0c1019", "oklch(.26 .012 280)", "oklch(.94 .004 80)"],
  ["--ink-muted", "#a4adc4", "#4f5670", "oklch(.5 .015 270)", "oklch(.74 .008 70)"],
  ["--ink-subtle", "#6f7891", "#7c8497", "oklch(.62 .012 270)", "oklch(.6 .008 70)"],
  ["--brand", "#8ba4ff", "#5b6ad9", "oklch(.5 .12 264)", "oklch(.7 .1 264)"],
  ["--brand-bright", "#c7d2ff", "#6478ff", "oklch(.55 .14 264)", "oklch(.78 .11 264)"],
  ["--brand-dim", "#5b6ad9", "#3a48a8", "oklch(.42 .1 264)", "oklch(.6 .09 264)"],
  ["--brand-tint", "rgba(139, 164, 255, .14)", "rgba(91, 106, 217, .1)", "oklch(.5 .12 264 / .1)", "oklch(.7 .1 264 / .16)"],
  ["--brand-tint-2", "rgba(139, 164, 255, .28)", "rgba(91, 106, 217, .22)", "oklch(.5 .12 264 / .18)", "oklch(.7 .1 264 / .28)"],
  ["--mint", "#63f7bd", "#2fa97b", "oklch(.6 .13 162)", "oklch(.72 .13 162)"],
  ["--recording", "#ef4444", "#d73b3b", "oklch(.58 .2 25)", "oklch(.68 .19 25)"],
  ["--cyan", "#78f2ff", undefined, null, null],
  ["--violet", "#9f7bff", undefined, null, null],
  ["--warning", "#ffc26b", undefined, null, null],
  ["--shadow-sm", "0 6px 18px rgba(0, 0, 0, .32)", undefined,
    `${HIGHLIGHT_LIGHT}, 0 18px 44px -26px oklch(.19 .008 280 / .28)`,
    `${HIGHLIGHT_DARK}, 0 18px 44px -26px oklch(0 0 0 / .55)`],
  ["--shadow", "0 24px 80px rgba(0, 0, 0, .5)", "0 16px 60px rgba(15, 20, 40, .1)",
    `${HIGHLIGHT_LIGHT}, 0 44px 96px -32px oklch(.19 .008 280 / .32)`,
    `${HIGHLIGHT_DARK}, 0 44px 96px -32px oklch(0 0 0 / .6)`],
  ["--inner-glow", "inset 0 1px 0 rgba(255, 255, 255, .08)", "inset 0 1px 0 rgba(255, 255, 255, .6)", null, null],
];

// A style file that the sheet leaves out never reaches the page.
test("the sheet takes in every style file beside the page's code, each once", () => {
  const onDisk = ["../src/", "../views/"].flatMap((folder) => {
    const dir = new URL(folder, import.meta.url);
    return readdirSync(dir).filter((name) => name.endsWith(".css")).map((name) => String(new URL(name, dir)));
  });
  assert.deepEqual([...sheet.files].sort(), onDisk.sort());
});

test("both palette layers hold every token with its value in each theme", () => {
  const layers = [PAGE_DARK, PAGE_LIGHT, SHELL_LIGHT, SHELL_DARK].map((s) => declarationsOf(s));
  const tokenNames = new Set(palette.map(([token]) => token));
  for (const [token, ...expected] of palette) {
    expected.forEach((value, layer) => {
      const got = layers[layer].get(token)?.value;
      const where = `${token} in ${[PAGE_DARK, PAGE_LIGHT, SHELL_LIGHT, SHELL_DARK][layer]}`;
      if (value === null || value === undefined) assert.equal(got, undefined, where);
      else assert.equal(got && normalizeValue(got), normalizeValue(value), where);
    });
  }
  // No colour token outside the table sneaks into a themed layer.
  for (const layer of layers.slice(1)) {
    for (const property of layer.keys()) {
      if (property.startsWith("--")) assert.ok(tokenNames.has(property), `unknown token ${property}`);
    }
  }
});

test("colour scheme per layer: page dark and light, shell inherits unless dark", () => {
  assert.equal(valueOf(PAGE_DARK, "color-scheme"), "dark");
  assert.equal(valueOf(PAGE_LIGHT, "color-scheme"), "light");
  assert.equal(valueOf(SHELL_LIGHT, "color-scheme"), undefined);
  assert.equal(valueOf(SHELL_DARK, "color-scheme"), "dark");
});

test("unthemed tokens and the type faces sit on the page layer only", () => {
  const unthemed = {
    "--radius-xs": "6px", "--radius-sm": "10px", "--radius-md": "14px", "--radius-lg": "18px",
    "--radius-xl": "22px", "--radius-full": "9999px", "--dur-fast": ".16s", "--dur-med": ".26s",
    "--ease-soft": "cubic-bezier(.4, 0, .2, 1)", "--ease-out": "cubic-bezier(.16, 1, .3, 1)",
    "--font-sans": '"Instrument Sans", ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif',
    "--font-display": '"Instrument Sans", ui-sans-serif, system-ui, sans-serif',
    "--font-serif": '"Instrument Serif", "Iowan Old Style", Georgia, serif',
    "--font-mono": '"JetBrains Mono", ui-monospace, "SF Mono", Menlo, monospace',
  };
  const page = declarationsOf(PAGE_DARK);
  for (const [token, value] of Object.entries(unthemed)) {
    assert.equal(normalizeValue(page.get(token)?.value ?? ""), normalizeValue(value), token);
    for (const layer of [PAGE_LIGHT, SHELL_LIGHT, SHELL_DARK]) {
      assert.equal(valueOf(layer, token), undefined, `${token} redefined in ${layer}`);
    }
  }
  assert.match(valueOf("body", "font-feature-settings"), /"ss01",\s*"cv11"/);
  assert.equal(valueOf(".overlay-pill", "font-family"), "var(--font-overlay)");
  assert.equal(normalizeValue(page.get("--font-overlay").value), "inter,system-ui,sans-serif");
});

// Every class the component rules name, each needing at least one rule of its own.
const componentClasses = `
  app-shell sidebar sidebar-brand logo-mark sidebar-nav sidebar-section-label nav-icon nav-home
  nav-journal nav-settings nav-icon-img sidebar-footer sidebar-footer-row sidebar-footer-key
  sidebar-footer-link content-shell content-topbar topbar-actions view-panel main view-kicker
  status-pill status-dot icon-btn btn-primary btn-small btn-secondary link-button select
  setting-select setting-input home-grid transcript-card transcript-area transcript placeholder
  transcript-meta history-panel history-header history-item copied-tag history-empty controls
  selectors record-btn record-icon center-content setup-card setup-kicker setup-title setup-desc
  setup-status model-list model-option model-name progress-bar-container progress-bar
  progress-fill progress-text settings-view settings-section settings-heading settings-desc
  hotkey-help settings-feedback feedback-link setting-row setting-row-stack setting-toggle
  setting-value setting-path settings-error diagnostics-grid settings-actions journal-view
  journal-toolbar journal-search journal-export-all journal-status journal-empty journal-day
  journal-day-header journal-day-label journal-day-meta journal-item journal-item-meta
  journal-item-text vocab-add vocab-mode-select vocab-error vocab-list vocab-item vocab-wrong
  vocab-arrow vocab-correct vocab-mode vocab-remove coming-soon-view coming-soon-card
  coming-soon-icon coming-soon-desc overlay-root overlay-pill rec-dot rec-ring rec-spinner
`.trim().split(/\s+/);

// Compound selectors with a state class, as the views combine them.
const stateSelectors = [
  ".sidebar-nav button.active", ".status-pill.error", ".status-pill.recording",
  ".status-pill.processing", ".status-pill.ready", ".record-btn.active .record-icon",
  ".record-btn.processing .record-icon", ".model-option.selected",
  ".history-item.expanded .history-text", ".vocab-mode.global", "html.overlay-mode",
];

function selectorNamesClass(selector, name) {
  return new RegExp(`\\.${name}(?![\\w-])`).test(selector);
}

test("every component class and state combination has a rule with declarations", () => {
  const withDeclarations = rules.filter((r) => r.declarations.length > 0 && r.atRule === null);
  const missing = componentClasses.filter(
    (name) => !withDeclarations.some((r) => r.selectors.some((s) => selectorNamesClass(s, name))),
  );
  assert.deepEqual(missing, []);
  const missingStates = stateSelectors.filter(
    (sel) => !withDeclarations.some((r) => r.selectors.includes(sel)),
  );
  assert.deepEqual(missingStates, []);
});

test("pill states win in the order error, recording, processing, ready", () => {
  const position = (selector) => rules.findIndex((r) => r.selectors.includes(selector));
  const order = ["error", "recording", "processing", "ready"].map((s) => position(`.status-pill.${s}`));
  assert.ok(order.every((p) => p >= 0), String(order));
  assert.deepEqual([...order].sort((a, b) => a - b), order);
  // Each later state sets every colour an earlier one sets, so it wins whole.
  for (const state of ["recording", "processing", "ready"]) {
    const own = declarationsOf(`.status-pill.${state}`);
    for (const property of ["background", "border-color", "color"]) {
      assert.ok(own.has(property), `${state} ${property}`);
    }
  }
  // Recording's mono face does not survive into the states after it.
  for (const state of ["processing", "ready"]) {
    assert.ok(declarationsOf(`.status-pill.${state}`).has("font-family"), state);
  }
});

// selector, property, value as the sheet must spell it (normalised).
const keyDeclarations = [
  [".app-shell", "grid-template-columns", "200px minmax(0, 1fr)"],
  [".app-shell", "min-width", "820px"],
  [".app-shell", "padding", "14px"],
  [".sidebar", "width", "200px"],
  [".sidebar", "border-radius", "28px"],
  [".content-shell", "border-radius", "30px"],
  [".content-shell", "overflow", "hidden"],
  ["body", "overflow", "hidden"],
  [".content-topbar h1", "font-size", "1.5rem"],
  [".content-topbar h1", "letter-spacing", "-.04em"],
  [".coming-soon-card h2", "font-family", "var(--font-serif)"],
  [".coming-soon-card h2", "font-style", "italic"],
  [".setup-title", "font-size", "1.32rem"],
  [".settings-heading", "font-size", ".95rem"],
  [".transcript", "line-height", "1.7"],
  [".record-btn", "width", "56px"],
  [".record-btn", "background", "radial-gradient(circle at 32% 24%, #505271, #191a24 70%)"],
  [".record-btn.active", "background", "radial-gradient(circle at 32% 24%, #b32228, #62090f 70%)"],
  [".status-pill.ready .status-dot", "animation", "none"],
  [".overlay-root .rec-ring", "opacity", "0"],
  [".overlay-root .rec-ring", "transform", "scale(.3793)"],
  [".overlay-pill", "background", "#0a0d14eb"],
  [".overlay-pill", "font-variant-numeric", "tabular-nums"],
  [".overlay-root", "width", "100vw"],
  [".overlay-root", "height", "100vh"],
  [".journal-day-header", "position", "sticky"],
  [".coming-soon-card", "max-width", "520px"],
  [".coming-soon-view", "min-height", "420px"],
];

test("layout metrics, type sizes and animated parts", () => {
  for (const [selector, property, value] of keyDeclarations) {
    const got = valueOf(selector, property);
    assert.equal(got && normalizeValue(got), normalizeValue(value), `${selector} { ${property} }`);
  }
});

test("the overlay page is transparent whatever else sets a background", () => {
  for (const selector of ["html.overlay-mode", "html.overlay-mode body", "html.overlay-mode #app"]) {
    const background = declarationsOf(selector).get("background");
    assert.equal(background?.value, "transparent", selector);
    assert.equal(background?.important, true, selector);
  }
  // The overlay's dot and spinner rules apply inside its root only.
  for (const r of rules) {
    for (const s of r.selectors) {
      if (/\.rec-(dot|spinner)\b/.test(s)) assert.match(s, /^\.overlay-root /, s);
    }
  }
});

// Each CSS animation that starts and ends with a dictation's state left memory behind in the
// web process; the endless motions are drawn by the page (MOTIONS, RING), none by the sheet.
test("motions: the window's three and the overlay's own two, drawn by the page and not by the style sheet", () => {
  const frames = (name) => Object.fromEntries(MOTIONS[name].frames.map(([at, values]) => [at, values]));
  assert.deepEqual(frames("status-blink"), { 0: { opacity: 1 }, 0.5: { opacity: 0.4 }, 1: { opacity: 1 } });
  assert.deepEqual(frames("pulse"), { 0: { opacity: 1, scale: 1 }, 0.5: { opacity: 0.5, scale: 0.94 }, 1: { opacity: 1, scale: 1 } });
  assert.deepEqual(frames("spin"), { 0: { rotate: 0 }, 1: { rotate: 360 } });
  assert.deepEqual(frames("overlay-spin"), { 0: { rotate: 0 }, 1: { rotate: 360 } });
  assert.notEqual(MOTIONS["overlay-spin"], MOTIONS.spin);
  // The ring (moved on by the page, ringAt): a disc 9px wider than the dot on each side,
  // scaled from the dot's size, in #ef444499.
  assert.equal(valueOf(".overlay-root .rec-ring", "inset"), "-9px");
  assert.equal(valueOf(".overlay-root .rec-ring", "background"), "#ef444499");
  assert.deepEqual([...keyframes.keys()], []);
  for (const r of rules) {
    const animation = r.declarations.find((d) => d.property === "animation" || d.property === "animation-name")?.value;
    assert.ok(!animation || animation === "none", `${r.selectors.join(", ")} { animation: ${animation} }`);
  }
});

// A backdrop filter is recomputed on every repaint inside or under it: with pages painted on
// the CPU each step of the status dot cost a fifth of a core. The key frames move only what
// the compositor moves without a repaint.
test("no backdrop filter behind animated parts; motions move opacity and transform only", () => {
  for (const selector of [".sidebar", ".content-shell", ".overlay-pill"]) {
    for (const property of ["backdrop-filter", "-webkit-backdrop-filter"]) {
      assert.equal(valueOf(selector, property), undefined, `${selector} { ${property} }`);
    }
  }
  for (const name of Object.keys(MOTIONS)) {
    for (const ms of [0, 250, 500, 750]) {
      for (const property of Object.keys(motionAt(name, 1000, ms))) assert.ok(["opacity", "transform"].includes(property), `${name}: ${property}`);
    }
  }
});

test("reduced motion: near-zero durations, one run, no smooth scrolling, for everything", () => {
  const atRule = "@media (prefers-reduced-motion: reduce)";
  const everything = declarationsOf("*", { atRule });
  for (const pseudo of ["*::before", "*::after"]) {
    assert.deepEqual([...declarationsOf(pseudo, { atRule }).keys()], [...everything.keys()], pseudo);
  }
  const expected = {
    "animation-duration": ".001ms", "animation-iteration-count": "1",
    "transition-duration": ".001ms", "scroll-behavior": "auto",
  };
  for (const [property, value] of Object.entries(expected)) {
    const got = everything.get(property);
    assert.equal(got && normalizeValue(got.value), value, property);
    assert.equal(got.important, true, property);
  }
});

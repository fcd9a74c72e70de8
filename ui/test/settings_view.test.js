// The settings view drawn in a small DOM: what it shows from its properties and what it
// reports for key presses, field input, picks and clicks.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { h, render } from "preact";
import { installDom } from "./dom.js";
import { uiTexts, languageOptions, uiLanguages, feedbackAddress } from "../texts/index.js";
import { SettingsView } from "../views/SettingsView.jsx";
import { createDefaultSettings } from "../src/app_context.js";

let dom;
beforeEach(() => {
  dom = installDom();
});

const modes = [
  { id: "dictate", label: "Dictate" },
  { id: "code", label: "Code" },
];

const diagnostics = {
  app_version: "1.5.0",
  os: "linux",
  active_model: "base",
  active_model_downloaded: true,
  hotkey: "Ctrl+Shift+Space",
  language: "auto",
  mode: "dictate",
  app_data_dir: "/home/u/.local/share/murvik",
  models_dir: "/home/u/.local/share/murvik/models",
  privacy_summary: "Transcription runs locally.",
};

// Draws the view; every event it emits is recorded as [name, value].
function draw(overrides = {}) {
  const events = [];
  const record = new Proxy(
    {},
    { get: (_, name) => (value) => events.push(value === undefined ? [name] : [name, value]) },
  );
  const names = [
    "updateHotkey", "updateRecordingMode", "updateAutoPaste", "updateLanguage", "updateMode",
    "updateUiLanguage", "updateTheme", "updateGpuEnabled", "updateGpuDevice",
    "updateAiPolishEnabled", "updateAiProvider", "updateAiModel", "updateAiApiKey",
    "updateStartMinimized", "updateAutostart", "testAi", "refreshDiagnostics",
    "copyDiagnostics", "changeModel", "editVocabulary", "saveAndClose", "captureStart", "captureEnd",
  ];
  const handlers = Object.fromEntries(names.map((n) => [n, record[n]]));
  const props = {
    settings: createDefaultSettings(),
    modes,
    languageOptions,
    uiLanguages,
    copy: uiTexts.en.settings,
    hotkeyError: null,
    diagnostics: null,
    gpuDevices: [],
    aiTestStatus: "",
    ...handlers,
    ...overrides,
  };
  // A new field each time: a held key from an earlier draw must not carry over.
  render(null, dom.mount);
  render(h(SettingsView, props), dom.mount);
  return { events, root: dom.mount.querySelector("main"), $: (s) => dom.mount.querySelector(s) };
}

function fire(element, type, fields = {}) {
  const event = new dom.window.Event(type, { bubbles: true, cancelable: true });
  Object.assign(event, fields);
  element.dispatchEvent(event);
  return event;
}

// The small DOM's selects have a read-only value; a pick sets it on the element.
function choose(element, value) {
  Object.defineProperty(element, "value", { value, configurable: true });
  return fire(element, "change");
}

function key(element, fields) {
  return fire(element, "keydown", { ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...fields });
}

const text = (el) => el?.textContent.replace(/\s+/g, " ").trim();

test("shortcut capture: each press gives its shortcut text or nothing, and never reaches the field", () => {
  const cases = [
    [{ key: "a", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+A"],
    [{ key: "F8", metaKey: true }, "Command+F8"],
    [{ key: "F8", altKey: true }, "Alt+F8"],
    [{ key: " " }, "Space"],
    [{ key: " ", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+Space"],
    [{ key: "Backspace" }, "Backspace"],
    [{ key: "Tab" }, "Tab"],
    [{ key: "ArrowUp", ctrlKey: true, altKey: true }, "Ctrl+Alt+ArrowUp"],
    // Every modifier held: their fixed order, whatever the key.
    [{ key: "k", ctrlKey: true, metaKey: true, altKey: true, shiftKey: true }, "Ctrl+Command+Alt+Shift+K"],
    [{ key: "Escape" }, null],
    [{ key: "Escape", ctrlKey: true }, null],
    [{ key: "Unidentified", ctrlKey: true, altKey: true }, null],
    [{ key: "Control", ctrlKey: true }, null],
    [{ key: "Shift", shiftKey: true, ctrlKey: true }, null],
    [{ key: "Alt", altKey: true }, null],
    [{ key: "Meta", metaKey: true }, null],
    // As X keys reach the page: Super, Hyper and AltGr by those names, the lock keys.
    [{ key: "Super" }, null],
    [{ key: "Super", ctrlKey: true }, null],
    [{ key: "Hyper" }, null],
    [{ key: "AltGraph" }, null],
    [{ key: "CapsLock" }, null],
    [{ key: "NumLock", ctrlKey: true }, null],
    [{ key: "Dead", ctrlKey: true }, null],
    // The Menu key is a key: alone it is refused by the validation, like Space.
    [{ key: "ContextMenu" }, "ContextMenu"],
    [{ key: "ContextMenu", ctrlKey: true }, "Ctrl+ContextMenu"],
    // Characters as typed, Shift's level included, upper-cased only where that keeps the key:
    // Turkish i and ı are two keys, and so are their capitals İ and I.
    [{ key: "i", ctrlKey: true }, "Ctrl+I"],
    [{ key: "ı", ctrlKey: true }, "Ctrl+ı"],
    [{ key: "İ", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+İ"],
    [{ key: "I", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+I"],
    [{ key: "ğ", altKey: true }, "Alt+Ğ"],
    [{ key: "ä", ctrlKey: true }, "Ctrl+Ä"],
    [{ key: "ß", ctrlKey: true }, "Ctrl+ß"],
    [{ key: "!", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+!"],
    [{ key: "€", ctrlKey: true }, "Ctrl+€"],
    // Keypad keys by their own names, whatever Num Lock makes them type.
    [{ key: "1", code: "Numpad1", location: 3, ctrlKey: true }, "Ctrl+Numpad1"],
    [{ key: "End", code: "Numpad1", location: 3, ctrlKey: true }, "Ctrl+Numpad1"],
    [{ key: "+", code: "NumpadAdd", location: 3, altKey: true }, "Alt+NumpadAdd"],
    [{ key: "1", code: "Digit1", location: 0, ctrlKey: true }, "Ctrl+1"],
  ];
  for (const [press, expected] of cases) {
    const { events, $ } = draw();
    const event = key($("#setting-hotkey"), press);
    assert.equal(event.defaultPrevented, true, JSON.stringify(press));
    assert.deepEqual(events, expected === null ? [] : [["updateHotkey", expected]], JSON.stringify(press));
  }
});

test("shortcut capture: a held Super key is Command, from its press to its release or the field's blur", () => {
  const { events, $ } = draw();
  const field = $("#setting-hotkey");
  fire(field, "focus");
  // The web view flags neither metaKey nor any other modifier for Super.
  key(field, { key: "Super" });
  key(field, { key: "F9" });
  key(field, { key: "a", ctrlKey: true });
  fire(field, "keyup", { key: "Super" });
  key(field, { key: "F9" });
  key(field, { key: "Hyper" });
  key(field, { key: "F10" });
  fire(field, "blur");
  key(field, { key: "F11" });
  assert.deepEqual(events, [
    ["captureStart"],
    ["updateHotkey", "Command+F9"],
    ["updateHotkey", "Ctrl+Command+A"],
    ["updateHotkey", "F9"],
    ["updateHotkey", "Command+F10"],
    ["captureEnd"],
    ["updateHotkey", "F11"],
  ]);
});

test("shortcut field: pasted or emptied text is sent unchanged; the error line and the save follow hotkeyError", () => {
  const { events, $ } = draw();
  const field = $("#setting-hotkey");
  assert.equal(field.value, "Ctrl+Shift+Space");
  assert.equal(field.getAttribute("placeholder"), "Ctrl+Shift+Space");
  assert.equal(field.getAttribute("autocomplete"), "off");
  for (const typed of ["", " alt + f8 ", "Ctrl+Ctrl+A"]) {
    field.value = typed;
    fire(field, "input");
  }
  assert.deepEqual(events, [["updateHotkey", ""], ["updateHotkey", " alt + f8 "], ["updateHotkey", "Ctrl+Ctrl+A"]]);
  assert.equal($(".settings-error"), null);
  assert.equal($(".save-close").disabled, false);

  const message = "Set a shortcut, for example Ctrl+Shift+Space or F8.";
  const bad = draw({ settings: { ...createDefaultSettings(), hotkey: "" }, hotkeyError: message });
  assert.equal(text(bad.$(".settings-error")), message);
  assert.equal(bad.$(".settings-error").previousElementSibling.className, "settings-desc hotkey-help");
  assert.equal(bad.$(".save-close").disabled, true);
});

test("every section and row in document order, with the English texts", () => {
  const { root } = draw({ diagnostics, gpuDevices: [{ id: 0, name: "X", vram_mb: 4096 }] });
  assert.equal(root.className, "main settings-view");
  const sections = [...root.querySelectorAll("section")];
  assert.deepEqual(sections.map((s) => s.className), [
    ...Array(7).fill("settings-section"),
    "settings-section settings-feedback",
  ]);
  assert.deepEqual(sections.map((s) => text(s.querySelector(".settings-heading"))), [
    "General", "Performance", "AI polish", "Startup & tray", "Model", "Vocabulary", "Diagnostics", "Feedback",
  ]);
  const labels = (s) => [...s.querySelectorAll(".setting-row > label")].map(text);
  assert.deepEqual(labels(sections[0]), [
    "Hotkey", "Recording mode", "Auto-paste after transcription", "Default speech language",
    "Default mode", "Interface language", "Theme",
  ]);
  assert.deepEqual(labels(sections[1]), ["GPU acceleration (Vulkan)", "GPU device"]);
  assert.deepEqual(labels(sections[3]), ["Start minimized to tray", "Launch on system startup"]);
  assert.deepEqual(labels(sections[4]), ["Active model", "Model location"]);
  assert.equal(root.lastElementChild.className, "btn-primary save-close");
  assert.equal(text(root.lastElementChild), "Save and close");

  const options = (id) => [...root.querySelector(id).querySelectorAll("option")].map((o) => [o.value, text(o)]);
  assert.deepEqual(options("#setting-recording-mode"), [
    ["toggle", "Toggle (tap to start, tap to stop)"],
    ["hold", "Hold (record while key is held)"],
  ]);
  assert.deepEqual(options("#setting-language"), [
    ["auto", "Auto-detect"], ["en", "English"], ["tr", "Turkish"], ["de", "German"], ["fr", "French"], ["ar", "Arabic"],
  ]);
  assert.deepEqual(options("#setting-mode"), [["dictate", "Dictate"], ["code", "Code"]]);
  assert.deepEqual(options("#setting-ui-language"), [["en", "English"], ["tr", "Türkçe"]]);
  assert.deepEqual(options("#setting-theme"), [["system", "System"], ["light", "Light"], ["dark", "Dark"]]);
  assert.deepEqual(options("#setting-gpu-device"), [["0", "X (4096 MB)"]]);
  assert.equal(root.querySelector(".setting-row-stack > label").textContent, "Hotkey");
  assert.equal(text(sections[4].querySelector(".active-model")), "base");
  assert.equal(text(sections[4].querySelector(".setting-path")), diagnostics.models_dir);
  assert.equal(text(sections[2].querySelector(".settings-desc")), uiTexts.en.settings.aiHelp);
  assert.equal(text(sections[3].querySelector(".settings-desc")), uiTexts.en.settings.startupHelp);

  const grid = [...root.querySelectorAll(".diagnostics-grid > *")].map(text);
  assert.deepEqual(grid, ["Version", "1.5.0", "OS", "linux", "Model", "base installed", "Hotkey", "Ctrl+Shift+Space"]);
  const link = root.querySelector("a.feedback-link");
  assert.equal(link.className, "btn-secondary feedback-link");
  assert.equal(link.getAttribute("href"), `mailto:${feedbackAddress}?subject=Murvik%20feedback`);
  assert.equal(text(link), uiTexts.en.settings.feedbackAction);
  assert.ok(text(link).includes(feedbackAddress));
});

test("the GPU rows follow gpu_enabled and the device list; the option text is name (MB)", () => {
  const devices = [
    { id: 0, name: "X", vram_mb: 4096 },
    { id: 1, name: "llvmpipe (LLVM 15.0.6, 256 bits)", vram_mb: 2048 },
  ];
  const cases = [
    { gpu_enabled: true, devices, list: ["X (4096 MB)", "llvmpipe (LLVM 15.0.6, 256 bits) (2048 MB)"], none: false },
    { gpu_enabled: true, devices: [], list: null, none: true },
    { gpu_enabled: false, devices, list: null, none: false },
    { gpu_enabled: false, devices: [], list: null, none: false },
  ];
  for (const c of cases) {
    const { $, root } = draw({ settings: { ...createDefaultSettings(), gpu_enabled: c.gpu_enabled, gpu_device: 1 }, gpuDevices: c.devices });
    const select = $("#setting-gpu-device");
    const label = JSON.stringify(c);
    assert.deepEqual(select ? [...select.querySelectorAll("option")].map(text) : null, c.list, label);
    const none = [...root.querySelectorAll(".settings-desc")].some((p) => text(p) === "No GPU detected — using CPU");
    assert.equal(none, c.none, label);
  }
  const { events, $ } = draw({ gpuDevices: devices });
  choose($("#setting-gpu-device"), "1");
  assert.deepEqual(events, [["updateGpuDevice", 1]]);
});

test("AI rows only while polish is on; the key is masked; the test line shows only when set", () => {
  const off = draw({ aiTestStatus: "OK · OK" });
  assert.equal(off.$("#setting-ai-provider"), null);
  assert.equal(off.$(".ai-test"), null);
  assert.equal(off.$(".ai-test-status"), null);

  const settings = { ...createDefaultSettings(), ai_polish_enabled: true, ai_provider: "openai", ai_model: "gpt-4o-mini", ai_api_key: "sk-1" };
  const on = draw({ settings });
  assert.deepEqual([...on.$("#setting-ai-provider").querySelectorAll("option")].map((o) => [o.value, text(o)]), [
    ["groq", "Groq"], ["openai", "OpenAI"], ["anthropic", "Anthropic"],
  ]);
  assert.equal(on.$("#setting-ai-model").value, "gpt-4o-mini");
  assert.equal(on.$("#setting-ai-model").getAttribute("placeholder"), null);
  const keyField = on.$("#setting-ai-api-key");
  assert.equal(keyField.getAttribute("type"), "password");
  assert.equal(keyField.getAttribute("placeholder"), "Paste your API key");
  assert.equal(keyField.getAttribute("autocomplete"), "off");
  assert.equal(keyField.closest(".setting-row").className, "setting-row setting-row-stack");
  assert.equal(on.$(".ai-test-status"), null);
  assert.equal(text(on.$(".settings-actions .ai-test")), "Test");

  for (const line of ["...", "OK · OK", "AI provider error (401 Unauthorized): {}"]) {
    const shown = draw({ settings, aiTestStatus: line });
    const status = shown.$(".settings-actions .setting-value");
    assert.equal(status.textContent, line);
  }
});

test("picks, toggles, fields and buttons emit their events with the right values", () => {
  const settings = { ...createDefaultSettings(), ai_polish_enabled: true };
  const { events, $ } = draw({ settings, diagnostics });
  const pick = (id, value) => choose($(id), value);
  const toggle = (id) => {
    const el = $(id);
    const was = el.checked === true || el.hasAttribute("checked");
    Object.defineProperty(el, "checked", { value: !was, configurable: true });
    fire(el, "change");
  };
  const type = (id, value) => {
    const el = $(id);
    el.value = value;
    fire(el, "input");
  };
  pick("#setting-recording-mode", "hold");
  pick("#setting-recording-mode", "toggle");
  toggle("#setting-auto-paste");
  pick("#setting-language", "tr");
  pick("#setting-mode", "code");
  pick("#setting-ui-language", "tr");
  pick("#setting-ui-language", "de"); // not an interface language: not sent
  pick("#setting-theme", "dark");
  toggle("#setting-gpu-enabled");
  pick("#setting-ai-provider", "anthropic");
  type("#setting-ai-model", " claude ");
  type("#setting-ai-api-key", "sk-secret");
  toggle("#setting-ai-enabled");
  toggle("#setting-start-minimized");
  toggle("#setting-autostart");
  for (const button of [".ai-test", ".refresh-diagnostics", ".copy-diagnostics", ".change-model", ".edit-vocabulary", ".save-close"]) {
    fire($(button), "click");
  }
  assert.deepEqual(events, [
    ["updateRecordingMode", "hold"],
    ["updateRecordingMode", "toggle"],
    ["updateAutoPaste", false],
    ["updateLanguage", "tr"],
    ["updateMode", "code"],
    ["updateUiLanguage", "tr"],
    ["updateTheme", "dark"],
    ["updateGpuEnabled", false],
    ["updateAiProvider", "anthropic"],
    ["updateAiModel", " claude "],
    ["updateAiApiKey", "sk-secret"],
    ["updateAiPolishEnabled", false],
    ["updateStartMinimized", true],
    ["updateAutostart", true],
    ["testAi"],
    ["refreshDiagnostics"],
    ["copyDiagnostics"],
    ["changeModel"],
    ["editVocabulary"],
    ["saveAndClose"],
  ]);
});

test("without diagnostics: no grid and no model location, but Refresh and Copy; a missing model says so", () => {
  const none = draw();
  assert.equal(none.$(".diagnostics-grid"), null);
  assert.equal(none.$(".setting-path"), null);
  assert.deepEqual([...none.$(".diagnostics-grid, .copy-diagnostics").parentElement.children].map(text), ["Refresh", "Copy diagnostics"]);
  const emptyDir = draw({ diagnostics: { ...diagnostics, models_dir: "", active_model_downloaded: false } });
  assert.equal(emptyDir.$(".setting-path"), null);
  assert.equal(text(emptyDir.$(".diagnostics-grid").children[5]), "base missing");
});

test("the Turkish copy changes every text of the view but the provider names", () => {
  const settings = { ...createDefaultSettings(), ai_polish_enabled: true, ui_language: "tr" };
  const en = text(draw({ settings, copy: uiTexts.en.settings, diagnostics }).root);
  const tr = draw({ settings, copy: uiTexts.tr.settings, diagnostics });
  assert.equal(text(tr.$(".save-close")), "Kaydet ve kapat");
  assert.ok(text(tr.$(".diagnostics-grid")).includes("base kurulu"));
  assert.notEqual(text(tr.root), en);
  assert.deepEqual([...tr.$("#setting-ai-provider").querySelectorAll("option")].map(text), ["Groq", "OpenAI", "Anthropic"]);
});

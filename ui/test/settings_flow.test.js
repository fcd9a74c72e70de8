// The settings view's handlers against the fake host: opening and its loads, the AI test
// line, copying the diagnostics, the ways out and the steps of "Save and close".
import { test, beforeEach, afterEach, mock } from "node:test";
import { enableTimers } from "./timers.js";
import assert from "node:assert/strict";
import { h, render } from "preact";
import { installDom } from "./dom.js";
import { createFakeHost, fail, flush } from "./fake_host.js";
import { createDefaultSettings } from "../src/app_context.js";
import { createShellContext } from "../src/app.jsx";
import { SettingsPanel } from "../views/SettingsView.jsx";

let dom;
let consoleLines;
beforeEach(() => {
  dom = installDom();
  consoleLines = [];
  for (const level of ["error", "warn"]) {
    mock.method(console, level, (...args) => consoleLines.push(args.map(String).join(" ")));
  }
});
afterEach(() => mock.restoreAll());

const diagnostics = {
  app_version: "1.5.0",
  os: "linux",
  active_model: "base",
  active_model_downloaded: false,
  hotkey: "Ctrl+Shift+Space",
  language: "auto",
  mode: "dictate",
  app_data_dir: "/data/murvik",
  models_dir: "/data/murvik/models",
  privacy_summary: "Transcription runs locally. The network is used only for model downloads and updates.",
};

// The whole window context as the frame builds it, on the fake host and the small DOM.
function setUp(answers = {}) {
  const host = createFakeHost({
    list_gpu_devices: [{ id: 0, name: "X", vram_mb: 4096 }],
    get_diagnostics: diagnostics,
    get_vocabulary: [],
    save_settings: null,
    copy_to_clipboard: null,
    ...answers,
  });
  const ctx = createShellContext(host, { win: dom.window });
  const themes = [];
  const applyTheme = ctx.applyTheme;
  ctx.applyTheme = (theme) => {
    themes.push(theme);
    applyTheme(theme);
  };
  ctx.view.value = "main";
  ctx.status.value = "Ready";
  return { host, ctx, flow: ctx.settingsFlow, themes };
}

test("opening: a fresh copy of the saved settings, an empty test line, the view at once, then the loads", async () => {
  const { host, ctx, flow } = setUp();
  ctx.settings.value = { ...createDefaultSettings(), hotkey: "Alt+F8" };
  ctx.pendingSettings.value = { ...createDefaultSettings(), hotkey: "Ctrl+K", theme: "dark" };
  ctx.aiTestStatus.value = "OK · OK";
  let vocabularyLoads = 0;
  const loadVocabulary = ctx.vocabulary.loadVocabulary;
  ctx.vocabulary.loadVocabulary = () => {
    vocabularyLoads++;
    return loadVocabulary();
  };
  const gpu = host.hold("list_gpu_devices");
  const diag = host.hold("get_diagnostics");

  const done = flow.openSettings();
  assert.equal(ctx.view.value, "settings");
  assert.equal(ctx.aiTestStatus.value, "");
  assert.deepEqual(ctx.pendingSettings.value, ctx.settings.value);
  assert.notEqual(ctx.pendingSettings.value, ctx.settings.value);
  // All three loads are under way before any answers.
  await Promise.all([gpu.wasCalled, diag.wasCalled]);
  assert.equal(vocabularyLoads, 1);
  assert.deepEqual(ctx.gpuDevices.value, []);
  assert.equal(ctx.diagnostics.value, null);

  diag.resolve(diagnostics);
  gpu.resolve([{ id: 0, name: "X", vram_mb: 4096 }]);
  await done;
  assert.deepEqual(ctx.gpuDevices.value, [{ id: 0, name: "X", vram_mb: 4096 }]);
  assert.deepEqual(ctx.diagnostics.value, diagnostics);

  // Edits of the copy stay out of the saved settings.
  ctx.setPendingSetting("hotkey", "F9");
  assert.equal(ctx.settings.value.hotkey, "Alt+F8");
});

test("failed loads: no devices, no diagnostics, a console line each; the view still opens", async () => {
  const { ctx, flow } = setUp({ list_gpu_devices: fail("vk broke"), get_diagnostics: fail("No data folder") });
  ctx.gpuDevices.value = [{ id: 3, name: "old", vram_mb: 1 }];
  ctx.diagnostics.value = diagnostics;
  await flow.openSettings();
  assert.equal(ctx.view.value, "settings");
  assert.deepEqual(ctx.gpuDevices.value, []);
  assert.equal(ctx.diagnostics.value, null);
  assert.ok(consoleLines.includes("Failed to load GPU devices: vk broke"), consoleLines.join("\n"));
  assert.ok(consoleLines.includes("Failed to load diagnostics: No data folder"), consoleLines.join("\n"));
});

test("AI test: '...' while waiting, the pending values sent, then the answer line or the error", async () => {
  const hundred = "abcdefghij".repeat(10);
  const cases = [
    ["OK", "OK · OK"],
    [hundred, `OK · ${hundred.slice(0, 40)}`],
    ["", "OK · "],
    [fail("AI provider error (401 Unauthorized): {\"error\":\"bad key\"}"), "AI provider error (401 Unauthorized): {\"error\":\"bad key\"}"],
    [fail("No API key set for AI polish"), "No API key set for AI polish"],
  ];
  for (const [answer, line] of cases) {
    const { host, ctx, flow } = setUp();
    ctx.settings.value = { ...createDefaultSettings(), ai_provider: "groq", ai_model: "saved-model", ai_api_key: "saved" };
    flow.openSettings();
    ctx.setPendingSetting("ai_provider", "anthropic");
    ctx.setPendingSetting("ai_model", " claude-x ");
    ctx.setPendingSetting("ai_api_key", " sk-pending ");
    const gate = host.hold("test_ai_polish");
    const run = flow.testAi();
    assert.equal(ctx.aiTestStatus.value, "...");
    await gate.wasCalled;
    assert.deepEqual(gate.args, { provider: "anthropic", apiKey: " sk-pending ", model: " claude-x " });
    if (answer && typeof answer === "object") gate.reject(answer.__fail);
    else gate.resolve(answer);
    await run;
    assert.equal(ctx.aiTestStatus.value, line);
    // Changing the provider leaves the line and the model text alone.
    ctx.setPendingSetting("ai_provider", "openai");
    assert.equal(ctx.aiTestStatus.value, line);
    assert.equal(ctx.pendingSettings.value.ai_model, " claude-x ");
    assert.equal(host.callsTo("save_settings").length, 0);
  }
});

test("AI test: an earlier answer that arrives late does not overwrite the latest test or a new opening", async () => {
  const { host, ctx, flow } = setUp();
  flow.openSettings();
  const first = host.hold("test_ai_polish");
  const second = host.hold("test_ai_polish");
  const a = flow.testAi();
  const b = flow.testAi();
  second.resolve("second");
  await b;
  first.resolve("first");
  await a;
  assert.equal(ctx.aiTestStatus.value, "OK · second");

  const third = host.hold("test_ai_polish");
  const c = flow.testAi();
  await flow.openSettings();
  third.resolve("late");
  await c;
  assert.equal(ctx.aiTestStatus.value, "");
});

test("copy diagnostics: the whole record as indented JSON in arrival order, then 'Diagnostics copied'", async () => {
  const { host, ctx, flow } = setUp();
  await flow.openSettings();
  ctx.status.value = "Ready";
  await flow.copyDiagnostics();
  const [{ text }] = host.callsTo("copy_to_clipboard");
  assert.equal(
    text,
    `{
  "app_version": "1.5.0",
  "os": "linux",
  "active_model": "base",
  "active_model_downloaded": false,
  "hotkey": "Ctrl+Shift+Space",
  "language": "auto",
  "mode": "dictate",
  "app_data_dir": "/data/murvik",
  "models_dir": "/data/murvik/models",
  "privacy_summary": "Transcription runs locally. The network is used only for model downloads and updates."
}`,
  );
  // Another arrival order is kept as it came.
  const reordered = { mode: "code", os: "linux", app_version: "1.5.0" };
  host.answer("get_diagnostics", reordered);
  await flow.refreshDiagnostics();
  await flow.copyDiagnostics();
  assert.deepEqual(Object.keys(JSON.parse(host.callsTo("copy_to_clipboard")[1].text)), ["mode", "os", "app_version"]);
  assert.equal(ctx.status.value, "Diagnostics copied");
});

test("copy diagnostics without a record: one load first; a failed load or a failed copy changes nothing", async () => {
  // Not loaded at opening, loaded on the copy.
  {
    const { host, ctx, flow } = setUp({ get_diagnostics: fail("busy") });
    await flow.openSettings();
    host.answer("get_diagnostics", diagnostics);
    await flow.copyDiagnostics();
    assert.equal(host.callsTo("get_diagnostics").length, 2);
    assert.equal(host.callsTo("copy_to_clipboard").length, 1);
    assert.equal(ctx.status.value, "Diagnostics copied");
  }
  // Still none: no copy, no message.
  {
    const { host, ctx, flow } = setUp({ get_diagnostics: fail("busy") });
    await flow.openSettings();
    await flow.copyDiagnostics();
    assert.equal(host.callsTo("get_diagnostics").length, 2);
    assert.equal(host.callsTo("copy_to_clipboard").length, 0);
    assert.equal(ctx.status.value, "Ready");
  }
  // The clipboard refuses: the status stays, the console has it.
  {
    const { ctx, flow } = setUp({ copy_to_clipboard: fail("no clipboard") });
    await flow.openSettings();
    await flow.copyDiagnostics();
    assert.equal(ctx.status.value, "Ready");
    assert.ok(consoleLines.some((l) => l.includes("no clipboard")));
  }
  // The text is in the saved interface language, not the pending one.
  {
    const { ctx, flow } = setUp();
    ctx.settings.value = { ...createDefaultSettings(), ui_language: "tr" };
    await flow.openSettings();
    ctx.setPendingSetting("ui_language", "en");
    await flow.copyDiagnostics();
    assert.equal(ctx.status.value, "Diagnostics kopyalandı");
  }
});

test("save and close: an invalid shortcut becomes the status and nothing is saved", async () => {
  for (const hotkey of ["", "Space", "Ctrl+Shift"]) {
    const { host, ctx, flow } = setUp();
    await flow.openSettings();
    ctx.setPendingSetting("hotkey", hotkey);
    ctx.setPendingSetting("theme", "dark");
    await flow.saveAndClose();
    assert.notEqual(ctx.status.value, "Ready", hotkey);
    assert.ok(/shortcut|key|modifier/.test(ctx.status.value), ctx.status.value);
    assert.equal(ctx.view.value, "settings");
    assert.equal(ctx.settings.value.hotkey, "Ctrl+Shift+Space");
    assert.equal(ctx.settings.value.theme, "system");
    assert.equal(host.callsTo("save_settings").length, 0);
    assert.equal(host.callsTo("register").length, 0);
  }
});

test("save and close: saved, theme applied, shortcut registered, 'Ready' in the new language, home", async () => {
  const { host, ctx, flow, themes } = setUp();
  ctx.settings.value = { ...createDefaultSettings() };
  await flow.openSettings();
  ctx.setPendingSetting("hotkey", "Alt+F8");
  ctx.setPendingSetting("theme", "dark");
  ctx.setPendingSetting("ui_language", "tr");
  ctx.setPendingSetting("ai_api_key", "sk-1");
  const pending = ctx.pendingSettings.value;
  await flow.saveAndClose();
  assert.deepEqual(host.callsTo("save_settings"), [{ newSettings: pending }]);
  assert.deepEqual(ctx.settings.value, pending);
  assert.deepEqual(themes, ["dark"]);
  assert.equal(dom.document.documentElement.getAttribute("data-theme"), "dark");
  assert.deepEqual(host.registeredShortcuts(), ["Alt+F8"]);
  assert.equal(ctx.status.value, "Hazır");
  assert.equal(ctx.view.value, "main");
  // The theme comes after the save, the registration after the theme.
  const order = host.calls.map((c) => c.cmd).filter((c) => c === "save_settings" || c === "register");
  assert.deepEqual(order, ["save_settings", "register"]);
});

test("save and close: a failed save keeps the view open with the error; the window already uses the values", async () => {
  const { host, ctx, flow, themes } = setUp({ save_settings: fail("Write error: Permission denied (13)") });
  await flow.openSettings();
  ctx.setPendingSetting("mode", "code");
  ctx.setPendingSetting("theme", "dark");
  const pending = ctx.pendingSettings.value;
  await flow.saveAndClose();
  assert.equal(ctx.status.value, "Failed to save settings: Write error: Permission denied (13)");
  assert.ok(consoleLines.includes("Failed to save settings: Write error: Permission denied (13)"));
  assert.equal(ctx.view.value, "settings");
  assert.equal(ctx.pendingSettings.value, pending);
  assert.equal(ctx.settings.value.mode, "code");
  assert.deepEqual(themes, []);
  assert.equal(host.callsTo("register").length, 0);
});

test("save and close: a shortcut that cannot be registered shows 'Hotkey registration failed' and goes home", async (t) => {
  enableTimers(t.mock.timers, ["setTimeout"]);
  const { host, ctx, flow } = setUp({ register: fail("already grabbed") });
  await flow.openSettings();
  ctx.setPendingSetting("hotkey", "Ctrl+Alt+P");
  const saving = flow.saveAndClose();
  // The registrar's one retry waits 250 ms after its clean-up.
  for (let i = 0; i < 5 && host.callsTo("register").length < 2; i++) {
    await flush();
    t.mock.timers.tick(250);
  }
  await saving;
  assert.equal(host.callsTo("register").length, 2);
  assert.equal(host.callsTo("save_settings").length, 1);
  assert.equal(ctx.status.value, "Hotkey registration failed");
  assert.equal(ctx.view.value, "main");
});

test("change model and edit vocabulary leave the pending settings unsaved", async () => {
  const { host, ctx, flow } = setUp();
  ctx.modelReady.value = true;
  await flow.openSettings();
  ctx.setPendingSetting("hotkey", "F9");
  flow.changeModel();
  assert.equal(ctx.view.value, "setup");
  assert.equal(ctx.modelReady.value, true);
  assert.equal(ctx.status.value, "Ready");
  await flow.openSettings();
  ctx.setPendingSetting("hotkey", "F10");
  await flow.editVocabulary();
  assert.equal(ctx.view.value, "vocabulary");
  assert.equal(ctx.pendingSettings.value.hotkey, "F10");
  assert.equal(ctx.settings.value.hotkey, "Ctrl+Shift+Space");
  assert.equal(host.callsTo("save_settings").length, 0);
});

test("the panel follows the pending interface language; the rest of the window and Back keep the saved one", async () => {
  const { ctx, flow } = setUp();
  await flow.openSettings();
  const draw = () => render(h(SettingsPanel, { ctx }), dom.mount);
  const $ = (s) => dom.mount.querySelector(s);
  draw();
  assert.equal($(".save-close").textContent, "Save and close");
  const select = $("#setting-ui-language");
  Object.defineProperty(select, "value", { value: "tr", configurable: true });
  select.dispatchEvent(new dom.window.Event("change", { bubbles: true }));
  assert.equal(ctx.pendingSettings.value.ui_language, "tr");
  draw();
  assert.equal($(".save-close").textContent, "Kaydet ve kapat");
  assert.equal(ctx.texts.value.status.ready, "Ready");
  ctx.goBack();
  await flow.openSettings();
  draw();
  assert.equal($(".save-close").textContent, "Save and close");

  // The validation line and the disabled save come from the pending shortcut.
  ctx.setPendingSetting("hotkey", "Space");
  draw();
  assert.equal($(".settings-error").textContent, "Add a modifier (Ctrl, Alt, Shift, Cmd) or use a function key like F8.");
  assert.equal($(".save-close").disabled, true);
  ctx.setPendingSetting("hotkey", "Backspace");
  draw();
  assert.ok($(".settings-error"));
  ctx.setPendingSetting("hotkey", "Ctrl+Backspace");
  draw();
  assert.equal($(".settings-error"), null);
  assert.equal($(".save-close").disabled, false);
});

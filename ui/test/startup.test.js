// The main window's start-up and model state against the fake host: which view and status
// each answer leads to, the model events, and the set-up view's download.
import { test, afterEach, mock } from "node:test";
import { enableTimers } from "./timers.js";
import assert from "node:assert/strict";
import { fail } from "./fake_host.js";
import { mountShell, makeHost, storedSettings, flush, click, choose, flag, withConsoleErrors, MODELS } from "./shell_harness.js";
import { uiTexts } from "../texts/index.js";

let shell;
afterEach(() => {
  shell?.unmount();
  shell = null;
});

async function start(answers, options) {
  shell = mountShell(makeHost(answers), options);
  await flush();
  return shell;
}

const startCommands = (host) => host.calls.map((c) => (c.cmd === "listen" ? `listen:${c.args.event}` : c.cmd));

test("start-up order: four subscriptions one by one, then the loads, each after the one before", async () => {
  const host = makeHost();
  const gate = host.hold("get_modes");
  shell = mountShell(host);
  await gate.wasCalled;
  // Nothing runs beside a pending answer.
  assert.deepEqual(startCommands(host), [
    "listen:download-progress",
    "listen:model-loaded",
    "listen:model-missing",
    "listen:model-error",
    "listen:history-error",
    "listen:settings-file-kept",
    "get_settings",
    "get_modes",
  ]);
  gate.resolve([]);
  await flush();
  assert.deepEqual(startCommands(host).slice(8), [
    "get_available_models",
    "get_transcript_history",
    "is_transcription_ready",
    "is_model_downloaded",
  ]);
  assert.deepEqual(host.callsTo("get_transcript_history"), [{ limit: 8 }]);
  assert.deepEqual(host.callsTo("is_model_downloaded"), [{ name: "small" }]);
});

test("the window shows Loading... until the answers arrive", async () => {
  const host = makeHost();
  const gate = host.hold("get_settings");
  shell = mountShell(host);
  await gate.wasCalled;
  assert.equal(shell.text(".view-panel .setup-title"), "Loading...");
  assert.equal(shell.text(".status-text"), "Loading...");
  assert.equal(shell.text(".content-topbar h1"), "First run setup");
  assert.equal(shell.$(".icon-btn"), null);
  gate.resolve(storedSettings());
  await flush();
  assert.equal(shell.ctx.view.value, "setup");
});

test("start-up decides by what is loaded, then by what is on disk", async () => {
  const cases = [
    { name: "loaded", ready: true, downloaded: false, view: "main", status: "Ready", loads: [] },
    // A loaded model whose file was deleted since: the loaded state wins.
    { name: "loaded, file gone", ready: true, downloaded: false, view: "main", status: "Ready", loads: [] },
    { name: "downloaded", ready: false, downloaded: true, view: "main", status: "Ready", loads: [{ name: "small" }] },
    { name: "missing", ready: false, downloaded: false, view: "setup", status: "Model not downloaded", loads: [] },
    { name: "loaded, shortcut refused", ready: true, downloaded: true, hotkeyOk: false, view: "main", status: "Ready (hotkey disabled)", loads: [] },
  ];
  for (const c of cases) {
    await start({ is_transcription_ready: c.ready, is_model_downloaded: c.downloaded }, { hotkeyOk: c.hotkeyOk ?? true });
    const { ctx, host, hotkey } = shell;
    assert.equal(ctx.view.value, c.view, c.name);
    assert.equal(ctx.status.value, c.status, c.name);
    assert.equal(ctx.modelReady.value, c.view === "main", c.name);
    assert.deepEqual(host.callsTo("load_model"), c.loads, c.name);
    assert.equal(hotkey.registered, c.view === "main" ? 1 : 0, c.name);
    assert.equal(ctx.persistArmed.value, true, c.name);
    // The loads took effect.
    assert.equal(ctx.settings.value.hotkey, "Ctrl+Alt+K", c.name);
    assert.equal(ctx.modes.value.length, 2, c.name);
    assert.equal(ctx.modelState.availableModels.value.length, 3, c.name);
    assert.equal(ctx.modelState.selectedDownloadModel.value, "small", c.name);
    assert.equal(host.callsTo("save_settings").length, 0, c.name);
    shell.unmount();
  }
});

test("a first run: set-up view with the status, the default model chosen and the start button", async () => {
  await start({ get_settings: storedSettings({ model: "base" }) });
  assert.equal(shell.text(".setup-status"), "Model not downloaded");
  const radios = shell.$$(".model-option input[type=radio]");
  assert.deepEqual(radios.map((r) => r.value), ["base", "small", "large-v3-turbo"]);
  assert.deepEqual(radios.map((r) => flag(r, "checked")), [true, false, false]);
  assert.deepEqual(shell.$$(".model-option").map((o) => o.classList.contains("selected")), [true, false, false]);
  assert.equal(shell.text(".model-option .model-info .model-name"), MODELS[0].display_name);
  assert.equal(shell.text(".btn-primary"), "Download and start");
  assert.equal(shell.$(".progress-bar-container"), null);
  assert.equal(shell.text(".setup-kicker"), "First run setup");
  assert.equal(shell.text(".content-topbar h1"), "First run setup");
  assert.equal(shell.$(".icon-btn"), null, "no back button without a model");
  assert.equal(shell.$$(".sidebar-nav .active").length, 0);
});

test("a failing step: set-up view with Error: and the text, persistence armed, earlier loads kept", async () => {
  const steps = [
    { cmd: "get_settings", kept: { settings: false } },
    { cmd: "get_modes", kept: { settings: true, modes: false } },
    { cmd: "get_available_models", kept: { settings: true, modes: true, models: false } },
    { cmd: "get_transcript_history", kept: { settings: true, modes: true, models: true } },
    { cmd: "is_transcription_ready", kept: { settings: true, modes: true, models: true } },
    { cmd: "is_model_downloaded", kept: { settings: true, modes: true, models: true } },
    { cmd: "load_model", downloaded: true, kept: { settings: true, modes: true, models: true } },
  ];
  for (const step of steps) {
    let ctx;
    const errors = await withConsoleErrors(async () => {
      await start({ [step.cmd]: fail(`${step.cmd} broke`), is_model_downloaded: step.cmd === "is_model_downloaded" ? fail(`${step.cmd} broke`) : step.downloaded ?? false });
      ctx = shell.ctx;
    });
    assert.equal(ctx.view.value, "setup", step.cmd);
    assert.equal(ctx.modelReady.value, false, step.cmd);
    assert.ok(ctx.status.value.startsWith(`Error: ${step.cmd} broke`), `${step.cmd}: ${ctx.status.value}`);
    assert.equal(ctx.persistArmed.value, true, step.cmd);
    assert.deepEqual(errors.map((e) => e[0]), ["Init error:"], step.cmd);
    assert.equal(errors[0][1], `${step.cmd} broke`, step.cmd);
    assert.equal(ctx.settings.value.hotkey === "Ctrl+Alt+K", step.kept.settings, step.cmd);
    if ("modes" in step.kept) assert.equal(ctx.modes.value.length > 0, step.kept.modes, step.cmd);
    if ("models" in step.kept) assert.equal(ctx.modelState.availableModels.value.length > 0, step.kept.models, step.cmd);
    // Nothing after the failing step ran.
    const cmds = shell.host.calls.map((c) => c.cmd);
    assert.equal(cmds.at(-1), step.cmd, step.cmd);
    assert.equal(shell.$(".setup-status")?.textContent, ctx.status.value, step.cmd);
    assert.equal(shell.$(".status-pill").classList.contains("error"), true, step.cmd);
    shell.unmount();
  }
});

test("unread settings: the status says so and nothing saves the defaults over the stored ones", async () => {
  await withConsoleErrors(() => start({ get_settings: fail("settings lock broken") }));
  const { ctx, host } = shell;
  assert.equal(ctx.status.value, "Error: settings lock broken — Settings not loaded; changes are not saved");
  assert.equal(ctx.settingsLoaded.value, false);
  assert.equal(ctx.persistArmed.value, true);
  // A pick on the home view stays in the window.
  enableTimers(mock.timers, ["setTimeout"]);
  try {
    ctx.pickMode("email");
    mock.timers.tick(1000);
    await flush();
  } finally {
    mock.timers.reset();
  }
  assert.equal(ctx.settings.value.mode, "email");
  assert.equal(host.callsTo("save_settings").length, 0);
  assert.equal(ctx.status.value, "Settings not loaded; changes are not saved");
  // The catalogue was not read either (the start-up stopped), but a download still works.
  ctx.modelState.availableModels.value = [MODELS[0]];
  await ctx.startDownload();
  assert.deepEqual(host.callsTo("download_model"), [{ name: "base" }]);
  assert.deepEqual(host.callsTo("load_model"), [{ name: "base" }]);
  assert.equal(host.callsTo("save_settings").length, 0);
  assert.equal(ctx.view.value, "main");
  assert.equal(ctx.status.value, "Ready — Settings not loaded; changes are not saved");
  assert.equal(shell.$(".status-pill").classList.contains("error"), false);
  assert.equal(shell.$(".status-pill").classList.contains("ready"), true);
});

test("a failed subscription ends start-up on Loading...", async () => {
  const host = makeHost();
  host.listen = async (event) => {
    host.calls.push({ cmd: "listen", args: { event } });
    if (event === "model-missing") throw "listen refused";
    return () => {};
  };
  shell = mountShell(host);
  const errors = await withConsoleErrors(() => flush());
  assert.equal(shell.ctx.view.value, "loading");
  assert.equal(shell.ctx.status.value, "Loading...");
  assert.equal(host.callsTo("get_settings").length, 0);
  assert.equal(shell.ctx.persistArmed.value, false);
  assert.equal(errors.length, 1);
});

test("model events lead to the same views as the answers, from any view", async () => {
  await start({ is_transcription_ready: true });
  const { ctx, host, hotkey } = shell;
  assert.equal(ctx.view.value, "main");

  host.emit("model-error", "Failed to load model: bad magic");
  await flush();
  assert.equal(ctx.view.value, "setup");
  assert.equal(ctx.status.value, "Model error: Failed to load model: bad magic");
  assert.equal(ctx.modelReady.value, false);
  assert.equal(hotkey.unregistered, 0, "the shortcut stays registered");
  assert.equal(shell.$(".icon-btn"), null);

  click(shell.$$(".sidebar-nav button")[1]); // journal
  host.emit("model-missing", "small");
  await flush();
  assert.equal(ctx.view.value, "setup");
  assert.equal(ctx.status.value, "Model not downloaded");

  host.emit("model-loaded", "small");
  await flush();
  assert.equal(ctx.view.value, "main");
  assert.equal(ctx.modelReady.value, true);
  assert.equal(ctx.status.value, "Ready");
  assert.equal(hotkey.registered, 2);

  // Progress of a download that another window started shows too.
  ctx.view.value = "setup";
  host.emit("download-progress", { percent: 49, downloaded_mb: 767.6, total_mb: 1536 });
  await flush();
  assert.equal(shell.text(".progress-text"), "768 / 1536 MB (49%) ");
});

test("a model event before the settings answer waits for start-up: the saved shortcut, never the defaults", async () => {
  const cases = [
    { name: "loaded, start-up finds it loaded", event: ["model-loaded", "small"], ready: true, view: "main", status: "Hazır", keys: ["Ctrl+Alt+K"] },
    // Loaded after start-up asked: the event is the later news.
    { name: "loaded, start-up finds nothing", event: ["model-loaded", "small"], ready: false, view: "main", status: "Hazır", keys: ["Ctrl+Alt+K"] },
    { name: "error", event: ["model-error", "bad magic"], ready: false, view: "setup", status: "Model error: bad magic", keys: [] },
    { name: "missing", event: ["model-missing", "small"], ready: false, view: "setup", status: "Model indirilmedi", keys: [] },
  ];
  for (const c of cases) {
    const host = makeHost({ is_transcription_ready: c.ready });
    const gate = host.hold("get_settings");
    shell = mountShell(host);
    await gate.wasCalled;
    host.emit(...c.event);
    await flush();
    const { ctx, hotkey } = shell;
    assert.equal(ctx.view.value, "loading", c.name);
    assert.equal(shell.text(".status-text"), "Loading...", c.name);
    assert.equal(ctx.modelReady.value, false, c.name);
    assert.equal(hotkey.registered, 0, c.name);
    gate.resolve(storedSettings({ ui_language: "tr" }));
    await flush();
    assert.equal(ctx.view.value, c.view, c.name);
    assert.equal(ctx.status.value, c.status, c.name);
    assert.equal(shell.text(".sidebar-footer-key"), "Ctrl+Alt+K", c.name);
    assert.deepEqual(hotkey.keys, c.keys, c.name);
    // Once released, events are handled as they come.
    host.emit("model-missing", "small");
    await flush();
    assert.equal(ctx.view.value, "setup", c.name);
    shell.unmount();
  }
});

test("progress box: shown at once on the press, both text forms, the bar's width", async () => {
  await start();
  const { ctx, host } = shell;
  const gate = host.hold("download_model");
  click(shell.$(".btn-primary"));
  await gate.wasCalled;
  await flush();
  assert.deepEqual(gate.args, { name: "small" });
  assert.equal(shell.text(".progress-text"), "0 MB downloaded");
  assert.equal(shell.$(".progress-fill").style.width, "0%");
  assert.equal(shell.text(".btn-primary"), "Downloading...");
  assert.equal(flag(shell.$(".btn-primary"), "disabled"), true);
  assert.ok(shell.$$(".model-option input").every((r) => flag(r, "disabled")));

  const forms = [
    [{ percent: 0, downloaded_mb: 12.4, total_mb: 0 }, "12 MB downloaded", "0%"],
    [{ percent: 49, downloaded_mb: 767.6, total_mb: 1536 }, "768 / 1536 MB (49%) ", "49%"],
    [{ percent: 100, downloaded_mb: 1535.5, total_mb: 1535.5 }, "1536 / 1536 MB (100%) ", "100%"],
  ];
  for (const [payload, text, width] of forms) {
    host.emit("download-progress", payload);
    await flush();
    assert.equal(shell.text(".progress-text"), text);
    assert.equal(shell.$(".progress-fill").style.width, width);
  }

  gate.resolve("/models/ggml-small.bin");
  await flush();
  assert.deepEqual(host.callsTo("load_model"), [{ name: "small" }]);
  const saved = host.callsTo("save_settings");
  assert.equal(saved.length, 1);
  assert.equal(saved[0].newSettings.model, "small");
  assert.equal(saved[0].newSettings.ai_api_key, "sk-stored", "the stored record, not the defaults");
  assert.equal(ctx.view.value, "main");
  assert.equal(ctx.status.value, "Ready");
  assert.equal(ctx.modelState.isDownloading.value, false);
  assert.equal(ctx.modelState.downloadProgress.value, null);
});

test("the choice: the radio sets the model to download; a saved model outside the catalogue checks none", async () => {
  await start({ get_settings: storedSettings({ model: "tiny.en" }) });
  const { ctx, host } = shell;
  assert.ok(shell.$$(".model-option input").every((r) => !flag(r, "checked")));
  assert.equal(ctx.status.value, "Model not downloaded");
  host.answer("download_model", fail("Unknown model: tiny.en"));
  click(shell.$(".btn-primary"));
  await flush();
  assert.equal(ctx.status.value, "Download failed: Unknown model: tiny.en");

  choose(shell.$$(".model-option input")[2]);
  await flush();
  assert.equal(ctx.modelState.selectedDownloadModel.value, "large-v3-turbo");
  assert.deepEqual(shell.$$(".model-option").map((o) => o.classList.contains("selected")), [false, false, true]);
  host.answer("download_model", "/models/ggml-large-v3-turbo.bin");
  click(shell.$(".btn-primary"));
  await flush();
  assert.deepEqual(host.callsTo("download_model").at(-1), { name: "large-v3-turbo" });
  assert.equal(ctx.settings.value.model, "large-v3-turbo");
  assert.equal(ctx.view.value, "main");
});

test("a failed download or load: the failure status, no progress box, Retry, and a retry that succeeds", async () => {
  for (const language of ["en", "tr"]) {
    for (const failing of ["download_model", "load_model"]) {
      await start({ get_settings: storedSettings({ ui_language: language }), [failing]: fail("Download stream error: connection reset") });
      const { ctx, host } = shell;
      const t = uiTexts[language];
      click(shell.$(".btn-primary"));
      await flush();
      const label = `${language} ${failing}`;
      assert.equal(ctx.status.value, `${t.status.downloadFailed}: Download stream error: connection reset`, label);
      assert.equal(shell.text(".setup-status"), ctx.status.value, label);
      assert.equal(shell.$(".progress-bar-container"), null, label);
      assert.equal(shell.text(".btn-primary"), t.setup.retry, label);
      assert.equal(flag(shell.$(".btn-primary"), "disabled"), false, label);
      assert.equal(ctx.view.value, "setup", label);
      assert.equal(host.callsTo("save_settings").length, 0, label);

      host.answer(failing, failing === "download_model" ? "/models/ggml-small.bin" : null);
      click(shell.$(".btn-primary"));
      await flush();
      assert.deepEqual(host.callsTo("download_model").at(-1), { name: "small" }, label);
      assert.equal(ctx.view.value, "main", label);
      assert.equal(ctx.status.value, t.status.ready, label);
      shell.unmount();
    }
  }
  assert.equal(uiTexts.en.setup.retry, "Retry download");
  assert.ok(uiTexts.tr.status.downloadFailed.startsWith("İndirme başarısız"));
});

test("a download that ends while another view is shown still loads, saves and opens home", async () => {
  await start();
  const { ctx, host } = shell;
  const gate = host.hold("download_model");
  click(shell.$(".btn-primary"));
  await gate.wasCalled;
  click(shell.$$(".sidebar-nav button")[1]); // the journal
  await flush();
  assert.equal(ctx.view.value, "journal");
  assert.equal(ctx.modelState.isDownloading.value, true);
  gate.resolve("/models/ggml-small.bin");
  await flush();
  assert.deepEqual(host.callsTo("load_model"), [{ name: "small" }]);
  assert.equal(host.callsTo("save_settings").length, 1);
  assert.equal(ctx.view.value, "main");
  assert.equal(ctx.status.value, "Ready");
});

test("a failed save after the download: set-up stays with Ready, and Back leads home", async () => {
  await start({ save_settings: fail("disk full") });
  const { ctx } = shell;
  click(shell.$(".btn-primary"));
  await flush();
  assert.equal(ctx.view.value, "setup");
  assert.equal(ctx.status.value, "Ready");
  assert.equal(ctx.modelReady.value, true);
  assert.equal(shell.text(".btn-primary"), "Download and start");
  click(shell.$(".icon-btn"));
  await flush();
  assert.equal(ctx.view.value, "main");
});

test("a save that kept an unreadable settings file says so in place of Ready, once", async () => {
  for (const [language, lead] of [
    ["en", "The settings file could not be read; it was kept as"],
    ["tr", "Ayar dosyası okunamadı; şu adla saklandı:"],
  ]) {
    await start({ is_transcription_ready: true, get_settings: storedSettings({ ui_language: language }) });
    const { ctx, host } = shell;
    const kept = "/home/u/.local/share/Murvik/settings.unreadable.json";
    // As the back end does: the event comes before the save's answer.
    host.answer("save_settings", () => {
      host.emit("settings-file-kept", kept);
      return null;
    });
    ctx.settingsFlow.openSettings();
    await flush();
    assert.equal(await ctx.settingsFlow.saveAndClose(), true);
    assert.equal(ctx.status.value, `${lead} ${kept}`, language);
    host.answer("save_settings", null);
    ctx.settingsFlow.openSettings();
    await flush();
    await ctx.settingsFlow.saveAndClose();
    assert.equal(ctx.status.value, uiTexts[language].status.ready, language);
    shell.unmount();
    shell = null;
  }
});

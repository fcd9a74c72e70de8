// The shell's handlers of the settings view: opening it, its loads, the AI polish test,
// the diagnostics copy, its ways out and "Save and close".
// createSettingsFlow(ctx) -> { openSettings, loadGpuDevices, loadDiagnostics, testAi,
//   refreshDiagnostics, copyDiagnostics, changeModel, editVocabulary, saveAndClose }
import { errorText } from "./errors.js";
import { validateHotkey } from "./hotkey.js";

// The test line shows at most this many characters of the model's answer.
const AI_ANSWER_SHOWN = 40;

export function aiTestLine(answer) {
  return "OK · " + Array.from(String(answer)).slice(0, AI_ANSWER_SHOWN).join("");
}

export function createSettingsFlow(ctx) {
  const invoke = (cmd, args) => ctx.host.invoke(cmd, args);
  // Only the latest AI test (of the latest opening) may write the test line.
  let aiTestRun = 0;

  async function loadGpuDevices() {
    try {
      const devices = await invoke("list_gpu_devices", {});
      ctx.gpuDevices.value = Array.isArray(devices) ? devices : [];
    } catch (error) {
      console.error("Failed to load GPU devices:", error);
      ctx.gpuDevices.value = [];
    }
  }

  async function loadDiagnostics() {
    try {
      ctx.diagnostics.value = (await invoke("get_diagnostics", {})) ?? null;
    } catch (error) {
      console.error("Failed to load diagnostics:", error);
      ctx.diagnostics.value = null;
    }
  }

  function openSettings() {
    ctx.pendingSettings.value = { ...ctx.settings.value };
    aiTestRun++;
    ctx.aiTestStatus.value = "";
    ctx.view.value = "settings";
    // The view is on screen now and fills in as the answers arrive.
    return Promise.allSettled([
      Promise.resolve().then(() => ctx.vocabulary?.loadVocabulary?.()),
      loadDiagnostics(),
      loadGpuDevices(),
    ]);
  }

  async function testAi() {
    const run = ++aiTestRun;
    ctx.aiTestStatus.value = "...";
    const pending = ctx.pendingSettings.value;
    let line;
    try {
      const answer = await invoke("test_ai_polish", {
        provider: pending.ai_provider,
        apiKey: pending.ai_api_key,
        model: pending.ai_model,
      });
      line = aiTestLine(answer ?? "");
    } catch (error) {
      line = errorText(error);
    }
    if (run === aiTestRun) ctx.aiTestStatus.value = line;
  }

  async function copyDiagnostics() {
    if (!ctx.diagnostics.value) await loadDiagnostics();
    const record = ctx.diagnostics.value;
    if (!record) return;
    try {
      await invoke("copy_to_clipboard", { text: JSON.stringify(record, null, 2) });
    } catch (error) {
      console.error("Failed to copy diagnostics:", error);
      return;
    }
    ctx.status.value = ctx.texts.value.status.diagnosticsCopied;
  }

  function changeModel() {
    // The pending settings stay unsaved; the set-up list shows the model in use.
    const models = ctx.modelState;
    if (models?.selectedDownloadModel) models.selectedDownloadModel.value = ctx.settings.value.model;
    ctx.view.value = "setup";
  }

  function editVocabulary() {
    return ctx.vocabulary.openVocabulary();
  }

  async function saveAndClose() {
    const pending = ctx.pendingSettings.value;
    const message = validateHotkey(pending.hotkey ?? "");
    if (message) {
      ctx.status.value = message;
      return false;
    }
    try {
      const saved = { ...pending };
      ctx.settings.value = saved;
      await invoke("save_settings", { newSettings: saved });
      ctx.applyTheme(saved.theme);
      ctx.followSystemTheme(saved.theme);
      const registered = await ctx.registrar.registerHotkey();
      // ctx.texts follows the saved settings, so this is the new interface language.
      const status = ctx.texts.value.status;
      ctx.status.value = registered ? ctx.readyStatus() : status.hotkeyRegistrationFailed;
      ctx.view.value = "main";
      return true;
    } catch (error) {
      console.error("Failed to save settings:", error);
      ctx.status.value = `Failed to save settings: ${errorText(error)}`;
      return false;
    }
  }

  return {
    openSettings,
    loadGpuDevices,
    loadDiagnostics,
    testAi,
    refreshDiagnostics: loadDiagnostics,
    copyDiagnostics,
    changeModel,
    editVocabulary,
    saveAndClose,
  };
}

// The settings view. SettingsView is pure: it draws the pending settings and reports
// every change and action through its callbacks; each section is a component of its own
// (settings/sections.jsx). SettingsPanel wires it to the context.
import * as textTable from "../texts/index.js";
import { useEffect } from "preact/hooks";
import { validateHotkey } from "../src/hotkey.js";
import {
  AiSection,
  DiagnosticsSection,
  FeedbackSection,
  GeneralSection,
  GpuSection,
  ModelSection,
  StartupSection,
  VocabularySection,
} from "./settings/sections.jsx";

export function SettingsView(props) {
  const { copy, hotkeyError = null } = props;
  return (
    <main class="main settings-view">
      <GeneralSection {...props} />
      <GpuSection {...props} />
      <AiSection {...props} />
      <StartupSection {...props} />
      <ModelSection {...props} />
      <VocabularySection {...props} />
      <DiagnosticsSection {...props} />
      <FeedbackSection copy={copy} />

      <button
        type="button"
        class="btn-primary save-close"
        disabled={hotkeyError != null}
        onClick={() => props.saveAndClose?.()}
      >
        {copy.saveClose}
      </button>
    </main>
  );
}

// The settings keys behind the view's update events.
const updateKeys = {
  updateHotkey: "hotkey",
  updateRecordingMode: "recording_mode",
  updateAutoPaste: "auto_paste",
  updateLanguage: "language",
  updateMode: "mode",
  updateUiLanguage: "ui_language",
  updateTheme: "theme",
  updateGpuEnabled: "gpu_enabled",
  updateGpuDevice: "gpu_device",
  updateAiPolishEnabled: "ai_polish_enabled",
  updateAiProvider: "ai_provider",
  updateAiModel: "ai_model",
  updateAiApiKey: "ai_api_key",
  updateStartMinimized: "start_minimized",
  updateAutostart: "autostart",
};

// The shortcut let go for a capture is registered again; say so when that fails.
function endCapture(ctx) {
  return ctx.registrar.endCapture().then(
    (registered) => {
      if (registered === false) ctx.status.value = ctx.texts.value.status.hotkeyRegistrationFailed;
    },
    (error) => console.error("Hotkey registration failed:", error),
  );
}

export function settingsViewHandlers(ctx) {
  const handlers = {};
  for (const [event, key] of Object.entries(updateKeys)) {
    handlers[event] = (value) => ctx.setPendingSetting(key, value);
  }
  const flow = () => ctx.settingsFlow;
  handlers.testAi = () => flow().testAi();
  handlers.refreshDiagnostics = () => flow().refreshDiagnostics();
  handlers.copyDiagnostics = () => flow().copyDiagnostics();
  handlers.changeModel = () => flow().changeModel();
  handlers.editVocabulary = () => flow().editVocabulary();
  handlers.saveAndClose = () => flow().saveAndClose();
  // While the field captures, the registered shortcut is let go so that its keys reach the
  // field instead of starting a dictation.
  handlers.captureStart = () => ctx.registrar.beginCapture();
  handlers.captureEnd = () => endCapture(ctx);
  return handlers;
}

export function SettingsPanel({ ctx }) {
  // A view that goes away with the field focused gives no blur: the capture ends here too.
  useEffect(() => () => endCapture(ctx), [ctx]);
  const pending = ctx.pendingSettings.value;
  return (
    <SettingsView
      settings={pending}
      modes={ctx.modes.value}
      languageOptions={textTable.languageOptions}
      uiLanguages={textTable.uiLanguages}
      copy={ctx.pendingTexts.value.settings}
      hotkeyError={validateHotkey(pending.hotkey ?? "")}
      diagnostics={ctx.diagnostics.value}
      gpuDevices={ctx.gpuDevices.value}
      aiTestStatus={ctx.aiTestStatus.value}
      {...settingsViewHandlers(ctx)}
    />
  );
}

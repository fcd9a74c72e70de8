// The settings view's sections, in the order the view shows them. Each draws its part of the
// pending settings and reports changes and actions through the view's callbacks (props).
import { useRef } from "preact/hooks";
import * as textTable from "../../texts/index.js";
import { Row, SelectRow, ToggleRow, noTextHelp } from "./controls.jsx";
import { commandKeys, shortcutFromKey } from "./shortcut_keys.js";

const fallbackFeedbackAddress = "feedback@murvik.app";
const feedbackAddress = () => textTable.feedbackAddress ?? fallbackFeedbackAddress;

export const aiProviders = [
  { value: "groq", label: "Groq" },
  { value: "openai", label: "OpenAI" },
  { value: "anthropic", label: "Anthropic" },
];

export function gpuDeviceLabel(device) {
  return `${device.name} (${device.vram_mb} MB)`;
}

const emitter = (props) => (name) => (value) => props[name]?.(value);

function HotkeyRow({ settings, copy, hotkeyError, props }) {
  // Whether the Super key is down, from its own press and release in the field.
  const capture = useRef({ commandHeld: false }).current;
  function onHotkeyKeyDown(event) {
    event.preventDefault();
    if (commandKeys.has(event.key)) capture.commandHeld = true;
    const shortcut = shortcutFromKey(event, capture);
    if (shortcut !== null) props.updateHotkey?.(shortcut);
  }
  function onHotkeyKeyUp(event) {
    if (commandKeys.has(event.key)) capture.commandHeld = false;
  }
  return (
    <Row label={copy.hotkey} htmlFor="setting-hotkey" stack>
      <input
        id="setting-hotkey"
        type="text"
        class="setting-input hotkey-input"
        value={settings.hotkey ?? ""}
        placeholder={copy.hotkeyPlaceholder}
        {...noTextHelp}
        onKeyDown={onHotkeyKeyDown}
        onKeyUp={onHotkeyKeyUp}
        onFocus={() => props.captureStart?.()}
        onBlur={() => {
          capture.commandHeld = false;
          props.captureEnd?.();
        }}
        onInput={(e) => props.updateHotkey?.(e.currentTarget.value)}
      />
      <p class="settings-desc hotkey-help">
        {copy.hotkeyHelp} {copy.hotkeyTakenHelp}
      </p>
      {hotkeyError != null && <p class="settings-error">{hotkeyError}</p>}
    </Row>
  );
}

export function GeneralSection(props) {
  const { settings, copy, modes = [], languageOptions = [], uiLanguages = [], hotkeyError = null } = props;
  const emit = emitter(props);
  const themes = [
    { value: "system", label: copy.system },
    { value: "light", label: copy.light },
    { value: "dark", label: copy.dark },
  ];
  const recordingModes = [
    { value: "toggle", label: copy.recordingModeToggle },
    { value: "hold", label: copy.recordingModeHold },
  ];
  return (
    <section class="settings-section">
      <h2 class="settings-heading">{copy.general}</h2>
      <p class="settings-desc">{copy.saveHint}</p>
      <HotkeyRow settings={settings} copy={copy} hotkeyError={hotkeyError} props={props} />
      <SelectRow
        label={copy.recordingMode}
        id="setting-recording-mode"
        value={settings.recording_mode === "hold" ? "hold" : "toggle"}
        options={recordingModes}
        onPick={(v) => props.updateRecordingMode?.(v === "hold" ? "hold" : "toggle")}
      />
      <ToggleRow
        label={copy.autoPaste}
        id="setting-auto-paste"
        checked={settings.auto_paste}
        onToggle={emit("updateAutoPaste")}
      />
      <SelectRow
        label={copy.defaultLanguage}
        id="setting-language"
        value={settings.language}
        options={languageOptions.map((o) => ({ value: o.value, label: o.settingsLabel }))}
        onPick={emit("updateLanguage")}
      />
      <SelectRow
        label={copy.defaultMode}
        id="setting-mode"
        value={settings.mode}
        options={modes.map((m) => ({ value: m.id, label: m.label }))}
        onPick={emit("updateMode")}
      />
      <SelectRow
        label={copy.uiLanguage}
        id="setting-ui-language"
        value={settings.ui_language}
        options={uiLanguages}
        onPick={(v) => {
          if (v === "en" || v === "tr") props.updateUiLanguage?.(v);
        }}
      />
      <SelectRow label={copy.theme} id="setting-theme" value={settings.theme} options={themes} onPick={emit("updateTheme")} />
    </section>
  );
}

export function GpuSection(props) {
  const { settings, copy, gpuDevices = [] } = props;
  const emit = emitter(props);
  return (
    <section class="settings-section">
      <h2 class="settings-heading">{copy.gpuHeading}</h2>
      <ToggleRow
        label={copy.gpuEnabled}
        id="setting-gpu-enabled"
        checked={settings.gpu_enabled}
        onToggle={emit("updateGpuEnabled")}
      />
      {settings.gpu_enabled && gpuDevices.length > 0 && (
        <SelectRow
          label={copy.gpuDevice}
          id="setting-gpu-device"
          value={settings.gpu_device}
          options={gpuDevices.map((d) => ({ value: d.id, label: gpuDeviceLabel(d) }))}
          onPick={(v) => props.updateGpuDevice?.(Number(v))}
        />
      )}
      {settings.gpu_enabled && gpuDevices.length === 0 && <p class="settings-desc">{copy.gpuNone}</p>}
      <p class="settings-desc">{copy.gpuHelp}</p>
    </section>
  );
}

export function AiSection(props) {
  const { settings, copy, aiTestStatus = "" } = props;
  const emit = emitter(props);
  return (
    <section class="settings-section">
      <h2 class="settings-heading">{copy.aiHeading}</h2>
      <ToggleRow
        label={copy.aiEnabled}
        id="setting-ai-enabled"
        checked={settings.ai_polish_enabled}
        onToggle={emit("updateAiPolishEnabled")}
      />
      {settings.ai_polish_enabled && (
        <>
          <SelectRow
            label={copy.aiProvider}
            id="setting-ai-provider"
            value={settings.ai_provider}
            options={aiProviders}
            onPick={emit("updateAiProvider")}
          />
          <Row label={copy.aiModel} htmlFor="setting-ai-model">
            <input
              id="setting-ai-model"
              type="text"
              class="setting-input"
              value={settings.ai_model ?? ""}
              {...noTextHelp}
              onInput={(e) => props.updateAiModel?.(e.currentTarget.value)}
            />
          </Row>
          <Row label={copy.aiApiKey} htmlFor="setting-ai-api-key" stack>
            <input
              id="setting-ai-api-key"
              type="password"
              class="setting-input"
              value={settings.ai_api_key ?? ""}
              placeholder={copy.aiApiKeyPlaceholder}
              {...noTextHelp}
              onInput={(e) => props.updateAiApiKey?.(e.currentTarget.value)}
            />
          </Row>
          <div class="settings-actions">
            <button type="button" class="btn-secondary ai-test" onClick={() => props.testAi?.()}>
              {copy.aiTest}
            </button>
            {aiTestStatus !== "" && <span class="setting-value ai-test-status">{aiTestStatus}</span>}
          </div>
        </>
      )}
      <p class="settings-desc">{copy.aiHelp}</p>
    </section>
  );
}

export function StartupSection(props) {
  const { settings, copy } = props;
  const emit = emitter(props);
  return (
    <section class="settings-section">
      <h2 class="settings-heading">{copy.startupHeading}</h2>
      <ToggleRow
        label={copy.startMinimized}
        id="setting-start-minimized"
        checked={settings.start_minimized}
        onToggle={emit("updateStartMinimized")}
      />
      <ToggleRow
        label={copy.autostart}
        id="setting-autostart"
        checked={settings.autostart}
        onToggle={emit("updateAutostart")}
      />
      <p class="settings-desc">{copy.startupHelp}</p>
    </section>
  );
}

export function ModelSection(props) {
  const { settings, copy, diagnostics = null } = props;
  return (
    <section class="settings-section">
      <h2 class="settings-heading">{copy.model}</h2>
      <Row label={copy.activeModel}>
        <span class="setting-value active-model">{settings.model}</span>
      </Row>
      {diagnostics && diagnostics.models_dir && (
        <Row label={copy.modelLocation} stack>
          <span class="setting-path">{diagnostics.models_dir}</span>
        </Row>
      )}
      <div class="settings-actions">
        <button type="button" class="btn-secondary change-model" onClick={() => props.changeModel?.()}>
          {copy.changeModel}
        </button>
      </div>
    </section>
  );
}

export function VocabularySection(props) {
  const { copy } = props;
  return (
    <section class="settings-section">
      <h2 class="settings-heading">{copy.vocabulary}</h2>
      <p class="settings-desc">{copy.vocabularyDesc}</p>
      <div class="settings-actions">
        <button type="button" class="btn-secondary edit-vocabulary" onClick={() => props.editVocabulary?.()}>
          {copy.editVocabulary}
        </button>
      </div>
    </section>
  );
}

export function DiagnosticsSection(props) {
  const { copy, diagnostics = null } = props;
  return (
    <section class="settings-section">
      <h2 class="settings-heading">{copy.diagnostics}</h2>
      <p class="settings-desc">{copy.diagnosticsDesc}</p>
      {diagnostics && (
        <dl class="diagnostics-grid">
          <dt>{copy.version}</dt>
          <dd>{diagnostics.app_version}</dd>
          <dt>{copy.os}</dt>
          <dd>{diagnostics.os}</dd>
          <dt>{copy.model}</dt>
          <dd>
            {diagnostics.active_model} {diagnostics.active_model_downloaded ? copy.installed : copy.missing}
          </dd>
          <dt>{copy.hotkeyShort}</dt>
          <dd>{diagnostics.hotkey}</dd>
        </dl>
      )}
      {/* Shown without a record too: Refresh retries, Copy loads once itself. */}
      <div class="settings-actions">
        <button type="button" class="btn-secondary refresh-diagnostics" onClick={() => props.refreshDiagnostics?.()}>
          {copy.refresh}
        </button>
        <button type="button" class="btn-secondary copy-diagnostics" onClick={() => props.copyDiagnostics?.()}>
          {copy.copyDiagnostics}
        </button>
      </div>
    </section>
  );
}

export function FeedbackSection({ copy }) {
  return (
    <section class="settings-section settings-feedback">
      <h2 class="settings-heading">{copy.feedback}</h2>
      <p class="settings-desc">{copy.feedbackDesc}</p>
      <a class="btn-secondary feedback-link" href={`mailto:${feedbackAddress()}?subject=Murvik%20feedback`}>
        {copy.feedbackAction}
      </a>
    </section>
  );
}

// The settings view. SettingsView is pure: it draws the pending settings and reports
// every change and action through its callbacks. SettingsPanel wires it to the context.
import * as textTable from "../texts/index.js";
import { useEffect, useRef } from "preact/hooks";
import { validateHotkey } from "../src/hotkey.js";

const fallbackFeedbackAddress = "feedback@murvik.app";
const feedbackAddress = () => textTable.feedbackAddress ?? fallbackFeedbackAddress;

export const aiProviders = [
  { value: "groq", label: "Groq" },
  { value: "openai", label: "OpenAI" },
  { value: "anthropic", label: "Anthropic" },
];

// Keys that only modify or lock: pressed alone they name no shortcut. X reports the Super
// key as "Super" (Hyper shares its modifier), AltGr as "AltGraph".
const modifierKeys = new Set([
  "Control", "Alt", "Shift", "Meta", "Super", "Hyper", "OS", "AltGraph",
  "CapsLock", "NumLock", "Fn", "FnLock", "Symbol", "SymbolLock",
]);
// The keys that the shortcut facility grabs as Command (Mod4 on X). The web view flags a held
// Meta key in metaKey, but not a held Super key, so the field follows that key itself.
export const commandKeys = new Set(["Meta", "Super", "Hyper", "OS"]);

// A one-character key name in upper case, unless that loses the key: Turkish "ı" upper-cases
// to "I", the capital of the other key "i"; "ß" to "SS", two characters.
function upperKeyName(name) {
  const upper = name.toUpperCase();
  return [...upper].length === 1 && upper.toLowerCase() === name ? upper : name;
}

// The shortcut text of one key press, or null when the press names no shortcut
// (Escape, a modifier alone, a key the web view cannot name).
// commandHeld: the Super key is down (see commandKeys).
export function shortcutFromKey(event, { commandHeld = false } = {}) {
  const parts = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.metaKey || commandHeld) parts.push("Command");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  let name = event.key;
  if (typeof name !== "string" || modifierKeys.has(name)) return null;
  if (name === " ") name = "Space";
  // "Unidentified" names no key: the web view reports it, with the modifiers still held,
  // for presses it cannot map; a dead key types nothing by itself. Neither can be grabbed.
  else if (name === "Escape" || name === "Unidentified" || name === "Dead") name = "";
  // A keypad key by its own name, so that the facility grabs the keypad's key and not the
  // main row's "1" or "+".
  else if (event.location === 3 && /^Numpad\w+$/.test(event.code ?? "")) name = event.code;
  // The character as typed, Shift's level included: the facility finds the key and level
  // that type it on the current layout.
  else if ([...name].length === 1) name = upperKeyName(name);
  if (!name) return null;
  parts.push(name);
  return parts.join("+");
}

export function gpuDeviceLabel(device) {
  return `${device.name} (${device.vram_mb} MB)`;
}

function Row({ label, htmlFor, stack, children }) {
  return (
    <div class={stack ? "setting-row setting-row-stack" : "setting-row"}>
      <label for={htmlFor}>{label}</label>
      {children}
    </div>
  );
}

function Toggle({ id, checked, onToggle }) {
  return (
    <input
      id={id}
      type="checkbox"
      class="setting-toggle"
      checked={!!checked}
      onChange={(e) => onToggle?.(e.currentTarget.checked)}
    />
  );
}

function Select({ id, value, options, onPick }) {
  return (
    <select id={id} class="setting-select" value={value} onChange={(e) => onPick?.(e.currentTarget.value)}>
      {options.map((o) => (
        <option key={o.value} value={o.value} selected={String(o.value) === String(value)}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

const noTextHelp = { autocomplete: "off", autocorrect: "off", autocapitalize: "off", spellcheck: false };

export function SettingsView(props) {
  const {
    settings,
    modes = [],
    languageOptions = [],
    uiLanguages = [],
    copy,
    hotkeyError = null,
    diagnostics = null,
    gpuDevices = [],
    aiTestStatus = "",
  } = props;
  const emit = (name) => (value) => props[name]?.(value);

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
    <main class="main settings-view">
      <section class="settings-section">
        <h2 class="settings-heading">{copy.general}</h2>
        <p class="settings-desc">{copy.saveHint}</p>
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
        <Row label={copy.recordingMode} htmlFor="setting-recording-mode">
          <Select
            id="setting-recording-mode"
            value={settings.recording_mode === "hold" ? "hold" : "toggle"}
            options={recordingModes}
            onPick={(v) => props.updateRecordingMode?.(v === "hold" ? "hold" : "toggle")}
          />
        </Row>
        <Row label={copy.autoPaste} htmlFor="setting-auto-paste">
          <Toggle id="setting-auto-paste" checked={settings.auto_paste} onToggle={emit("updateAutoPaste")} />
        </Row>
        <Row label={copy.defaultLanguage} htmlFor="setting-language">
          <Select
            id="setting-language"
            value={settings.language}
            options={languageOptions.map((o) => ({ value: o.value, label: o.settingsLabel }))}
            onPick={emit("updateLanguage")}
          />
        </Row>
        <Row label={copy.defaultMode} htmlFor="setting-mode">
          <Select
            id="setting-mode"
            value={settings.mode}
            options={modes.map((m) => ({ value: m.id, label: m.label }))}
            onPick={emit("updateMode")}
          />
        </Row>
        <Row label={copy.uiLanguage} htmlFor="setting-ui-language">
          <Select
            id="setting-ui-language"
            value={settings.ui_language}
            options={uiLanguages}
            onPick={(v) => {
              if (v === "en" || v === "tr") props.updateUiLanguage?.(v);
            }}
          />
        </Row>
        <Row label={copy.theme} htmlFor="setting-theme">
          <Select id="setting-theme" value={settings.theme} options={themes} onPick={emit("updateTheme")} />
        </Row>
      </section>

      <section class="settings-section">
        <h2 class="settings-heading">{copy.gpuHeading}</h2>
        <Row label={copy.gpuEnabled} htmlFor="setting-gpu-enabled">
          <Toggle id="setting-gpu-enabled" checked={settings.gpu_enabled} onToggle={emit("updateGpuEnabled")} />
        </Row>
        {settings.gpu_enabled && gpuDevices.length > 0 && (
          <Row label={copy.gpuDevice} htmlFor="setting-gpu-device">
            <Select
              id="setting-gpu-device"
              value={settings.gpu_device}
              options={gpuDevices.map((d) => ({ value: d.id, label: gpuDeviceLabel(d) }))}
              onPick={(v) => props.updateGpuDevice?.(Number(v))}
            />
          </Row>
        )}
        {settings.gpu_enabled && gpuDevices.length === 0 && <p class="settings-desc">{copy.gpuNone}</p>}
        <p class="settings-desc">{copy.gpuHelp}</p>
      </section>

      <section class="settings-section">
        <h2 class="settings-heading">{copy.aiHeading}</h2>
        <Row label={copy.aiEnabled} htmlFor="setting-ai-enabled">
          <Toggle
            id="setting-ai-enabled"
            checked={settings.ai_polish_enabled}
            onToggle={emit("updateAiPolishEnabled")}
          />
        </Row>
        {settings.ai_polish_enabled && (
          <>
            <Row label={copy.aiProvider} htmlFor="setting-ai-provider">
              <Select
                id="setting-ai-provider"
                value={settings.ai_provider}
                options={aiProviders}
                onPick={emit("updateAiProvider")}
              />
            </Row>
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

      <section class="settings-section">
        <h2 class="settings-heading">{copy.startupHeading}</h2>
        <Row label={copy.startMinimized} htmlFor="setting-start-minimized">
          <Toggle
            id="setting-start-minimized"
            checked={settings.start_minimized}
            onToggle={emit("updateStartMinimized")}
          />
        </Row>
        <Row label={copy.autostart} htmlFor="setting-autostart">
          <Toggle id="setting-autostart" checked={settings.autostart} onToggle={emit("updateAutostart")} />
        </Row>
        <p class="settings-desc">{copy.startupHelp}</p>
      </section>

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

      <section class="settings-section">
        <h2 class="settings-heading">{copy.vocabulary}</h2>
        <p class="settings-desc">{copy.vocabularyDesc}</p>
        <div class="settings-actions">
          <button type="button" class="btn-secondary edit-vocabulary" onClick={() => props.editVocabulary?.()}>
            {copy.editVocabulary}
          </button>
        </div>
      </section>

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

      <section class="settings-section settings-feedback">
        <h2 class="settings-heading">{copy.feedback}</h2>
        <p class="settings-desc">{copy.feedbackDesc}</p>
        <a class="btn-secondary feedback-link" href={`mailto:${feedbackAddress()}?subject=Murvik%20feedback`}>
          {copy.feedbackAction}
        </a>
      </section>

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

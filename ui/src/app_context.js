// The state that every unit and view of the main window shares. `App` creates one
// context at mount and hands it to each factory (recorder, registrar, model state,
// vocabulary editor, settings and journal flows), which read and write it.
import { signal, computed } from "@preact/signals";
import { uiTexts } from "../texts/index.js";

export function createDefaultSettings() {
  return {
    language: "auto",
    ui_language: "en",
    mode: "dictate",
    hotkey: "Ctrl+Shift+Space",
    recording_mode: "toggle",
    model: "base",
    gpu_enabled: true,
    gpu_device: 0,
    auto_paste: true,
    theme: "system",
    start_minimized: false,
    autostart: false,
    ai_polish_enabled: false,
    ai_provider: "groq",
    ai_model: "llama-3.3-70b-versatile",
    ai_api_key: "",
  };
}

function textsFor(language) {
  return uiTexts[language] ?? uiTexts.en;
}

// The language of the texts textsFor gives.
function shownLanguage(language) {
  return Object.hasOwn(uiTexts, language) ? language : "en";
}

// host: the page's bindings (src/host.js) or a test double with the same functions.
export function createAppContext(host) {
  const settings = signal(createDefaultSettings());
  const pendingSettings = signal(createDefaultSettings());
  const ctx = {
    host,
    view: signal("loading"),
    status: signal(uiTexts.en?.status?.loading ?? "Loading..."),
    modelReady: signal(false),
    settings,
    pendingSettings,
    modes: signal([]),
    diagnostics: signal(null),
    gpuDevices: signal([]),
    journalEntries: signal([]),
    searchQuery: signal(""),
    exportStatus: signal(""),
    aiTestStatus: signal(""),
    // Set by startUp: whether schedulePersist may save at all, and whether the stored
    // settings were read (until then nothing saves the window's defaults over them).
    persistArmed: signal(false),
    settingsLoaded: signal(false),
    // The unsubscribe functions of the model events, called when the window goes away.
    modelEventStops: [],
    texts: computed(() => textsFor(settings.value.ui_language ?? "en")),
    textsLanguage: computed(() => shownLanguage(settings.value.ui_language ?? "en")),
    pendingTexts: computed(() =>
      textsFor(pendingSettings.value.ui_language ?? settings.value.ui_language ?? "en"),
    ),
    // Filled in by App: enterMain, enterSetup, pickMode, pickLanguage, setPendingSetting,
    // goBack, applyTheme, followSystemTheme, schedulePersist, and the units recorder,
    // registrar, modelState, vocabulary, settingsFlow, journalFlow.
  };
  return ctx;
}

// The text table of both interface languages and the two language lists.
import { test } from "node:test";
import assert from "node:assert/strict";
import { uiTexts, languageOptions, uiLanguages, feedbackAddress } from "../texts/index.js";

// Every text as [dotted key path, text], in the table's order.
function leaves(node, prefix = "") {
  return Object.entries(node).flatMap(([key, value]) =>
    typeof value === "object" && value !== null
      ? leaves(value, `${prefix}${key}.`)
      : [[`${prefix}${key}`, value]],
  );
}

// Every key path, inner records included, in order.
function keyPaths(node, prefix = "") {
  return Object.entries(node).flatMap(([key, value]) => [
    `${prefix}${key}`,
    ...(typeof value === "object" && value !== null ? keyPaths(value, `${prefix}${key}.`) : []),
  ]);
}

function lookup(table, path) {
  return path.split(".").reduce((node, key) => node?.[key], table);
}

const englishTexts = [
  ["status.loading", "Loading..."],
  ["status.ready", "Ready"],
  ["status.readyHotkeyDisabled", "Ready (hotkey disabled)"],
  ["status.modelMissing", "Model not downloaded"],
  ["status.diagnosticsCopied", "Diagnostics copied"],
  ["status.hotkeyRegistrationFailed", "Hotkey registration failed"],
  ["status.downloadModelFirst", "Download a model first"],
  ["status.listening", "Listening locally..."],
  ["status.transcribing", "Transcribing locally..."],
  ["status.pasted", "Pasted"],
  ["status.copied", "Copied"],
  ["status.downloadFailed", "Download failed"],
  // The program's own notices.
  ["status.settingsNotLoaded", "Settings not loaded; changes are not saved"],
  ["status.settingsKept", "The settings file could not be read; it was kept as"],
  ["status.historyNotKept", "not kept in the history"],
  ["header.settings", "Settings"],
  ["header.back", "Back"],
  ["header.status", "Application status"],
  ["header.home", "Home"],
  ["nav.home", "Home"],
  ["nav.insights", "Insights"],
  ["nav.dictionary", "Dictionary"],
  ["nav.journal", "Journal"],
  ["nav.snippets", "Snippets"],
  ["nav.style", "Style"],
  ["nav.calendar", "Calendar"],
  ["nav.settings", "Settings"],
  ["brandTagline", "Local voice layer"],
  ["intelligenceLabel", "Intelligence"],
  ["sidebarHint", "Change in Settings"],
  ["comingSoon.modules.insights.title", "Insights"],
  ["comingSoon.modules.insights.description", "How you actually talk — words per minute, busiest hours, and the phrases you reach for most, drawn from your own dictations."],
  ["comingSoon.modules.snippets.title", "Snippets"],
  ["comingSoon.modules.snippets.description", "Murvik notices the lines you repeat and turns them into voice-triggered text expansions."],
  ["comingSoon.modules.style.title", "Style"],
  ["comingSoon.modules.style.description", "Learns your tone per app and shapes dictation to match — formal for email, casual for chat, clean for code."],
  ["comingSoon.modules.calendar.title", "Calendar"],
  ["comingSoon.modules.calendar.description", "Say it once — Murvik pulls the dates, tasks, and follow-ups out of your speech and into your calendar."],
  ["setup.loadingTitle", "Loading..."],
  ["setup.kicker", "First run setup"],
  ["setup.title", "Choose a local Whisper model."],
  ["setup.description", "Murvik downloads a model once, stores it on this device, and uses it for local transcription. Larger models trade storage for accuracy."],
  ["setup.downloading", "Downloading..."],
  ["setup.retry", "Retry download"],
  ["setup.start", "Download and start"],
  ["setup.downloaded", "MB downloaded"],
  ["main.emptyPrefix", "Press"],
  ["main.emptySuffix", "or the button below to start."],
  ["main.emptyNote", "Audio stays local after model setup."],
  ["main.historyTitle", "Recent local transcripts"],
  ["main.clearHistory", "Clear"],
  ["main.modeLabel", "Mode"],
  ["main.languageLabel", "Language"],
  ["main.record", "Start or stop local recording"],
  ["main.copied", "Copied"],
  ["main.copyHint", "Tap to copy"],
  ["settings.general", "General"],
  ["settings.saveHint", "Changes are applied when you click Save and close."],
  ["settings.hotkey", "Hotkey"],
  ["settings.hotkeyPlaceholder", "Ctrl+Shift+Space"],
  ["settings.hotkeyHelp", "Focus the field and press a shortcut. Use a modifier plus a key, or a function key like F8."],
  ["settings.hotkeyTakenHelp", "A shortcut that another program already uses does not reach this field; choose a different one."],
  ["settings.startupHeading", "Startup & tray"],
  ["settings.startMinimized", "Start minimized to tray"],
  ["settings.autostart", "Launch on system startup"],
  ["settings.startupHelp", "Closing the window keeps Murvik running in the tray. Click the tray icon to reopen."],
  ["settings.recordingMode", "Recording mode"],
  ["settings.recordingModeToggle", "Toggle (tap to start, tap to stop)"],
  ["settings.recordingModeHold", "Hold (record while key is held)"],
  ["settings.autoPaste", "Auto-paste after transcription"],
  ["settings.defaultLanguage", "Default speech language"],
  ["settings.defaultMode", "Default mode"],
  ["settings.uiLanguage", "Interface language"],
  ["settings.theme", "Theme"],
  ["settings.system", "System"],
  ["settings.dark", "Dark"],
  ["settings.light", "Light"],
  ["settings.gpuHeading", "Performance"],
  ["settings.gpuEnabled", "GPU acceleration (Vulkan)"],
  ["settings.gpuDevice", "GPU device"],
  ["settings.gpuNone", "No GPU detected — using CPU"],
  ["settings.gpuHelp", "Uses your GPU for much faster transcription. Falls back to CPU if unavailable."],
  ["settings.aiHeading", "AI polish"],
  ["settings.aiEnabled", "Polish transcript with AI"],
  ["settings.aiProvider", "Provider"],
  ["settings.aiModel", "Model"],
  ["settings.aiApiKey", "API key"],
  ["settings.aiApiKeyPlaceholder", "Paste your API key"],
  ["settings.aiTest", "Test"],
  ["settings.aiHelp", "Optional. After transcription, your text is cleaned and formatted by an AI model using your own API key. The key stays on this device; nothing is sent unless you enable this."],
  ["settings.model", "Model"],
  ["settings.activeModel", "Active model"],
  ["settings.modelLocation", "Model location"],
  ["settings.changeModel", "Change model"],
  ["settings.vocabulary", "Vocabulary"],
  ["settings.vocabularyDesc", "Custom word corrections applied after transcription."],
  ["settings.editVocabulary", "Edit vocabulary"],
  ["settings.diagnostics", "Diagnostics"],
  ["settings.diagnosticsDesc", "Local support summary. It does not include transcript text or audio."],
  ["settings.version", "Version"],
  ["settings.os", "OS"],
  ["settings.hotkeyShort", "Hotkey"],
  ["settings.refresh", "Refresh"],
  ["settings.copyDiagnostics", "Copy diagnostics"],
  ["settings.saveClose", "Save and close"],
  ["settings.installed", "installed"],
  ["settings.missing", "missing"],
  ["settings.feedback", "Feedback"],
  ["settings.feedbackDesc", "Questions, bugs, or product ideas — reach us directly."],
  ["vocabulary.title", "Custom vocabulary"],
  ["vocabulary.wrong", "Wrong word"],
  ["vocabulary.correct", "Correct word"],
  ["vocabulary.allModes", "All modes"],
  ["vocabulary.add", "Add"],
  ["vocabulary.remove", "Remove vocabulary entry"],
  ["vocabulary.empty", "No entries yet"],
  ["vocabulary.global", "all"],
  ["journal.title", "Journal"],
  ["journal.search", "Search transcripts..."],
  ["journal.exportDay", "Export day"],
  ["journal.exportAll", "Export all"],
  ["journal.exportedTo", "Saved to"],
  ["journal.exportFailed", "Export failed"],
  ["journal.empty", "No transcripts yet. Dictate something and it will appear here."],
  ["journal.noResults", "No matches for your search."],
  ["journal.entries", "entries"],
];

const turkishTexts = [
  ["status.ready", "Hazır"],
  ["status.readyHotkeyDisabled", "Hazır (kısayol kapalı)"],
  ["status.diagnosticsCopied", "Diagnostics kopyalandı"],
  ["status.settingsNotLoaded", "Ayarlar yüklenemedi; değişiklikler kaydedilmiyor"],
  ["status.settingsKept", "Ayar dosyası okunamadı; şu adla saklandı:"],
  ["status.historyNotKept", "geçmişe kaydedilemedi"],
  ["status.listening", "Lokal dinleniyor..."],
  ["header.settings", "Ayarlar"],
  ["nav.home", "Ana sayfa"],
  ["nav.dictionary", "Sözlük"],
  ["nav.journal", "Günlük"],
  ["nav.insights", "Insights"],
  ["nav.snippets", "Snippets"],
  ["nav.style", "Style"],
  ["nav.calendar", "Calendar"],
  ["intelligenceLabel", "Intelligence"],
  ["comingSoon.modules.insights.description", "Nasıl konuştuğun — dakikadaki kelime, en yoğun saatlerin ve en çok kullandığın kalıplar, kendi diktelerinden çıkar."],
  ["comingSoon.modules.snippets.description", "Murvik tekrarladığın cümleleri fark eder ve sesle tetiklenen metin kısayollarına dönüştürür."],
  ["comingSoon.modules.style.description", "Uygulamaya göre tonunu öğrenir ve dikteyi ona göre biçimler — e-postada resmi, sohbette samimi, kodda temiz."],
  ["comingSoon.modules.calendar.description", "Bir kez söyle — Murvik tarihleri, görevleri ve takipleri konuşmandan çıkarıp takvimine ekler."],
  ["main.emptyPrefix", "Başlamak için"],
  ["main.emptySuffix", "kısayolunu veya aşağıdaki butonu kullan."],
  ["main.copyHint", "Kopyalamak için tıkla"],
  ["settings.saveClose", "Kaydet ve kapat"],
  ["settings.installed", "kurulu"],
  ["settings.missing", "eksik"],
  ["settings.vocabulary", "Vocabulary"],
  ["settings.diagnostics", "Diagnostics"],
  ["settings.hotkeyPlaceholder", "Ctrl+Shift+Space"],
  ["settings.aiTest", "Test"],
  ["vocabulary.title", "Custom vocabulary"],
  ["vocabulary.global", "tümü"],
  ["journal.exportedTo", "Kaydedildi:"],
  ["journal.entries", "kayıt"],
  ["setup.downloaded", "MB indirildi"],
];

const sectionOrder = [
  "status", "header", "nav", "brandTagline", "intelligenceLabel", "sidebarHint",
  "comingSoon", "setup", "main", "settings", "vocabulary", "journal",
];

// The given 123 texts, the help line on shortcuts that another program holds and the three
// notices on the settings file and the history.
test("both languages: the same key paths in the same order, 127 non-empty texts each", () => {
  assert.deepEqual(Object.keys(uiTexts), ["en", "tr"]);
  assert.deepEqual(Object.keys(uiTexts.en), sectionOrder);
  assert.deepEqual(keyPaths(uiTexts.tr), keyPaths(uiTexts.en));
  for (const language of ["en", "tr"]) {
    const texts = leaves(uiTexts[language]);
    assert.equal(texts.length, 127, language);
    for (const [path, text] of texts) {
      assert.equal(typeof text, "string", `${language} ${path}`);
      assert.ok(text.trim().length > 0, `${language} ${path} is empty`);
      assert.ok(!/[{}]|%s/.test(text), `${language} ${path} holds a placeholder: ${text}`);
    }
  }
  const sectionSizes = Object.fromEntries(
    sectionOrder.map((section) => [section, leaves({ [section]: uiTexts.en[section] }).length]),
  );
  assert.deepEqual(sectionSizes, {
    status: 15, header: 4, nav: 8, brandTagline: 1, intelligenceLabel: 1, sidebarHint: 1,
    comingSoon: 8, setup: 8, main: 10, settings: 54, vocabulary: 8, journal: 9,
  });
});

test("every English text is byte for byte the given one, in the given order", () => {
  const given = new Map(englishTexts);
  const actual = leaves(uiTexts.en).filter(([path]) => path !== "settings.feedbackAction");
  assert.deepEqual(actual.map(([path]) => path), englishTexts.map(([path]) => path));
  for (const [path, text] of actual) assert.equal(text, given.get(path), path);
});

test("the given Turkish texts, the product terms kept in English", () => {
  for (const [path, text] of turkishTexts) assert.equal(lookup(uiTexts.tr, path), text, path);
});

test("every Turkish text but the kept terms differs from the English one", () => {
  // Texts that stay English on purpose: product terms, key names and words that read the same.
  const kept = new Set([
    "nav.insights", "nav.snippets", "nav.style", "nav.calendar", "intelligenceLabel",
    "comingSoon.modules.insights.title", "comingSoon.modules.snippets.title",
    "comingSoon.modules.style.title", "comingSoon.modules.calendar.title",
    "settings.hotkeyPlaceholder", "settings.aiTest", "settings.vocabulary",
    "settings.diagnostics", "settings.aiModel", "settings.model", "vocabulary.title",
  ]);
  const english = new Map(leaves(uiTexts.en));
  const untranslated = leaves(uiTexts.tr)
    .filter(([path, text]) => !kept.has(path) && text === english.get(path))
    .map(([path]) => path);
  assert.deepEqual(untranslated, []);
});

test("the feedback action names the feedback address in both languages", () => {
  assert.match(feedbackAddress, /^[a-z]+@[a-z.]+$/);
  assert.equal(uiTexts.en.settings.feedbackAction, `Email ${feedbackAddress}`);
  assert.ok(uiTexts.tr.settings.feedbackAction.endsWith(` ${feedbackAddress}`));
});

test("the speech-language and interface-language lists", () => {
  assert.deepEqual(languageOptions, [
    { value: "auto", label: "Auto", settingsLabel: "Auto-detect" },
    { value: "en", label: "English", settingsLabel: "English" },
    { value: "tr", label: "Turkish", settingsLabel: "Turkish" },
    { value: "de", label: "Deutsch", settingsLabel: "German" },
    { value: "fr", label: "Français", settingsLabel: "French" },
    { value: "ar", label: "Arabic", settingsLabel: "Arabic" },
  ]);
  assert.deepEqual(uiLanguages, [
    { value: "en", label: "English" },
    { value: "tr", label: "Türkçe" },
  ]);
});

// The main window's root: shared state and operations, the frame (sidebar, top bar,
// status pill, back button) and the view panel.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { createAppContext } from "./app_context.js";
import { createThemeControl } from "./theme.js";
import { createModelState } from "./model_state.js";
import { startUp, startDownload, settingsNotLoadedText } from "./startup.js";
import { createRecorder } from "./recorder.js";
import { createHotkeyRegistrar } from "./hotkey.js";
import { createVocabularyEditor } from "./vocabulary_editor.js";
import { createSettingsFlow } from "./settings_flow.js";
import { createJournalFlow } from "./journal_flow.js";
import { useMotion } from "./use_motion.js";
import { SetupView } from "../views/SetupView.jsx";
import { ComingSoonView } from "../views/ComingSoonView.jsx";
import { LogoMark } from "../views/LogoMark.jsx";
import { MainPanel } from "../views/MainView.jsx";
import { SettingsPanel } from "../views/SettingsView.jsx";
import { JournalPanel } from "../views/JournalView.jsx";
import { VocabularyPanel } from "../views/VocabularyView.jsx";

export const MODULE_IDS = ["insights", "snippets", "style", "calendar"];
const BACK_VIEWS = new Set(["settings", "vocabulary", "journal", ...MODULE_IDS]);
const NAV_VIEWS = new Set(["main", "journal", "vocabulary", "settings", ...MODULE_IDS]);

// The whole window context: shared state, the shell's operations and the units.
// win: the page's window, for the colour-scheme query (a test double in unit tests).
export function createShellContext(host, { win = globalThis.window } = {}) {
  const ctx = createAppContext(host);
  const theme = createThemeControl(win, { listen: (event, handler) => ctx.host.listen(event, handler) });
  let persistTimer = null;

  ctx.applyTheme = theme.applyTheme;
  ctx.followSystemTheme = theme.followSystemTheme;

  // Said once, in place of "Ready", after the save that caused it.
  ctx.settingsNotice = null;
  ctx.readyStatus = () => {
    const notice = ctx.settingsNotice;
    ctx.settingsNotice = null;
    return notice ?? ctx.texts.value.status.ready;
  };

  ctx.enterMain = async () => {
    ctx.modelReady.value = true;
    ctx.status.value = ctx.readyStatus();
    ctx.view.value = "main";
    let registered = false;
    try {
      registered = await ctx.registrar.registerHotkey();
    } catch (error) {
      console.error("Hotkey registration failed:", error);
    }
    if (!registered) ctx.status.value = ctx.texts.value.status.readyHotkeyDisabled;
  };

  ctx.enterSetup = (text) => {
    ctx.modelReady.value = false;
    ctx.status.value = text ?? ctx.texts.value.status.modelMissing;
    ctx.view.value = "setup";
  };

  ctx.schedulePersist = () => {
    if (!ctx.persistArmed.value) return;
    // Never save the window's defaults over settings that could not be read; say why the
    // pick is not kept.
    if (!ctx.settingsLoaded.value) {
      ctx.status.value = settingsNotLoadedText(ctx);
      return;
    }
    if (persistTimer !== null) clearTimeout(persistTimer);
    persistTimer = setTimeout(async () => {
      persistTimer = null;
      try {
        await ctx.host.invoke("save_settings", { newSettings: ctx.settings.value });
      } catch (error) {
        console.error("Failed to persist settings:", error);
      }
    }, 250);
  };

  ctx.pickMode = (mode) => {
    ctx.settings.value = { ...ctx.settings.value, mode };
    ctx.schedulePersist();
  };

  ctx.pickLanguage = (language) => {
    ctx.settings.value = { ...ctx.settings.value, language };
    ctx.schedulePersist();
  };

  ctx.setPendingSetting = (key, value) => {
    ctx.pendingSettings.value = { ...ctx.pendingSettings.value, [key]: value };
  };

  ctx.goBack = () => {
    if (ctx.view.value === "settings") {
      ctx.pendingSettings.value = { ...ctx.settings.value };
      ctx.applyTheme(ctx.settings.value.theme);
      ctx.followSystemTheme(ctx.settings.value.theme);
    }
    ctx.view.value = "main";
  };

  ctx.startUp = () => startUp(ctx);
  ctx.startDownload = () => startDownload(ctx);

  let unmounted = false;
  ctx.unmount = () => {
    unmounted = true;
    if (persistTimer !== null) clearTimeout(persistTimer);
    persistTimer = null;
    ctx.recorder.clearRecordingTimer();
    for (const stop of ctx.modelEventStops.splice(0)) callQuietly(stop);
    theme.dispose();
    callQuietly(() => ctx.registrar.unregisterHotkey());
  };
  // Subscriptions that complete after the window went away end at once.
  ctx.keepModelEventStops = (stops) => {
    if (unmounted) stops.forEach(callQuietly);
    else ctx.modelEventStops.push(...stops);
  };

  ctx.recorder = createRecorder(ctx);
  ctx.registrar = createHotkeyRegistrar(ctx);
  ctx.modelState = createModelState(ctx);
  ctx.vocabulary = createVocabularyEditor(ctx);
  ctx.settingsFlow = createSettingsFlow(ctx);
  ctx.journalFlow = createJournalFlow(ctx);
  return ctx;
}

function callQuietly(fn) {
  try {
    const result = fn();
    if (result && typeof result.catch === "function") result.catch(() => {});
  } catch {
    // The page is going away; nothing to report to.
  }
}

export function viewTitle(view, texts) {
  if (view === "settings") return texts.header.settings;
  if (view === "journal") return texts.journal.title;
  if (view === "vocabulary") return texts.vocabulary.title;
  if (view === "setup" || view === "loading") return texts.setup.kicker;
  if (MODULE_IDS.includes(view)) return texts.comingSoon.modules[view].title;
  return texts.header.home;
}

export function backVisible(view, modelReady) {
  return BACK_VIEWS.has(view) || (view === "setup" && modelReady);
}

export function pillClasses({ status, modelReady, isRecording, isProcessing }) {
  const classes = ["status-pill"];
  if (isRecording) classes.push("recording");
  if (isProcessing) classes.push("processing");
  const lower = status.toLowerCase();
  if (lower.includes("error") || lower.includes("failed")) classes.push("error");
  if (modelReady && !isRecording && !isProcessing) classes.push("ready");
  return classes.join(" ");
}

function NavButton({ active, onClick, icon, label }) {
  return (
    <button type="button" class={active ? "active" : undefined} onClick={onClick}>
      {icon}
      <span>{label}</span>
    </button>
  );
}

function navImage(src) {
  return <img class="nav-icon-img" src={src} alt="" width="22" height="22" />;
}

function Sidebar({ ctx }) {
  const texts = ctx.texts.value;
  const view = ctx.view.value;
  const settings = ctx.settings.value;
  const active = (name) => NAV_VIEWS.has(view) && view === name;
  return (
    <aside class="sidebar">
      <div class="sidebar-brand">
        <span class="logo-mark">
          <LogoMark size={26} />
        </span>
        <div class="brand-text">
          <strong class="brand-name">Murvik</strong>
          <span class="brand-tagline">{texts.brandTagline}</span>
        </div>
      </div>
      <nav class="sidebar-nav" aria-label="Primary">
        <NavButton
          active={active("main")}
          onClick={() => (ctx.view.value = "main")}
          icon={<span class="nav-icon nav-home" />}
          label={texts.nav.home}
        />
        <NavButton
          active={active("journal")}
          onClick={() => ctx.journalFlow.openJournal()}
          icon={<span class="nav-icon nav-journal" />}
          label={texts.nav.journal}
        />
        <NavButton
          active={active("vocabulary")}
          onClick={() => ctx.vocabulary.openVocabulary()}
          icon={navImage("/icons/icon-dictionary.svg")}
          label={texts.nav.dictionary}
        />
        <div class="sidebar-section-label">{texts.intelligenceLabel}</div>
        {MODULE_IDS.map((id) => (
          <NavButton
            key={id}
            active={active(id)}
            onClick={() => (ctx.view.value = id)}
            icon={navImage(`/icons/icon-${id}.svg`)}
            label={texts.nav[id]}
          />
        ))}
        <NavButton
          active={active("settings")}
          onClick={() => ctx.settingsFlow.openSettings()}
          icon={<span class="nav-icon nav-settings" />}
          label={texts.nav.settings}
        />
      </nav>
      <div class="sidebar-footer">
        <div class="sidebar-footer-row">
          <kbd class="sidebar-footer-key">{settings.hotkey}</kbd>
          <button type="button" class="sidebar-footer-link" onClick={() => ctx.settingsFlow.openSettings()}>
            {texts.sidebarHint}
          </button>
        </div>
        <strong class="sidebar-footer-mode">{settings.mode}</strong>
      </div>
    </aside>
  );
}

function StatusPill({ ctx }) {
  const recorder = ctx.recorder;
  const isRecording = recorder.isRecording.value;
  const isProcessing = recorder.isProcessing.value;
  const status = ctx.status.value;
  const text = isRecording ? recorder.formattedDuration.value : status;
  const classes = pillClasses({ status, modelReady: ctx.modelReady.value, isRecording, isProcessing });
  // The dot blinks while recording (1.4 s) and while processing (1 s).
  const dot = useMotion(isRecording || isProcessing ? "status-blink" : null, isProcessing ? 1000 : 1400);
  return (
    <div role="status" aria-label={ctx.texts.value.header.status} class={classes}>
      <span class="status-dot" ref={dot} />
      {/* A long status may be cut to fit the top bar; the whole text shows on hover. */}
      <span class="status-text" title={text}>
        {text}
      </span>
    </div>
  );
}

function BackButton({ ctx }) {
  const label = ctx.texts.value.header.back;
  return (
    <button type="button" class="icon-btn" title={label} aria-label={label} onClick={() => ctx.goBack()}>
      <svg
        width="15"
        height="15"
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        stroke-width="1.8"
        stroke-linecap="round"
        stroke-linejoin="round"
        aria-hidden="true"
      >
        <path d="M19 12H5M12 19l-7-7 7-7" />
      </svg>
    </button>
  );
}

function ViewPanel({ ctx }) {
  const view = ctx.view.value;
  const texts = ctx.texts.value;
  if (view === "loading" || view === "setup") {
    const model = ctx.modelState;
    return (
      <SetupView
        view={view}
        status={ctx.status.value}
        availableModels={model.availableModels.value}
        selectedDownloadModel={model.selectedDownloadModel.value}
        isDownloading={model.isDownloading.value}
        downloadProgress={model.downloadProgress.value}
        copy={texts.setup}
        onSelectModel={(name) => (model.selectedDownloadModel.value = name)}
        onDownload={() => ctx.startDownload()}
      />
    );
  }
  if (view === "main") return <MainPanel ctx={ctx} />;
  if (view === "settings") return <SettingsPanel ctx={ctx} />;
  if (view === "journal") return <JournalPanel ctx={ctx} />;
  if (view === "vocabulary") return <VocabularyPanel ctx={ctx} />;
  if (MODULE_IDS.includes(view)) {
    const module = texts.comingSoon.modules[view];
    return <ComingSoonView title={module.title} description={module.description} moduleId={view} />;
  }
  return null;
}

// Performance marks when a view is in the document and once it has been painted (the
// second animation frame after), so a benchmark can read when each view first showed.
function markPainted(view) {
  const frame = globalThis.requestAnimationFrame;
  if (typeof frame !== "function" || typeof globalThis.performance?.mark !== "function") return;
  performance.mark(`murvik-commit-${view}`);
  frame(() => frame(() => performance.mark(`murvik-view-${view}`)));
}

// The frame around the views, for a context made by createShellContext.
export function Shell({ ctx }) {
  useLayoutEffect(() => {
    ctx.startUp().catch((error) => console.error("Start-up stopped:", error));
    return () => ctx.unmount();
  }, [ctx]);
  const view = ctx.view.value;
  useLayoutEffect(() => markPainted(view), [view]);
  // The page's root keeps "en"; the element the window mounts into carries the language
  // shown, so that text the style sheet sets in capitals follows that language's rules.
  const frame = useRef(null);
  const language = ctx.textsLanguage.value;
  useLayoutEffect(() => {
    const mount = frame.current?.parentElement;
    mount?.setAttribute("lang", language);
  }, [language]);
  return (
    <div class="app app-shell" ref={frame}>
      <Sidebar ctx={ctx} />
      <div class="content-shell">
        <header class="content-topbar">
          <div class="topbar-title">
            <div class="view-kicker">Murvik</div>
            <h1>{viewTitle(view, ctx.texts.value)}</h1>
          </div>
          <div class="topbar-actions">
            <StatusPill ctx={ctx} />
            {backVisible(view, ctx.modelReady.value) ? <BackButton ctx={ctx} /> : null}
          </div>
        </header>
        <section class="view-panel">
          <ViewPanel ctx={ctx} />
        </section>
      </div>
    </div>
  );
}

export function App({ host }) {
  const [ctx] = useState(() => createShellContext(host));
  return <Shell ctx={ctx} />;
}

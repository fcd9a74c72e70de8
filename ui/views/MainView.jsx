// The home view. MainPanel wires it to the shared context.
import { Component } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { languageOptions as speechLanguages } from "../texts/index.js";
import { useMotion } from "../src/use_motion.js";

const COPIED_TAG_MS = 1500;

function modeLabel(modes, id) {
  return modes.find((mode) => mode.id === id)?.label ?? id;
}

function languageLabel(options, code) {
  return options.find((option) => option.value === code)?.label ?? code;
}

// One recent entry. A reload after a dictation adds one row: the others, whose props are the
// same objects as before, are not rendered again.
class HistoryEntry extends Component {
  shouldComponentUpdate(next) {
    const props = this.props;
    return Object.keys(next).some((key) => next[key] !== props[key]);
  }

  render({ entry, modes, copy, expanded, copied, onActivate }) {
    const onKeyDown = (event) => {
      if (event.key !== "Enter") return;
      event.preventDefault();
      onActivate(entry);
    };
    return (
      <article
        class={expanded ? "history-item expanded" : "history-item"}
        role="button"
        tabindex="0"
        title={copy.copyHint}
        onClick={() => onActivate(entry)}
        onKeyDown={onKeyDown}
      >
        <div class="history-meta">
          {modeLabel(modes, entry.mode)} · {entry.created_at}{" "}
          {copied && <em class="copied-tag">{copy.copied}</em>}
        </div>
        <p class="history-text">{entry.text}</p>
      </article>
    );
  }
}

export function MainView({
  transcript = "",
  settings,
  modes = [],
  languageOptions = [],
  copy = {},
  isRecording = false,
  isProcessing = false,
  modelReady = false,
  history = [],
  onToggleRecording,
  onClearHistory,
  onUpdateMode,
  onUpdateLanguage,
  onCopyTranscript,
}) {
  const [expandedId, setExpandedId] = useState(null);
  const [copiedId, setCopiedId] = useState(null);
  const copiedTimer = useRef(null);

  useEffect(
    () => () => {
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    },
    [],
  );

  // The same function for the view's life, so that the rows' props stay the same.
  const copyTranscript = useRef(onCopyTranscript);
  copyTranscript.current = onCopyTranscript;
  const activate = useCallback((entry) => {
    setExpandedId((current) => (current === entry.id ? null : entry.id));
    copyTranscript.current?.(entry.text);
    setCopiedId(entry.id);
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => {
      copiedTimer.current = null;
      setCopiedId(null);
    }, COPIED_TAG_MS);
  }, []);

  // The icon turns while processing and pulses while recording.
  const icon = useMotion(isProcessing ? "spin" : isRecording ? "pulse" : null, isProcessing ? 1000 : 1400);
  const recordClass = ["record-btn", isRecording && "active", isProcessing && "processing"]
    .filter(Boolean)
    .join(" ");

  return (
    <main class="main">
      <div class="home-grid">
        <div class="transcript-card">
          <div class="transcript-area">
            {transcript ? (
              <p class="transcript">{transcript}</p>
            ) : (
              <p class="placeholder">
                {copy.emptyPrefix} <kbd>{settings.hotkey}</kbd> {copy.emptySuffix}{" "}
                <span>{copy.emptyNote}</span>
              </p>
            )}
          </div>
          <div class="transcript-meta">
            {modeLabel(modes, settings.mode)} · {languageLabel(languageOptions, settings.language)}
          </div>
        </div>
        <section class="history-panel">
          <div class="history-header">
            <span>{copy.historyTitle}</span>
            {history.length > 0 && (
              <button type="button" class="link-button" onClick={() => onClearHistory?.()}>
                {copy.clearHistory}
              </button>
            )}
          </div>
          {history.length === 0 ? (
            <p class="history-empty">{copy.emptyNote}</p>
          ) : (
            <div class="history-list">
              {history.map((entry) => (
                <HistoryEntry
                  key={entry.id}
                  entry={entry}
                  modes={modes}
                  copy={copy}
                  expanded={entry.id === expandedId}
                  copied={entry.id === copiedId}
                  onActivate={activate}
                />
              ))}
            </div>
          )}
        </section>
      </div>
      <div class="controls">
        <div class="selectors">
          <select
            class="select"
            aria-label={copy.modeLabel}
            value={settings.mode}
            onChange={(event) => onUpdateMode?.(event.currentTarget.value)}
          >
            {modes.map((mode) => (
              <option key={mode.id} value={mode.id} selected={mode.id === settings.mode}>
                {mode.label}
              </option>
            ))}
          </select>
          <select
            class="select"
            aria-label={copy.languageLabel}
            value={settings.language}
            onChange={(event) => onUpdateLanguage?.(event.currentTarget.value)}
          >
            {languageOptions.map((option) => (
              <option
                key={option.value}
                value={option.value}
                selected={option.value === settings.language}
              >
                {option.label}
              </option>
            ))}
          </select>
        </div>
        <button
          type="button"
          class={recordClass}
          disabled={isProcessing || !modelReady}
          aria-label={copy.record}
          onClick={() => onToggleRecording?.()}
        >
          <span class="record-icon" ref={icon} />
        </button>
      </div>
    </main>
  );
}

export function MainPanel({ ctx }) {
  const recorder = ctx.recorder;
  return (
    <MainView
      transcript={recorder.transcript.value}
      settings={ctx.settings.value}
      modes={ctx.modes.value}
      languageOptions={speechLanguages}
      copy={ctx.texts.value?.main ?? {}}
      isRecording={recorder.isRecording.value}
      isProcessing={recorder.isProcessing.value}
      modelReady={ctx.modelReady.value}
      history={recorder.transcriptHistory.value}
      onToggleRecording={() => recorder.toggleRecording()}
      onClearHistory={() =>
        recorder.clearTranscriptHistory().catch((error) => {
          console.error("Failed to clear history:", error);
        })
      }
      onUpdateMode={(id) => ctx.pickMode(id)}
      onUpdateLanguage={(code) => ctx.pickLanguage(code)}
      onCopyTranscript={(text) => recorder.copyTranscript(text)}
    />
  );
}

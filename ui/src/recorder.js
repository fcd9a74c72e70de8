// The main window's side of a dictation: start, stop, timer, recent history.
// createRecorder(ctx) -> { isRecording, isProcessing, transcript, transcriptHistory,
//   elapsedSeconds, formattedDuration, startRecording, stopRecording, toggleRecording,
//   loadTranscriptHistory, listenForHistoryErrors, clearTranscriptHistory,
//   clearRecordingTimer, copyTranscript }
// Settings, modelReady and the status texts are read from ctx when they are needed, so a
// saved change or a new interface language applies to the next step at once.
import { signal, computed, batch } from "@preact/signals";
import { errorText } from "./errors.js";

const HISTORY_LIMIT = 8;

export function formatDuration(totalSeconds) {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

function sameEntry(a, b) {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

// The reloaded list with the objects of entries that did not change, so that the home view
// renders only new rows; the earlier list itself when nothing changed.
export function keepUnchanged(earlier, entries) {
  const known = new Map(earlier.map((entry) => [entry?.id, entry]));
  const next = entries.map((entry) => {
    const old = known.get(entry?.id);
    return old !== undefined && entry !== null && typeof entry === "object" && sameEntry(old, entry) ? old : entry;
  });
  const same = next.length === earlier.length && next.every((entry, i) => entry === earlier[i]);
  return same ? earlier : next;
}

export function createRecorder(ctx) {
  const isRecording = signal(false);
  const isProcessing = signal(false);
  const transcript = signal("");
  const transcriptHistory = signal([]);
  const elapsedSeconds = signal(0);
  const formattedDuration = computed(() => formatDuration(elapsedSeconds.value));
  let timer = null;
  // A start still waiting for its answer: resolves true when the back end started the
  // dictation, false when it failed. A stop waits for it, so that stop_recording always
  // follows the start's answer and a failed start keeps its own error on screen.
  let pendingStart = null;
  // The back end's word that the history could not keep the dictation being stopped; it
  // arrives before the stop's answer.
  let historyError = null;

  const statusText = (key) => ctx.texts.value?.status?.[key] ?? key;
  const setStatus = (text) => {
    ctx.status.value = text;
  };
  const setError = (error) => setStatus(`Error: ${errorText(error)}`);

  function clearRecordingTimer() {
    if (timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  }

  function startTimer() {
    clearRecordingTimer();
    timer = setInterval(() => {
      elapsedSeconds.value += 1;
    }, 1000);
  }

  function startRecording() {
    if (!ctx.modelReady.value) {
      setStatus(statusText("downloadModelFirst"));
      return Promise.resolve();
    }
    batch(() => {
      transcript.value = "";
      isRecording.value = true;
      setStatus(statusText("listening"));
      elapsedSeconds.value = 0;
    });
    startTimer();
    const { language, mode } = ctx.settings.value;
    // Sent before this function returns: any stop that follows is sent after it.
    const started = ctx.host.invoke("start_recording", { lang: language, mode }).then(
      () => true,
      (error) => {
        batch(() => {
          isRecording.value = false;
          setError(error);
        });
        clearRecordingTimer();
        return false;
      },
    );
    pendingStart = started;
    started.then(() => {
      if (pendingStart === started) pendingStart = null;
    });
    return started.then(() => undefined);
  }

  async function stopRecording() {
    batch(() => {
      isRecording.value = false;
      isProcessing.value = true;
      setStatus(statusText("transcribing"));
    });
    clearRecordingTimer();
    const waitingFor = pendingStart;
    try {
      if (waitingFor && !(await waitingFor)) return;
      historyError = null;
      const text = await ctx.host.invoke("stop_recording");
      const notKept = historyError;
      historyError = null;
      transcript.value = text;
      const autoPaste = ctx.settings.value.auto_paste === true;
      const delivered = statusText(autoPaste ? "pasted" : "copied");
      setStatus(delivered);
      // The text is delivered whatever the history does.
      let reloadError = null;
      try {
        await loadTranscriptHistory();
      } catch (error) {
        reloadError = error;
      }
      if (autoPaste) await ctx.host.invoke("auto_paste", { text });
      else await ctx.host.invoke("copy_to_clipboard", { text });
      // Said beside "Pasted" or "Copied": the text was delivered all the same.
      if (notKept !== null) {
        setStatus(`${delivered} — ${statusText("historyNotKept")}: ${notKept}`);
      } else if (reloadError !== null) {
        setStatus(`${delivered} — Error: ${errorText(reloadError)}`);
      }
    } catch (error) {
      setError(error);
    } finally {
      isProcessing.value = false;
    }
  }

  function toggleRecording() {
    return isRecording.value ? stopRecording() : startRecording();
  }

  // Subscribes to the back end's history failures; answers the unsubscribe function.
  function listenForHistoryErrors() {
    return ctx.host.listen("history-error", ({ payload }) => {
      historyError = errorText(payload);
    });
  }

  async function loadTranscriptHistory() {
    const entries = await ctx.host.invoke("get_transcript_history", { limit: HISTORY_LIMIT });
    const next = keepUnchanged(transcriptHistory.value, Array.isArray(entries) ? entries : []);
    if (next !== transcriptHistory.value) transcriptHistory.value = next;
  }

  async function clearTranscriptHistory() {
    await ctx.host.invoke("clear_transcript_history");
    transcriptHistory.value = [];
  }

  // A recent entry picked in the home view goes to the clipboard; the view shows its own
  // tag whatever the outcome, so a failure reaches the console only.
  async function copyTranscript(text) {
    try {
      await ctx.host.invoke("copy_to_clipboard", { text });
    } catch (error) {
      console.error("Copy failed:", error);
    }
  }

  return {
    isRecording,
    isProcessing,
    transcript,
    transcriptHistory,
    elapsedSeconds,
    formattedDuration,
    startRecording,
    stopRecording,
    toggleRecording,
    loadTranscriptHistory,
    listenForHistoryErrors,
    clearTranscriptHistory,
    clearRecordingTimer,
    copyTranscript,
  };
}

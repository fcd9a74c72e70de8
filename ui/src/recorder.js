// The main window's side of a dictation: start, stop, timer, recent history.
// createRecorder(ctx) -> { isRecording, isProcessing, transcript, transcriptHistory,
//   elapsedSeconds, formattedDuration, startRecording, stopRecording, toggleRecording,
//   loadTranscriptHistory, clearTranscriptHistory, clearRecordingTimer }
import { signal, computed } from "@preact/signals";

export function createRecorder(ctx) {
  void ctx;
  const elapsedSeconds = signal(0);
  return {
    isRecording: signal(false),
    isProcessing: signal(false),
    transcript: signal(""),
    transcriptHistory: signal([]),
    elapsedSeconds,
    formattedDuration: computed(() => "0:00"),
    async startRecording() {},
    async stopRecording() {},
    async toggleRecording() {},
    async loadTranscriptHistory() {},
    async clearTranscriptHistory() {},
    clearRecordingTimer() {},
  };
}

// The recorder against the fake host: what the window shows and calls through a dictation.
import { test, beforeEach, afterEach, mock } from "node:test";
import { enableTimers } from "./timers.js";
import assert from "node:assert/strict";
import { effect } from "@preact/signals";
import { createFakeHost, fail, flush } from "./fake_host.js";
import { createAppContext, createDefaultSettings } from "../src/app_context.js";
import { createRecorder, keepUnchanged } from "../src/recorder.js";

const ENTRIES = [
  { id: 2, text: "second", mode: "dictate", language: "auto", created_at: "2026-01-02 10:00:00" },
  { id: 1, text: "first", mode: "email", language: "en", created_at: "2026-01-01 09:00:00" },
];

function setup(answers = {}, settings = {}) {
  const host = createFakeHost({
    start_recording: null,
    stop_recording: "hello world",
    get_transcript_history: ENTRIES,
    auto_paste: null,
    copy_to_clipboard: null,
    clear_transcript_history: null,
    ...answers,
  });
  const ctx = createAppContext(host);
  ctx.modelReady.value = true;
  ctx.settings.value = { ...createDefaultSettings(), ...settings };
  ctx.recorder = createRecorder(ctx);
  // What the top bar's pill shows: the timer while recording, else the status.
  const shown = [];
  const stopWatching = effect(() => {
    const text = ctx.recorder.isRecording.value
      ? ctx.recorder.formattedDuration.value
      : ctx.status.value;
    if (shown.at(-1) !== text) shown.push(text);
  });
  const statuses = [];
  const stopStatuses = effect(() => {
    statuses.push(ctx.status.value);
  });
  return {
    host,
    ctx,
    recorder: ctx.recorder,
    shown,
    statuses: () => statuses.slice(1), // without the initial "Loading..."
    dispose() {
      stopWatching();
      stopStatuses();
    },
  };
}

beforeEach(() => enableTimers(mock.timers, ["setInterval", "setTimeout"]));
afterEach(() => mock.timers.reset());

test("a dictation shows the status texts in order and delivers the text", async () => {
  for (const [autoPaste, deliver, finalStatus] of [
    [true, "auto_paste", "Pasted"],
    [false, "copy_to_clipboard", "Copied"],
  ]) {
    const t = setup({}, { auto_paste: autoPaste });
    // Settings are read when the dictation starts, not when the recorder was made.
    t.ctx.settings.value = { ...t.ctx.settings.value, language: "de", mode: "email" };
    await t.recorder.startRecording();
    assert.equal(t.recorder.isRecording.value, true);
    mock.timers.tick(2000);
    await t.recorder.stopRecording();

    assert.deepEqual(t.statuses(), ["Listening locally...", "Transcribing locally...", finalStatus]);
    assert.deepEqual(t.shown.slice(1), ["0:00", "0:01", "0:02", "Transcribing locally...", finalStatus]);
    assert.deepEqual(t.host.calls, [
      { cmd: "start_recording", args: { lang: "de", mode: "email" } },
      { cmd: "stop_recording", args: {} },
      { cmd: "get_transcript_history", args: { limit: 8 } },
      { cmd: deliver, args: { text: "hello world" } },
    ]);
    assert.equal(t.recorder.transcript.value, "hello world");
    assert.deepEqual(t.recorder.transcriptHistory.value, ENTRIES);
    assert.equal(t.recorder.isRecording.value, false);
    assert.equal(t.recorder.isProcessing.value, false);
    t.dispose();
  }
});

test("a history that cannot keep the dictation: the text is still delivered, and the status says so", async () => {
  const cases = [
    [{ auto_paste: true, ui_language: "en" }, "auto_paste", "Pasted — not kept in the history: DB init error: file is not a database"],
    [{ auto_paste: false, ui_language: "tr" }, "copy_to_clipboard", "Kopyalandı — geçmişe kaydedilemedi: DB init error: file is not a database"],
  ];
  for (const [settings, deliver, finalStatus] of cases) {
    const t = setup({}, settings);
    await t.recorder.listenForHistoryErrors();
    // As the back end does: the event comes before the stop's answer, and the reload fails.
    t.host.answer("stop_recording", () => {
      t.host.emit("history-error", "DB init error: file is not a database");
      return "hello world";
    });
    t.host.answer("get_transcript_history", fail("DB init error: file is not a database"));
    await t.recorder.startRecording();
    await t.recorder.stopRecording();
    assert.equal(t.ctx.status.value, finalStatus);
    assert.deepEqual(t.host.callsTo(deliver), [{ text: "hello world" }]);
    assert.equal(t.recorder.transcript.value, "hello world");
    // The next dictation that the history keeps says nothing of the earlier failure.
    t.host.answer("stop_recording", "second");
    t.host.answer("get_transcript_history", ENTRIES);
    await t.recorder.startRecording();
    await t.recorder.stopRecording();
    assert.equal(t.ctx.status.value, t.ctx.texts.value.status[settings.auto_paste ? "pasted" : "copied"]);
    t.dispose();
  }
});

test("each failing step ends in its Error: text and skips what follows", async () => {
  const cases = [
    {
      step: "start_recording",
      error: "No input device available",
      statuses: ["Listening locally...", "Error: No input device available"],
      calls: ["start_recording"],
      transcript: "",
    },
    {
      step: "stop_recording",
      error: "No audio data recorded",
      statuses: ["Listening locally...", "Transcribing locally...", "Error: No audio data recorded"],
      calls: ["start_recording", "stop_recording"],
      transcript: "",
    },
    {
      // The text is delivered all the same; the status says what went wrong.
      step: "get_transcript_history",
      error: "History query error: disk I/O error",
      statuses: [
        "Listening locally...",
        "Transcribing locally...",
        "Pasted",
        "Pasted — Error: History query error: disk I/O error",
      ],
      calls: ["start_recording", "stop_recording", "get_transcript_history", "auto_paste"],
      transcript: "hello world",
    },
    {
      step: "auto_paste",
      error: "Paste: no display",
      statuses: ["Listening locally...", "Transcribing locally...", "Pasted", "Error: Paste: no display"],
      calls: ["start_recording", "stop_recording", "get_transcript_history", "auto_paste"],
      transcript: "hello world",
    },
    {
      step: "copy_to_clipboard",
      settings: { auto_paste: false },
      error: "Clipboard write error: busy",
      statuses: ["Listening locally...", "Transcribing locally...", "Copied", "Error: Clipboard write error: busy"],
      calls: ["start_recording", "stop_recording", "get_transcript_history", "copy_to_clipboard"],
      transcript: "hello world",
    },
  ];
  for (const c of cases) {
    const t = setup({ [c.step]: fail(c.error) }, c.settings);
    await t.recorder.startRecording();
    if (t.recorder.isRecording.value) await t.recorder.stopRecording();
    assert.deepEqual(t.statuses(), c.statuses, c.step);
    assert.deepEqual(t.host.calls.map((call) => call.cmd), c.calls, c.step);
    assert.equal(t.recorder.transcript.value, c.transcript, c.step);
    assert.equal(t.recorder.isRecording.value, false, c.step);
    assert.equal(t.recorder.isProcessing.value, false, c.step);
    // No timer keeps counting after the failure.
    const elapsed = t.recorder.elapsedSeconds.value;
    mock.timers.tick(5000);
    assert.equal(t.recorder.elapsedSeconds.value, elapsed, c.step);
    t.dispose();
  }
});

test("Pasted shows before the paste has run; a failing paste then replaces it", async () => {
  const t = setup();
  const paste = t.host.hold("auto_paste");
  await t.recorder.startRecording();
  const stopping = t.recorder.stopRecording();
  await paste.wasCalled;
  assert.equal(t.ctx.status.value, "Pasted");
  assert.equal(t.recorder.isProcessing.value, true);
  assert.equal(t.recorder.transcript.value, "hello world");
  paste.reject("Paste: the key could not be sent");
  await stopping;
  assert.equal(t.ctx.status.value, "Error: Paste: the key could not be sent");
  assert.equal(t.recorder.isProcessing.value, false);
  assert.equal(t.recorder.transcript.value, "hello world");
  t.dispose();
});

test("without a model a start only says so and calls nothing", async () => {
  const t = setup();
  t.ctx.modelReady.value = false;
  await t.recorder.toggleRecording();
  assert.equal(t.ctx.status.value, "Download a model first");
  assert.deepEqual(t.host.calls, []);
  assert.equal(t.recorder.isRecording.value, false);
  mock.timers.tick(3000);
  assert.equal(t.recorder.elapsedSeconds.value, 0);
  t.dispose();
});

test("status texts follow the saved interface language at each step", async () => {
  const t = setup({}, { ui_language: "tr" });
  await t.recorder.startRecording();
  assert.equal(t.ctx.status.value, "Lokal dinleniyor...");
  t.ctx.settings.value = { ...t.ctx.settings.value, ui_language: "en" };
  await t.recorder.stopRecording();
  assert.deepEqual(t.statuses(), ["Lokal dinleniyor...", "Transcribing locally...", "Pasted"]);
  t.dispose();
});

test("the timer starts at 0:00 with each dictation and stops with it", async () => {
  const t = setup();
  await t.recorder.startRecording();
  assert.equal(t.recorder.formattedDuration.value, "0:00");
  mock.timers.tick(65_000);
  assert.equal(t.recorder.formattedDuration.value, "1:05");
  await t.recorder.stopRecording();
  mock.timers.tick(10_000);
  assert.equal(t.recorder.elapsedSeconds.value, 65);
  await t.recorder.toggleRecording();
  assert.equal(t.recorder.formattedDuration.value, "0:00");
  mock.timers.tick(3000);
  assert.equal(t.recorder.formattedDuration.value, "0:03");
  // Minutes are never padded nor capped.
  for (const [seconds, text] of [[0, "0:00"], [59, "0:59"], [600, "10:00"], [3600, "60:00"], [6001, "100:01"]]) {
    t.recorder.elapsedSeconds.value = seconds;
    assert.equal(t.recorder.formattedDuration.value, text);
  }
  t.dispose();
});

test("a stop that comes before the start has answered waits for it", async () => {
  for (const startFails of [false, true]) {
    const t = setup();
    const start = t.host.hold("start_recording");
    t.recorder.startRecording();
    const stopping = t.recorder.stopRecording();
    await flush();
    assert.deepEqual(t.host.calls.map((call) => call.cmd), ["start_recording"]);
    assert.equal(t.recorder.isProcessing.value, true);
    if (startFails) start.reject("No input device available");
    else start.resolve(null);
    await stopping;
    if (startFails) {
      // The start's own error stays; there is nothing to stop.
      assert.deepEqual(t.host.calls.map((call) => call.cmd), ["start_recording"]);
      assert.equal(t.ctx.status.value, "Error: No input device available");
    } else {
      assert.deepEqual(t.host.calls.map((call) => call.cmd), [
        "start_recording",
        "stop_recording",
        "get_transcript_history",
        "auto_paste",
      ]);
      assert.equal(t.ctx.status.value, "Pasted");
    }
    assert.equal(t.recorder.isRecording.value, false);
    assert.equal(t.recorder.isProcessing.value, false);
    t.dispose();
  }
});

test("history: load asks for 8, clear empties only when the back end agrees", async () => {
  const t = setup();
  await t.recorder.loadTranscriptHistory();
  assert.deepEqual(t.host.callsTo("get_transcript_history"), [{ limit: 8 }]);
  assert.deepEqual(t.recorder.transcriptHistory.value, ENTRIES);

  t.host.answer("clear_transcript_history", fail("History clear error: locked"));
  await assert.rejects(t.recorder.clearTranscriptHistory(), /History clear error: locked/);
  assert.deepEqual(t.recorder.transcriptHistory.value, ENTRIES);

  t.host.answer("clear_transcript_history", null);
  await t.recorder.clearTranscriptHistory();
  assert.deepEqual(t.host.callsTo("clear_transcript_history"), [{}, {}]);
  assert.deepEqual(t.recorder.transcriptHistory.value, []);

  t.host.answer("get_transcript_history", fail("History query error: no table"));
  await assert.rejects(t.recorder.loadTranscriptHistory(), /no table/);
  assert.deepEqual(t.recorder.transcriptHistory.value, []);
  assert.equal(t.ctx.status.value, "Loading...");
  t.dispose();
});

test("a reload keeps the objects of unchanged entries, and the list itself when nothing changed", () => {
  const a = { id: 3, text: "a", mode: "dictate", language: "en", created_at: "2026-01-01 10:00:00" };
  const b = { id: 2, text: "b", mode: "email", language: "en", created_at: "2026-01-01 09:00:00" };
  const copy = (entry, change = {}) => ({ ...entry, ...change });
  const fresh = { id: 4, text: "new", mode: "dictate", language: "auto", created_at: "2026-01-01 11:00:00" };
  const earlier = [a, b];
  const cases = [
    { name: "the same answer", answer: [copy(a), copy(b)], same: true, kept: [a, b] },
    { name: "a new entry on top, the last one gone", answer: [fresh, copy(a)], same: false, kept: [fresh, a] },
    { name: "an entry whose text changed", answer: [copy(a, { text: "A" }), copy(b)], same: false, kept: [null, b] },
    { name: "an entry with a field more", answer: [copy(a, { extra: 1 }), copy(b)], same: false, kept: [null, b] },
    { name: "the order changed", answer: [copy(b), copy(a)], same: false, kept: [b, a] },
    { name: "cleared", answer: [], same: false, kept: [] },
  ];
  for (const c of cases) {
    const next = keepUnchanged(earlier, c.answer);
    assert.equal(next === earlier, c.same, c.name);
    assert.deepEqual(next, c.answer, c.name);
    c.kept.forEach((entry, i) => {
      if (entry) assert.equal(next[i], entry, `${c.name}: entry ${i}`);
      else assert.notEqual(next[i], earlier[i], `${c.name}: entry ${i}`);
    });
  }
});

test("a reload that brings nothing new does not notify the view", async () => {
  const t = setup();
  await t.recorder.loadTranscriptHistory();
  let notified = 0;
  const stop = effect(() => {
    t.recorder.transcriptHistory.value;
    notified += 1;
  });
  t.host.answer("get_transcript_history", ENTRIES.map((entry) => ({ ...entry })));
  await t.recorder.loadTranscriptHistory();
  assert.equal(notified, 1);
  t.host.answer("get_transcript_history", [{ ...ENTRIES[0], text: "changed" }, ...ENTRIES.slice(1)]);
  await t.recorder.loadTranscriptHistory();
  assert.equal(notified, 2);
  stop();
  t.dispose();
});

test("copying a recent entry goes to the clipboard; a failure reaches the console only", async () => {
  const t = setup();
  const logged = mock.method(console, "error", () => {});
  await t.recorder.copyTranscript("first");
  t.host.answer("copy_to_clipboard", fail("Clipboard write error: busy"));
  await t.recorder.copyTranscript("second");
  assert.deepEqual(t.host.callsTo("copy_to_clipboard"), [{ text: "first" }, { text: "second" }]);
  assert.deepEqual(logged.mock.calls.map((call) => call.arguments), [
    ["Copy failed:", "Clipboard write error: busy"],
  ]);
  assert.equal(t.ctx.status.value, "Loading...");
  logged.mock.restore();
  t.dispose();
});

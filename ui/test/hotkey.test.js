// Shortcut validation, registration with its retry, and the press handler in both modes.
import { test, beforeEach, afterEach, mock } from "node:test";
import { enableTimers } from "./timers.js";
import assert from "node:assert/strict";
import { createFakeHost, fail, flush } from "./fake_host.js";
import { createAppContext, createDefaultSettings } from "../src/app_context.js";
import { createRecorder } from "../src/recorder.js";
import { createHotkeyRegistrar, validateHotkey } from "../src/hotkey.js";

const HOTKEY = "Ctrl+Shift+Space";

// performance.now under the test's control; mock timers drive setTimeout/setInterval.
let monotonic = 0;
function advance(ms) {
  monotonic += ms;
  mock.timers.tick(ms);
}

beforeEach(() => {
  monotonic = 5_000;
  enableTimers(mock.timers, ["setInterval", "setTimeout"]);
  mock.method(performance, "now", () => monotonic);
});
afterEach(() => {
  mock.timers.reset();
  mock.restoreAll();
});

async function setup(settings = {}, answers = {}) {
  const host = createFakeHost({
    start_recording: null,
    stop_recording: "text",
    get_transcript_history: [],
    auto_paste: null,
    copy_to_clipboard: null,
    ...answers,
  });
  const ctx = createAppContext(host);
  ctx.modelReady.value = true;
  ctx.settings.value = { ...createDefaultSettings(), ...settings };
  ctx.recorder = createRecorder(ctx);
  ctx.registrar = createHotkeyRegistrar(ctx);
  return { host, ctx, recorder: ctx.recorder, registrar: ctx.registrar };
}

// The dictation commands sent so far, in order.
const dictation = (host) =>
  host.calls.map((c) => c.cmd).filter((cmd) => cmd === "start_recording" || cmd === "stop_recording");

test("validateHotkey on the sample inputs", () => {
  const SET = "Set a shortcut, for example Ctrl+Shift+Space or F8.";
  const KEY = "Add a key, for example Space or F8.";
  const ONE = "Use one final key with optional modifiers.";
  const MOD = "Add a modifier (Ctrl, Alt, Shift, Cmd) or use a function key like F8.";
  const cases = [
    ["", SET],
    ["+", SET],
    [" + + ", SET],
    [null, SET],
    ["Ctrl+Shift", KEY],
    ["Ctrl+A+B", ONE],
    ["A", MOD],
    ["Ctrl+ctrl+A", "Duplicate modifier: ctrl."],
    // A duplicate is found while walking the parts, before the key count is looked at.
    ["A+B+Shift+SHIFT", "Duplicate modifier: SHIFT."],
    ["f8", null],
    ["F24", null],
    ["F1", null],
    ["Ctrl + Space", null],
    ["  Ctrl+Shift+Space  ", null],
    ["A+Ctrl", null],
    ["Ctrl+Control+A", null],
    ["CommandOrControl+Option+Super+Meta+Cmd+Command+Alt+Shift+K", null],
    ["F25", MOD],
    ["F0", MOD],
    ["F08", MOD],
    ["Ctrl+F25", null],
    ["Space", MOD],
  ];
  for (const [input, expected] of cases) {
    assert.equal(validateHotkey(input), expected, JSON.stringify(input));
  }
});

test("registration: trimmed text, a stale registration removed first, a repeat calls nothing", async () => {
  const t = await setup({ hotkey: `  ${HOTKEY} ` }, { isRegistered: true });
  assert.equal(await t.registrar.registerHotkey(), true);
  assert.deepEqual(t.host.calls, [
    { cmd: "isRegistered", args: { shortcut: HOTKEY } },
    { cmd: "unregister", args: { shortcut: HOTKEY } },
    { cmd: "register", args: { shortcut: HOTKEY } },
  ]);
  assert.equal(t.registrar.hotkeyRegistered.value, true);
  assert.equal(t.registrar.currentHotkey.value, HOTKEY);
  assert.equal(await t.registrar.registerHotkey(), true);
  assert.equal(t.host.calls.length, 3);
});

test("registration fails once: a warning, unregister all, 250 ms, then a second attempt", async () => {
  const warn = mock.method(console, "warn", () => {});
  let registers = 0;
  const t = await setup({}, { register: () => (++registers === 1 ? fail("already grabbed") : null) });
  const result = t.registrar.registerHotkey();
  await flush();
  assert.deepEqual(t.host.calls.map((c) => c.cmd), ["isRegistered", "register", "unregisterAll"]);
  assert.deepEqual(warn.mock.calls.map((c) => c.arguments), [
    ["Hotkey register failed, retrying after cleanup:", "already grabbed"],
  ]);
  mock.timers.tick(249);
  await flush();
  assert.equal(t.host.calls.length, 3);
  mock.timers.tick(1);
  assert.equal(await result, true);
  assert.deepEqual(t.host.calls.map((c) => c.cmd), ["isRegistered", "register", "unregisterAll", "isRegistered", "register"]);
  assert.equal(t.registrar.currentHotkey.value, HOTKEY);
  // The handler of the second attempt is the one that reacts.
  t.host.press(HOTKEY, "Pressed");
  assert.deepEqual(dictation(t.host), ["start_recording"]);
});

test("registration fails twice (or the cleanup fails): false, nothing held", async () => {
  for (const answers of [{ register: fail("taken") }, { register: fail("taken"), unregisterAll: fail("no display") }]) {
    const warn = mock.method(console, "warn", () => {});
    const error = mock.method(console, "error", () => {});
    const t = await setup({ hotkey: "F8" });
    // An earlier shortcut is given up first, whatever happens next.
    t.host.answer("register", null);
    t.ctx.settings.value = { ...t.ctx.settings.value, hotkey: "F8" };
    assert.equal(await t.registrar.registerHotkey(), true);
    t.host.answer("register", answers.register);
    if (answers.unregisterAll) t.host.answer("unregisterAll", answers.unregisterAll);
    t.ctx.settings.value = { ...t.ctx.settings.value, hotkey: HOTKEY };
    const result = t.registrar.registerHotkey();
    await flush();
    mock.timers.tick(250);
    assert.equal(await result, false);
    assert.equal(t.registrar.hotkeyRegistered.value, false);
    assert.equal(t.registrar.currentHotkey.value, null);
    const registerCalls = t.host.callsTo("register").length;
    assert.equal(registerCalls, answers.unregisterAll ? 2 : 3, JSON.stringify(answers));
    assert.deepEqual(t.host.callsTo("unregister"), [{ shortcut: "F8" }]);
    assert.equal(warn.mock.callCount(), 1);
    assert.equal(error.mock.calls.at(-1).arguments[0], "Failed to register hotkey:");
    // The next registration starts afresh.
    t.host.answer("register", null);
    t.host.answer("unregisterAll", null);
    assert.equal(await t.registrar.registerHotkey(), true);
    assert.equal(t.registrar.currentHotkey.value, HOTKEY);
    mock.restoreAll();
    mock.method(performance, "now", () => monotonic);
  }
});

test("registration refuses an empty or invalid text and keeps what is registered", async () => {
  const error = mock.method(console, "error", () => {});
  const t = await setup();
  assert.equal(await t.registrar.registerHotkey(), true);
  const before = t.host.calls.length;
  for (const [hotkey, logged] of [
    ["   ", null],
    ["Ctrl+Shift", "Add a key, for example Space or F8."],
  ]) {
    t.ctx.settings.value = { ...t.ctx.settings.value, hotkey };
    assert.equal(await t.registrar.registerHotkey(), false);
    if (logged) assert.deepEqual(error.mock.calls.at(-1).arguments, ["Invalid hotkey:", logged]);
  }
  assert.equal(error.mock.callCount(), 1);
  assert.equal(t.host.calls.length, before);
  assert.equal(t.registrar.currentHotkey.value, HOTKEY);
  assert.deepEqual(t.host.registeredShortcuts(), [HOTKEY]);
});

test("a changed shortcut replaces the old one; unregister clears, logs a failure, then does nothing", async () => {
  const error = mock.method(console, "error", () => {});
  const t = await setup();
  await t.registrar.registerHotkey();
  t.ctx.settings.value = { ...t.ctx.settings.value, hotkey: "Alt+F9" };
  assert.equal(await t.registrar.registerHotkey(), true);
  assert.deepEqual(t.host.registeredShortcuts(), ["Alt+F9"]);
  assert.deepEqual(t.host.callsTo("unregister"), [{ shortcut: HOTKEY }]);
  t.host.press(HOTKEY);
  assert.deepEqual(dictation(t.host), []);
  t.host.press("Alt+F9");
  assert.deepEqual(dictation(t.host), ["start_recording"]);

  t.host.answer("unregister", fail("not grabbed"));
  await t.registrar.unregisterHotkey();
  assert.deepEqual(error.mock.calls.map((c) => c.arguments), [["Failed to unregister hotkey:", "not grabbed"]]);
  assert.equal(t.registrar.hotkeyRegistered.value, false);
  assert.equal(t.registrar.currentHotkey.value, null);
  const calls = t.host.calls.length;
  await t.registrar.unregisterHotkey();
  assert.equal(t.host.calls.length, calls);
});

test("overlapping registrations end with one registration", async () => {
  const t = await setup();
  const gate = t.host.hold("register");
  const first = t.registrar.registerHotkey();
  const second = t.registrar.registerHotkey();
  await gate.wasCalled;
  gate.resolve(null);
  assert.deepEqual(await Promise.all([first, second]), [true, true]);
  assert.equal(t.host.callsTo("register").length, 1);
});

test("toggle: 300 ms apart is ignored, 500 ms after the first stops; any unknown mode acts the same", async () => {
  for (const recording_mode of ["toggle", "push-to-talk", undefined]) {
    const t = await setup({ recording_mode });
    if (recording_mode === undefined) delete t.ctx.settings.value.recording_mode;
    await t.registrar.registerHotkey();
    t.host.press(HOTKEY, "Pressed");
    t.host.press(HOTKEY, "Released");
    assert.deepEqual(dictation(t.host), ["start_recording"], String(recording_mode));
    advance(300);
    t.host.press(HOTKEY, "Pressed");
    await flush();
    assert.equal(t.recorder.isRecording.value, true);
    advance(200);
    t.host.press(HOTKEY, "Pressed");
    await flush();
    assert.deepEqual(dictation(t.host), ["start_recording", "stop_recording"], String(recording_mode));
    assert.equal(t.recorder.isRecording.value, false);
  }
});

test("toggle: the guard measures between the strokes' key times, not between late or bunched reports", async () => {
  const WRAP = 2 ** 32;
  const cases = [
    // [what, key times of the two strokes, ms between their reports, does the second stop]
    ["struck 300 ms apart, the second reported 600 ms after the first", [10_000, 10_300], 600, false],
    ["struck 300 ms apart across the wrap of the server's clock", [WRAP - 100, 200], 600, false],
    ["struck 500 ms apart, reported together", [10_000, 10_500], 0, true],
    ["struck 450 ms apart across the wrap, reported 100 ms apart", [WRAP - 250, 200], 100, true],
  ];
  for (const [what, [first, second], late, stops] of cases) {
    const t = await setup();
    await t.registrar.registerHotkey();
    t.host.press(HOTKEY, "Pressed", first);
    t.host.press(HOTKEY, "Released", first + 80);
    advance(late);
    t.host.press(HOTKEY, "Pressed", second);
    await flush();
    const expected = stops ? ["start_recording", "stop_recording"] : ["start_recording"];
    assert.deepEqual(dictation(t.host), expected, what);
    assert.equal(t.recorder.isRecording.value, !stops, what);
  }
});

test("toggle: the guard runs on the monotonic clock, not the wall clock", async () => {
  const t = await setup();
  await t.registrar.registerHotkey();
  // The wall clock is set back by an hour between the presses.
  let wall = Date.now();
  mock.method(Date, "now", () => wall);
  t.host.press(HOTKEY);
  wall -= 3_600_000;
  advance(500);
  t.host.press(HOTKEY);
  await flush();
  assert.deepEqual(dictation(t.host), ["start_recording", "stop_recording"]);
});

test("toggle: the first press right after the page loaded counts", async () => {
  monotonic = 50;
  const t = await setup();
  await t.registrar.registerHotkey();
  t.host.press(HOTKEY);
  assert.deepEqual(dictation(t.host), ["start_recording"]);
});

test("toggle: a press while processing does nothing but still resets the guard", async () => {
  const t = await setup();
  await t.registrar.registerHotkey();
  const stop = t.host.hold("stop_recording");
  t.host.press(HOTKEY);
  advance(500);
  t.host.press(HOTKEY);
  await stop.wasCalled;
  advance(500);
  t.host.press(HOTKEY); // while processing: accepted by the guard, does nothing
  await flush();
  assert.deepEqual(dictation(t.host), ["start_recording", "stop_recording"]);
  stop.resolve("done");
  await flush();
  assert.equal(t.recorder.isProcessing.value, false);
  advance(300);
  t.host.press(HOTKEY); // 300 ms after the ignored press: still inside the guard
  assert.deepEqual(dictation(t.host), ["start_recording", "stop_recording"]);
  advance(200);
  t.host.press(HOTKEY);
  assert.deepEqual(dictation(t.host), ["start_recording", "stop_recording", "start_recording"]);
});

test("hold: press starts, repeats change nothing, release stops, a stray release does nothing", async () => {
  const t = await setup({ recording_mode: "hold" });
  await t.registrar.registerHotkey();
  t.host.press(HOTKEY, "Released"); // nothing records yet
  assert.deepEqual(dictation(t.host), []);
  t.host.press(HOTKEY, "Pressed");
  for (let i = 0; i < 5; i++) {
    advance(30);
    t.host.press(HOTKEY, "Pressed");
  }
  await flush();
  assert.deepEqual(dictation(t.host), ["start_recording"]);
  t.host.press(HOTKEY, "Released");
  await flush();
  t.host.press(HOTKEY, "Released");
  await flush();
  assert.deepEqual(dictation(t.host), ["start_recording", "stop_recording"]);
  assert.equal(t.ctx.status.value, "Pasted");
  // No time guard: an immediate new press starts the next dictation.
  t.host.press(HOTKEY, "Pressed");
  assert.deepEqual(dictation(t.host), ["start_recording", "stop_recording", "start_recording"]);
});

test("hold: a release before the start has answered stops after the start", async () => {
  for (const startAnswer of ["resolve", "reject"]) {
    const t = await setup({ recording_mode: "hold" });
    await t.registrar.registerHotkey();
    const start = t.host.hold("start_recording");
    t.host.press(HOTKEY, "Pressed");
    t.host.press(HOTKEY, "Released");
    t.host.press(HOTKEY, "Pressed"); // while the stop waits: processing, so nothing
    await flush();
    assert.deepEqual(dictation(t.host), ["start_recording"]);
    if (startAnswer === "resolve") start.resolve(null);
    else start.reject("No input device available");
    await flush();
    const expected = startAnswer === "resolve" ? ["start_recording", "stop_recording"] : ["start_recording"];
    assert.deepEqual(dictation(t.host), expected, startAnswer);
    assert.equal(
      t.ctx.status.value,
      startAnswer === "resolve" ? "Pasted" : "Error: No input device available",
    );
  }
});

test("the recording mode is read at each report; no model means no call", async () => {
  const t = await setup({ recording_mode: "toggle" });
  await t.registrar.registerHotkey();
  t.host.press(HOTKEY, "Pressed");
  t.ctx.settings.value = { ...t.ctx.settings.value, recording_mode: "hold" };
  t.host.press(HOTKEY, "Released");
  await flush();
  assert.deepEqual(dictation(t.host), ["start_recording", "stop_recording"]);

  t.ctx.modelReady.value = false;
  for (const mode of ["hold", "toggle"]) {
    t.ctx.settings.value = { ...t.ctx.settings.value, recording_mode: mode };
    advance(1000);
    t.host.press(HOTKEY, "Pressed");
    t.host.press(HOTKEY, "Released");
  }
  assert.equal(t.ctx.status.value, "Download a model first");
  assert.deepEqual(dictation(t.host), ["start_recording", "stop_recording"]);
});

test("capture: the shortcut is let go while the field captures, its reports start nothing, and it comes back", async () => {
  for (const recording_mode of ["toggle", "hold"]) {
    const t = await setup({ recording_mode });
    await t.registrar.registerHotkey();
    const before = t.host.calls.length;
    // A report that the host sent before it handled the page's unregister.
    const letGo = t.host.hold("unregister");
    const begun = t.registrar.beginCapture();
    await letGo.wasCalled;
    t.host.press(HOTKEY, "Pressed");
    t.host.press(HOTKEY, "Released");
    letGo.resolve(null);
    await begun;
    assert.equal(t.registrar.capturing.value, true);
    assert.deepEqual(t.host.registeredShortcuts(), [], recording_mode);
    assert.deepEqual(t.host.calls.slice(before), [{ cmd: "unregister", args: { shortcut: HOTKEY } }]);
    assert.deepEqual(dictation(t.host), [], recording_mode);
    // A second focus changes nothing.
    await t.registrar.beginCapture();
    assert.equal(t.host.calls.length, before + 1);

    assert.equal(await t.registrar.endCapture(), true);
    assert.equal(t.registrar.capturing.value, false);
    assert.deepEqual(t.host.registeredShortcuts(), [HOTKEY]);
    t.host.press(HOTKEY, "Pressed");
    assert.deepEqual(dictation(t.host), ["start_recording"], recording_mode);
    // An end without a capture has nothing to do.
    assert.equal(await t.registrar.endCapture(), null);
  }
});

test("capture: a registration asked for meanwhile waits for its end; nothing held before, nothing after", async () => {
  const t = await setup();
  await t.registrar.beginCapture();
  // Start-up or the model-loaded event while the field is focused.
  assert.equal(await t.registrar.registerHotkey(), true);
  assert.deepEqual(t.host.calls, []);
  t.ctx.settings.value = { ...t.ctx.settings.value, hotkey: "Alt+F9" };
  assert.equal(await t.registrar.endCapture(), true);
  assert.deepEqual(t.host.registeredShortcuts(), ["Alt+F9"]);

  // No shortcut registered when the capture began: none afterwards.
  const idle = await setup();
  await idle.registrar.beginCapture();
  assert.equal(await idle.registrar.endCapture(), null);
  assert.deepEqual(idle.host.calls, []);

  // Taken by another program while the field had it: the end answers false.
  const taken = await setup();
  await taken.registrar.registerHotkey();
  await taken.registrar.beginCapture();
  taken.host.answer("register", fail("The shortcut \"Ctrl+Shift+Space\" is already taken by another application"));
  mock.method(console, "warn", () => {});
  mock.method(console, "error", () => {});
  const ended = taken.registrar.endCapture();
  await flush();
  advance(250);
  assert.equal(await ended, false);
  assert.equal(taken.registrar.hotkeyRegistered.value, false);
});

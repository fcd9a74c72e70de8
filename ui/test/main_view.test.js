// The home view, rendered through its connector with a real recorder on the fake host.
import { test, beforeEach, afterEach, mock } from "node:test";
import { enableTimers } from "./timers.js";
import assert from "node:assert/strict";
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { installDom } from "./dom.js";
import { createFakeHost, fail, flush } from "./fake_host.js";
import { createAppContext, createDefaultSettings } from "../src/app_context.js";
import { createRecorder } from "../src/recorder.js";
import { MainPanel, MainView } from "../views/MainView.jsx";
import { languageOptions, uiTexts } from "../texts/index.js";

const MODES = [
  { id: "dictate", label: "Dictation", icon: "mic", initial_prompt: null, description: "General" },
  { id: "email", label: "Email", icon: "mail", initial_prompt: "Dear", description: "Formal" },
];
const ENTRIES = [
  { id: 7, text: "the newest transcript, long enough to be cut", mode: "email", language: "en", created_at: "2026-03-04 23:59:58" },
  { id: 5, text: "an older one", mode: "legacy-mode", language: "auto", created_at: "2025-12-31 00:00:01" },
];

let window;
let mount;
beforeEach(() => {
  ({ window, mount } = installDom());
  enableTimers(mock.timers, ["setInterval", "setTimeout"]);
});
afterEach(() => {
  act(() => render(null, mount));
  mock.timers.reset();
  mock.restoreAll();
});

async function mountPanel({ settings = {}, history = [], modelReady = true, answers = {} } = {}) {
  const host = createFakeHost({
    copy_to_clipboard: null,
    clear_transcript_history: null,
    start_recording: null,
    get_transcript_history: history,
    ...answers,
  });
  const ctx = createAppContext(host);
  ctx.settings.value = { ...createDefaultSettings(), ...settings };
  ctx.modes.value = MODES;
  ctx.modelReady.value = modelReady;
  const picks = [];
  ctx.pickMode = (id) => {
    picks.push(["mode", id]);
    ctx.settings.value = { ...ctx.settings.value, mode: id };
  };
  ctx.pickLanguage = (code) => {
    picks.push(["language", code]);
    ctx.settings.value = { ...ctx.settings.value, language: code };
  };
  ctx.recorder = createRecorder(ctx);
  if (history.length > 0) await ctx.recorder.loadTranscriptHistory();
  host.calls.length = 0;
  await act(() => render(h(MainPanel, { ctx }), mount));
  return { host, ctx, picks };
}

const $ = (selector) => mount.querySelector(selector);
const $$ = (selector) => [...mount.querySelectorAll(selector)];
const text = (selector) => $(selector)?.textContent.replace(/\s+/g, " ").trim();
const items = () => $$(".history-item");
const state = () =>
  items().map((item) => ({
    expanded: item.classList.contains("expanded"),
    tag: item.querySelector(".copied-tag")?.textContent ?? null,
  }));

function key(element, name) {
  const event = new window.Event("keydown", { bubbles: true, cancelable: true });
  Object.defineProperty(event, "key", { value: name });
  return act(() => element.dispatchEvent(event));
}
const click = (element) => act(() => element.dispatchEvent(new window.Event("click", { bubbles: true })));
// What a user's choice in a picker does: the option becomes selected, then "change".
function choose(picker, value) {
  picker.querySelector(`option[value="${value}"]`).selected = true;
  assert.equal(picker.value, value);
  return act(() => picker.dispatchEvent(new window.Event("change", { bubbles: true })));
}
const wait = (ms) => act(() => mock.timers.tick(ms));

test("empty home: placeholder names the saved shortcut, the panel says audio stays local, no Clear", async () => {
  await mountPanel({ modelReady: false });
  assert.equal(text(".transcript-card .transcript-area .placeholder"), "Press Ctrl+Shift+Space or the button below to start. Audio stays local after model setup.");
  assert.equal(text(".placeholder kbd"), "Ctrl+Shift+Space");
  assert.equal(text(".placeholder > span"), "Audio stays local after model setup.");
  assert.equal($(".transcript-area .transcript"), null);
  assert.equal(text(".transcript-meta"), "Dictation · Auto");
  assert.equal(text(".history-panel .history-header"), "Recent local transcripts");
  assert.equal($(".history-header .link-button"), null);
  assert.equal(text(".history-panel .history-empty"), "Audio stays local after model setup.");
  assert.equal(items().length, 0);
  // Without a model the button cannot start anything.
  assert.equal($(".controls .record-btn").disabled, true);
  assert.equal($(".record-btn").getAttribute("aria-label"), "Start or stop local recording");
  assert.ok($(".record-btn > .record-icon"));
});

test("the placeholder and labels follow the saved interface language; unknown ids print unchanged", async () => {
  const { ctx } = await mountPanel({ settings: { ui_language: "tr", hotkey: "Alt+F9", mode: "whisper", language: "xx" } });
  assert.equal(
    text(".placeholder"),
    `Başlamak için Alt+F9 kısayolunu veya aşağıdaki butonu kullan. ${uiTexts.tr.main.emptyNote}`,
  );
  assert.equal(text(".transcript-meta"), "whisper · xx");
  await act(() => {
    ctx.settings.value = { ...ctx.settings.value, ui_language: "en", mode: "email", language: "de" };
  });
  assert.equal(text(".placeholder kbd"), "Alt+F9");
  assert.equal(text(".transcript-meta"), "Email · Deutsch");
  assert.equal($$(".select")[0].getAttribute("aria-label"), "Mode");
});

test("a reload after a dictation renders the new row only", async () => {
  // The mode ids the view looks up, one for each row it renders and one for the card's line.
  const looked = [];
  const modes = Object.assign([...MODES], {
    find(test) {
      looked.push(...["dictate", "email", "legacy-mode", "code"].filter((id) => test({ id })));
      return Array.prototype.find.call(this, test);
    },
  });
  const newest = { id: 8, text: "just said", mode: "code", language: "en", created_at: "2026-03-05 08:00:00" };
  const { host, ctx } = await mountPanel({ history: ENTRIES, answers: { get_transcript_history: ENTRIES } });
  await act(() => {
    ctx.modes.value = modes;
  });
  looked.length = 0;
  host.answer("get_transcript_history", [newest, ...ENTRIES.map((entry) => ({ ...entry }))]);
  await act(() => ctx.recorder.loadTranscriptHistory());
  assert.deepEqual(items().map((item) => item.querySelector(".history-text").textContent), ["just said", ENTRIES[0].text, ENTRIES[1].text]);
  assert.deepEqual(looked.sort(), ["code", "dictate"]);
});

test("record button: enabled and active while recording, disabled while processing", async () => {
  const cases = [
    { modelReady: false, isRecording: false, isProcessing: false, disabled: true, classes: ["record-btn"] },
    { modelReady: true, isRecording: false, isProcessing: false, disabled: false, classes: ["record-btn"] },
    { modelReady: true, isRecording: true, isProcessing: false, disabled: false, classes: ["record-btn", "active"] },
    { modelReady: true, isRecording: false, isProcessing: true, disabled: true, classes: ["record-btn", "processing"] },
  ];
  for (const c of cases) {
    await act(() =>
      render(
        h(MainView, {
          settings: createDefaultSettings(),
          modes: MODES,
          languageOptions,
          copy: uiTexts.en.main,
          modelReady: c.modelReady,
          isRecording: c.isRecording,
          isProcessing: c.isProcessing,
          history: [],
        }),
        mount,
      ),
    );
    const button = $(".record-btn");
    assert.equal(button.disabled, c.disabled, JSON.stringify(c));
    assert.deepEqual([...button.classList], c.classes, JSON.stringify(c));
    // The icon pulses while recording and turns while processing, drawn from its first step.
    const icon = $(".record-icon");
    const drawn = c.isProcessing ? "rotate(0.0deg)" : c.isRecording ? "scale(1.0000)" : "";
    assert.equal(icon.style.transform ?? "", drawn, JSON.stringify(c));
  }
});

test("a click on the record button runs a dictation through the recorder", async () => {
  const { host, ctx } = await mountPanel({ settings: { language: "tr", mode: "email" } });
  await click($(".record-btn"));
  assert.deepEqual(host.calls, [{ cmd: "start_recording", args: { lang: "tr", mode: "email" } }]);
  assert.deepEqual([...$(".record-btn").classList], ["record-btn", "active"]);
  assert.equal($(".record-btn").disabled, false);
  const stop = host.hold("stop_recording");
  await click($(".record-btn"));
  await stop.wasCalled;
  assert.deepEqual([...$(".record-btn").classList], ["record-btn", "processing"]);
  assert.equal($(".record-btn").disabled, true);
  host.answer("auto_paste", null);
  await act(async () => {
    stop.resolve("Merhaba dünya");
    await flush();
  });
  assert.equal(text(".transcript-area .transcript"), "Merhaba dünya");
  assert.equal($(".placeholder"), null);
  assert.equal(ctx.status.value, "Pasted");
});

test("recent list: stored time in full, mode labels, role button in the focus order", async () => {
  await mountPanel({ history: ENTRIES });
  assert.equal(items().length, 2);
  const [first, second] = items();
  assert.equal(first.tagName, "ARTICLE");
  assert.equal(first.getAttribute("role"), "button");
  assert.equal(first.getAttribute("tabindex"), "0");
  assert.equal(first.getAttribute("title"), "Tap to copy");
  assert.equal(text(".history-item:first-child .history-meta"), "Email · 2026-03-04 23:59:58");
  assert.equal(second.querySelector(".history-meta").textContent.trim(), "legacy-mode · 2025-12-31 00:00:01");
  assert.equal(first.querySelector("p").textContent, ENTRIES[0].text);
  assert.equal(text(".history-header .link-button"), "Clear");
  assert.deepEqual(state(), [
    { expanded: false, tag: null },
    { expanded: false, tag: null },
  ]);
});

test("activating entries: the tag moves, one entry expanded, the tag leaves 1500 ms after the last activation", async () => {
  const { host } = await mountPanel({ history: ENTRIES });
  const [a, b] = items();
  await click(a);
  assert.deepEqual(state(), [
    { expanded: true, tag: "Copied" },
    { expanded: false, tag: null },
  ]);
  await wait(1000);
  await click(b);
  assert.deepEqual(state(), [
    { expanded: false, tag: null },
    { expanded: true, tag: "Copied" },
  ]);
  await wait(1499);
  assert.equal(state()[1].tag, "Copied");
  await wait(1);
  assert.deepEqual(state(), [
    { expanded: false, tag: null },
    { expanded: true, tag: null },
  ]);
  // The same entry twice: copied twice, expanded then folded; the tag counts from the second.
  await click(a);
  await wait(1000);
  await click(a);
  assert.deepEqual(state(), [
    { expanded: false, tag: "Copied" },
    { expanded: false, tag: null },
  ]);
  await wait(1000);
  assert.equal(state()[0].tag, "Copied");
  await wait(500);
  assert.equal(state()[0].tag, null);
  await flush();
  assert.deepEqual(host.callsTo("copy_to_clipboard").map((args) => args.text), [
    ENTRIES[0].text,
    ENTRIES[1].text,
    ENTRIES[0].text,
    ENTRIES[0].text,
  ]);
});

test("keys on a focused entry: Enter activates, Space and others do nothing", async () => {
  const { host } = await mountPanel({ history: ENTRIES });
  const [a] = items();
  for (const name of [" ", "Spacebar", "Escape", "a", "Tab"]) await key(a, name);
  await flush();
  assert.deepEqual(host.callsTo("copy_to_clipboard"), []);
  assert.deepEqual(state()[0], { expanded: false, tag: null });
  await key(a, "Enter");
  await flush();
  assert.deepEqual(host.callsTo("copy_to_clipboard"), [{ text: ENTRIES[0].text }]);
  assert.deepEqual(state()[0], { expanded: true, tag: "Copied" });
});

test("a failed copy still shows the tag and reaches the console", async () => {
  const error = mock.method(console, "error", () => {});
  const { ctx } = await mountPanel({ history: ENTRIES, answers: { copy_to_clipboard: fail("Clipboard write error: busy") } });
  await click(items()[1]);
  await flush();
  assert.equal(state()[1].tag, "Copied");
  assert.deepEqual(error.mock.calls.map((c) => c.arguments), [["Copy failed:", "Clipboard write error: busy"]]);
  assert.equal(ctx.status.value, "Loading...");
});

test("Clear empties the list once the back end agrees; a failure leaves it", async () => {
  const error = mock.method(console, "error", () => {});
  const { host, ctx } = await mountPanel({ history: ENTRIES });
  host.answer("clear_transcript_history", fail("History clear error: locked"));
  await act(async () => {
    $(".link-button").dispatchEvent(new window.Event("click", { bubbles: true }));
    await flush();
  });
  assert.equal(items().length, 2);
  assert.equal(ctx.status.value, "Loading...");
  assert.equal(error.mock.callCount(), 1);
  host.answer("clear_transcript_history", null);
  await act(async () => {
    $(".link-button").dispatchEvent(new window.Event("click", { bubbles: true }));
    await flush();
  });
  assert.deepEqual(host.callsTo("clear_transcript_history"), [{}, {}]);
  assert.equal(items().length, 0);
  assert.equal($(".link-button"), null);
  assert.equal(text(".history-empty"), "Audio stays local after model setup.");
});

test("pickers: options in order, the saved values selected, a change goes to pickMode/pickLanguage", async () => {
  const { picks } = await mountPanel({ settings: { mode: "email", language: "fr" } });
  const [modePicker, languagePicker] = $$(".controls .selectors select.select");
  assert.deepEqual([...modePicker.querySelectorAll("option")].map((o) => [o.value, o.textContent]), [
    ["dictate", "Dictation"],
    ["email", "Email"],
  ]);
  assert.deepEqual([...languagePicker.querySelectorAll("option")].map((o) => o.textContent), [
    "Auto",
    "English",
    "Turkish",
    "Deutsch",
    "Français",
    "Arabic",
  ]);
  assert.equal(languagePicker.getAttribute("aria-label"), "Language");
  const selected = (picker) => [...picker.querySelectorAll("option")].filter((o) => o.selected).map((o) => o.value);
  assert.deepEqual(selected(modePicker), ["email"]);
  assert.deepEqual(selected(languagePicker), ["fr"]);

  await choose(modePicker, "dictate");
  await choose(languagePicker, "ar");
  assert.deepEqual(picks, [
    ["mode", "dictate"],
    ["language", "ar"],
  ]);
  assert.equal(text(".transcript-meta"), "Dictation · Arabic");
});

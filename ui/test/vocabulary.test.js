// The dictionary: the vocabulary editor against the fake host and its view in a small DOM.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";

import { installDom } from "./dom.js";
import { createFakeHost, fail, flush } from "./fake_host.js";

const dom = installDom();
const { render, h } = await import("preact");
const { createAppContext } = await import("../src/app_context.js");
const { createVocabularyEditor } = await import("../src/vocabulary_editor.js");
const { VocabularyView, VocabularyPanel } = await import("../views/VocabularyView.jsx");
const { uiTexts } = await import("../texts/index.js");

const modes = [
  { id: "dictate", label: "Dictation", icon: "mic", initial_prompt: null, description: "" },
  { id: "email", label: "Email", icon: "mail", initial_prompt: "x", description: "" },
  { id: "code", label: "Code", icon: "code", initial_prompt: "y", description: "" },
];

const seeded = [
  { id: 1, wrong: "rhino", correct: "Rhino", mode: "architecture" },
  { id: 5, wrong: "camel case", correct: "camelCase", mode: "code" },
  { id: 9, wrong: "teh", correct: "the", mode: null },
];

// A store behind the fake host that keeps what is added and refuses what the real one does.
function storeHost(initial = seeded) {
  let rows = initial.map((r) => ({ ...r }));
  let nextId = 100;
  return createFakeHost({
    get_vocabulary: () => rows.map((r) => ({ ...r })),
    add_vocabulary: ({ wrong, correct, mode }) => {
      if (wrong === correct) return fail("Wrong and correct text must be different");
      if (rows.some((r) => r.wrong === wrong && r.mode === mode))
        return fail("This vocabulary entry already exists for the selected mode");
      rows.push({ id: nextId, wrong, correct, mode });
      return nextId++;
    },
    remove_vocabulary: ({ id }) => {
      rows = rows.filter((r) => r.id !== id);
      return null;
    },
  });
}

function setup(host = storeHost()) {
  const ctx = createAppContext(host);
  ctx.vocabulary = createVocabularyEditor(ctx);
  ctx.modes.value = modes;
  return { host, ctx, editor: ctx.vocabulary };
}

function show(vnode) {
  render(vnode, dom.mount);
  return dom.mount;
}

const texts = (root, selector) => [...root.querySelectorAll(selector)].map((el) => el.textContent);

function type(input, text) {
  input.value = text;
  input.dispatchEvent(new dom.window.Event("input", { bubbles: true }));
}

function choose(select, value) {
  [...select.querySelectorAll("option")].find((o) => o.value === value).selected = true;
  select.dispatchEvent(new dom.window.Event("change", { bubbles: true }));
}

function fields(root) {
  const [wrong, correct] = root.querySelectorAll(".vocab-add input.setting-input");
  return {
    wrong,
    correct,
    mode: root.querySelector(".vocab-add select.setting-select.vocab-mode-select"),
    add: root.querySelector(".vocab-add button.btn-small"),
  };
}

afterEach(() => render(null, dom.mount));

test("opening the dictionary shows the view and loads every entry, for all modes and each", async () => {
  const { host, ctx, editor } = setup();
  ctx.view.value = "journal";
  await editor.openVocabulary();
  assert.equal(ctx.view.value, "vocabulary");
  assert.deepEqual(host.callsTo("get_vocabulary"), [{ mode: null }]);
  assert.deepEqual(editor.vocabEntries.value, seeded);
  assert.equal(editor.vocabError.value, null);
});

test("a failed load shows its error above the add line and keeps the list; the next load clears it", async () => {
  const { host, editor } = setup();
  await editor.loadVocabulary();
  host.answer("get_vocabulary", fail("database is locked"));
  await editor.loadVocabulary();
  assert.equal(editor.vocabError.value, "Failed to load vocabulary: database is locked");
  assert.deepEqual(editor.vocabEntries.value, seeded);
  const root = show(h(VocabularyPanel, { ctx: { ...setup(host).ctx, vocabulary: editor } }));
  const error = root.querySelector("p.settings-error.vocab-error");
  assert.equal(error.textContent, "Failed to load vocabulary: database is locked");
  assert.ok(error.nextElementSibling.classList.contains("vocab-add"), "the error stands above the add line");
  host.answer("get_vocabulary", []);
  await editor.loadVocabulary();
  assert.equal(editor.vocabError.value, null);
  await flush();
  assert.equal(root.querySelector(".vocab-error"), null);
});

test("adding through the view: trimmed texts, fields emptied, the mode kept, the list reloaded", async () => {
  const { host, ctx } = setup();
  await ctx.vocabulary.openVocabulary();
  const root = show(h(VocabularyPanel, { ctx }));
  const f = fields(root);
  type(f.wrong, "  ned ");
  type(f.correct, " Ned\t");
  choose(f.mode, "email");
  f.add.click();
  await flush();
  assert.deepEqual(host.callsTo("add_vocabulary"), [{ wrong: "ned", correct: "Ned", mode: "email" }]);
  assert.equal(host.callsTo("get_vocabulary").length, 2);
  assert.deepEqual(texts(root, ".vocab-item .vocab-wrong"), ["rhino", "camel case", "teh", "ned"]);
  assert.equal(f.wrong.value, "");
  assert.equal(f.correct.value, "");
  assert.equal(f.mode.value, "email");
  assert.equal(ctx.vocabulary.newVocabMode.value, "email");

  // Back to the first option: all modes, sent as null.
  type(f.wrong, "gonna");
  type(f.correct, "going to");
  choose(f.mode, "");
  assert.equal(ctx.vocabulary.newVocabMode.value, null);
  f.add.click();
  await flush();
  assert.deepEqual(host.callsTo("add_vocabulary").at(-1), { wrong: "gonna", correct: "going to", mode: null });
});

test("blank fields add nothing; refusals show the store's text and keep the fields", async () => {
  const cases = [
    { wrong: "   ", correct: "  ", mode: null, call: false, error: null },
    { wrong: "word", correct: " \n ", mode: null, call: false, error: null },
    { wrong: "", correct: "x", mode: "code", call: false, error: null },
    { wrong: " teh ", correct: "teh", mode: null, call: true, error: "Wrong and correct text must be different" },
    { wrong: "teh", correct: "THE", mode: null, call: true,
      error: "This vocabulary entry already exists for the selected mode" },
  ];
  for (const c of cases) {
    const { host, editor } = setup();
    await editor.loadVocabulary();
    editor.updateWrong(c.wrong);
    editor.updateCorrect(c.correct);
    editor.updateMode(c.mode);
    await editor.addVocab();
    assert.equal(host.callsTo("add_vocabulary").length, c.call ? 1 : 0, JSON.stringify(c));
    assert.equal(editor.vocabError.value, c.error, JSON.stringify(c));
    assert.equal(editor.newVocabWrong.value, c.wrong);
    assert.equal(editor.newVocabCorrect.value, c.correct);
    assert.equal(host.callsTo("get_vocabulary").length, 1, "no reload without a change");
  }
  // The same word in another mode is a different entry; a success clears the error line.
  const { editor } = setup();
  editor.updateWrong("teh");
  editor.updateCorrect("the");
  await editor.addVocab();
  assert.equal(editor.vocabError.value, "This vocabulary entry already exists for the selected mode");
  editor.updateMode("code");
  await editor.addVocab();
  assert.equal(editor.vocabError.value, null);
  assert.deepEqual(editor.vocabEntries.value.at(-1), { id: 100, wrong: "teh", correct: "the", mode: "code" });
});

test("remove happens at the first click and reloads; a failed removal keeps the list and shows the text", async () => {
  const { host, ctx } = setup();
  await ctx.vocabulary.openVocabulary();
  const root = show(h(VocabularyPanel, { ctx }));
  const removeButtons = () => [...root.querySelectorAll(".vocab-item button.vocab-remove")];
  removeButtons()[1].click();
  await flush();
  assert.deepEqual(host.callsTo("remove_vocabulary"), [{ id: 5 }]);
  assert.deepEqual(texts(root, ".vocab-wrong"), ["rhino", "teh"]);

  host.answer("remove_vocabulary", fail("Delete error: attempt to write a readonly database"));
  removeButtons()[0].click();
  await flush();
  assert.deepEqual(texts(root, ".vocab-error"), ["Delete error: attempt to write a readonly database"]);
  assert.deepEqual(texts(root, ".vocab-wrong"), ["rhino", "teh"]);
});

test("the list: mode ids as stored, the all-modes chip and the empty text in both languages", () => {
  for (const lang of ["en", "tr"]) {
    const copy = uiTexts[lang].vocabulary;
    const root = show(h(VocabularyView, { entries: seeded, modes, copy, newMode: "code" }));
    assert.equal(root.querySelector("main").className, "main settings-view");
    assert.equal(root.querySelector(".settings-heading").textContent, "Custom vocabulary");
    assert.deepEqual(
      [...root.querySelectorAll(".vocab-list .vocab-item")].map((row) =>
        [...row.children].map((el) => [el.className, el.textContent]),
      )[2],
      [
        ["vocab-wrong", "teh"],
        ["vocab-arrow", "→"],
        ["vocab-correct", "the"],
        ["vocab-mode global", lang === "en" ? "all" : "tümü"],
        ["vocab-remove", "×"],
      ],
    );
    assert.deepEqual(texts(root, ".vocab-mode"), ["architecture", "code", copy.global]);
    const remove = root.querySelector(".vocab-remove");
    assert.equal(remove.getAttribute("aria-label"), copy.remove);
    const f = fields(root);
    for (const [input, label] of [[f.wrong, copy.wrong], [f.correct, copy.correct]]) {
      assert.equal(input.getAttribute("placeholder"), label);
      assert.equal(input.getAttribute("aria-label"), label);
      assert.equal(input.getAttribute("autocomplete"), "off");
    }
    assert.equal(f.add.textContent, copy.add);
    const options = [...f.mode.querySelectorAll("option")];
    assert.deepEqual(options.map((o) => [o.value, o.textContent]), [
      ["", copy.allModes],
      ["dictate", "Dictation"],
      ["email", "Email"],
      ["code", "Code"],
    ]);
    assert.deepEqual(options.filter((o) => o.selected).map((o) => o.value), ["code"]);
    assert.equal(root.querySelector(".vocab-error"), null);
    assert.equal(root.querySelector(".placeholder"), null);

    render(null, dom.mount);
    const empty = show(h(VocabularyView, { entries: [], modes, copy }));
    assert.deepEqual(texts(empty, ".vocab-list p.placeholder"), [copy.empty]);
    assert.deepEqual([...fields(empty).mode.querySelectorAll("option")].filter((o) => o.selected).map((o) => o.value), [""]);
  }
  assert.equal(uiTexts.en.vocabulary.empty, "No entries yet");
  assert.equal(uiTexts.en.vocabulary.remove, "Remove vocabulary entry");
});

test("a half-typed entry survives leaving the view and coming back", async () => {
  const { ctx } = setup();
  await ctx.vocabulary.openVocabulary();
  let root = show(h(VocabularyPanel, { ctx }));
  type(fields(root).wrong, "half typ");
  choose(fields(root).mode, "email");
  render(null, dom.mount);
  ctx.view.value = "main";
  await ctx.vocabulary.openVocabulary();
  root = show(h(VocabularyPanel, { ctx }));
  assert.equal(fields(root).wrong.value, "half typ");
  assert.equal(fields(root).mode.value, "email");
});

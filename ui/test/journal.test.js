// The journal: its flow against the fake host and its view in a small DOM.
import { test, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";

import { installDom } from "./dom.js";
import { createFakeHost, fail, flush } from "./fake_host.js";

const dom = installDom();
const { render, h } = await import("preact");
const { createAppContext } = await import("../src/app_context.js");
const { createJournalFlow } = await import("../src/journal_flow.js");
const { JournalView, JournalPanel, journalFirstPage, journalNextPage } = await import("../views/JournalView.jsx");
const { uiTexts, languageOptions } = await import("../texts/index.js");

const modes = [
  { id: "dictate", label: "Dictation", icon: "mic", initial_prompt: null, description: "" },
  { id: "email", label: "Email", icon: "mail", initial_prompt: "x", description: "" },
];

function entry(id, created_at, text, mode = "dictate", language = "auto") {
  return { id, text, mode, language, created_at };
}

function setup(answers = {}) {
  const host = createFakeHost({ search_transcript_history: [], ...answers });
  const ctx = createAppContext(host);
  ctx.journalFlow = createJournalFlow(ctx);
  ctx.modes.value = modes;
  return { host, ctx };
}

function useLanguage(ctx, ui_language) {
  ctx.settings.value = { ...ctx.settings.value, ui_language };
}

function show(vnode) {
  render(vnode, dom.mount);
  return dom.mount;
}

const all = (root, selector) => [...root.querySelectorAll(selector)];
const texts = (root, selector) => all(root, selector).map((el) => el.textContent);

function type(input, text) {
  input.value = text;
  input.dispatchEvent(new dom.window.Event("input", { bubbles: true }));
}

let consoleErrors;
beforeEach((t) => {
  consoleErrors = [];
  t.mock.method(console, "error", (...args) => consoleErrors.push(args));
});
afterEach(() => render(null, dom.mount));

test("opening the journal clears the search and the result line and lists the newest 500", async () => {
  const listed = [entry(2, "2026-01-05 10:00:00", "two"), entry(1, "2026-01-05 09:00:00", "one")];
  const { host, ctx } = setup({ search_transcript_history: listed });
  ctx.searchQuery.value = "old query";
  ctx.exportStatus.value = "Saved to /old";
  ctx.view.value = "main";
  await ctx.journalFlow.openJournal();
  assert.equal(ctx.view.value, "journal");
  assert.equal(ctx.searchQuery.value, "");
  assert.equal(ctx.exportStatus.value, "");
  assert.deepEqual(host.callsTo("search_transcript_history"), [{ query: "", limit: 500 }]);
  assert.deepEqual(ctx.journalEntries.value, listed);
});

test("every input searches with the text as typed; a failed search empties the list", async () => {
  const { host, ctx } = setup();
  const root = show(h(JournalPanel, { ctx }));
  const found = [entry(7, "2026-02-01 08:00:00", "hello there")];
  host.answer("search_transcript_history", ({ query }) => (query === "hel" ? found : []));
  const field = root.querySelector("input.journal-search");
  for (const text of ["h", "he", "hel"]) {
    type(field, text);
    await flush();
  }
  assert.deepEqual(
    host.callsTo("search_transcript_history").map((a) => a.query),
    ["h", "he", "hel"],
  );
  assert.ok(host.callsTo("search_transcript_history").every((a) => a.limit === 500));
  assert.equal(ctx.searchQuery.value, "hel");
  assert.deepEqual(texts(root, ".journal-item-text"), ["hello there"]);

  // Blanks are sent untrimmed: the store decides that they list the newest entries.
  type(field, "   ");
  await flush();
  assert.equal(host.callsTo("search_transcript_history").at(-1).query, "   ");

  host.answer("search_transcript_history", fail("History query error: disk I/O error"));
  type(field, "hello");
  await flush();
  assert.deepEqual(ctx.journalEntries.value, []);
  assert.deepEqual(texts(root, ".journal-empty"), [uiTexts.en.journal.noResults]);
  assert.deepEqual(consoleErrors, [["Failed to load journal:", "History query error: disk I/O error"]]);
});

test("a text goes out while one search runs; with two in flight only the newest waiting text is sent; only the newest text's answer is shown", async () => {
  const { host, ctx } = setup();
  const queries = () => host.callsTo("search_transcript_history").map((a) => a.query);
  const first = host.hold("search_transcript_history");
  const second = host.hold("search_transcript_history");
  const settled = [];
  const typedA = ctx.journalFlow.updateSearch("a").then(() => settled.push("a"));
  await first.wasCalled;
  const typedAb = ctx.journalFlow.updateSearch("ab").then(() => settled.push("ab"));
  await second.wasCalled;
  // Both are in flight; texts typed now wait, and only the newest of them goes out.
  host.answer("search_transcript_history", ({ query }) => [entry(3, "2026-01-01 00:00:00", `answer to ${query}`)]);
  const typedMore = ["abc", "abcd"].map((text) => ctx.journalFlow.updateSearch(text));
  await flush();
  assert.deepEqual(queries(), ["a", "ab"]);
  assert.equal(ctx.searchQuery.value, "abcd");

  // The answers come back out of order: neither older one is shown, and a free slot sends
  // the newest waiting text.
  second.resolve([entry(2, "2026-01-01 00:00:00", "ab only")]);
  await flush();
  assert.deepEqual(queries(), ["a", "ab", "abcd"]);
  first.resolve([entry(1, "2026-01-01 00:00:00", "a only")]);
  await Promise.all([typedA, typedAb, ...typedMore]);
  assert.deepEqual(queries(), ["a", "ab", "abcd"]);
  assert.deepEqual(ctx.journalEntries.value.map((e) => e.text), ["answer to abcd"]);
  // Every typed text settles, once the list shows the newest answer.
  assert.deepEqual(settled.sort(), ["a", "ab"]);

  // A newer text's answer that arrives first stays, and the older one's later answer does
  // not replace it; a failed older search is reported but does not empty the list.
  const slow = host.hold("search_transcript_history");
  const older = ctx.journalFlow.updateSearch("x");
  await slow.wasCalled;
  await ctx.journalFlow.updateSearch("xy");
  assert.deepEqual(ctx.journalEntries.value.map((e) => e.text), ["answer to xy"]);
  slow.reject("History query error: interrupted");
  await older;
  await flush();
  assert.deepEqual(ctx.journalEntries.value.map((e) => e.text), ["answer to xy"]);
  assert.deepEqual(consoleErrors, [["Failed to load journal:", "History query error: interrupted"]]);

  // With nothing running, the next text goes out at once again.
  ctx.journalFlow.updateSearch("abcde");
  assert.deepEqual(host.callsTo("search_transcript_history").at(-1), { query: "abcde", limit: 500 });
  await flush();
  assert.deepEqual(ctx.journalEntries.value.map((e) => e.text), ["answer to abcde"]);
});

test("days group in order of first appearance and keep list order; times and days are the stored UTC text", () => {
  const entries = [
    entry(5, "2026-01-06 00:10:00", "just after midnight"),
    entry(4, "2026-01-05 23:59:00", "late", "email", "en"),
    entry(3, "2026-01-06 00:05:00", "out of order"),
    entry(2, "2026-01-05 08:00:00", "unknown labels", "legacy-mode", "xx"),
    entry(1, "2026-01-04 12:00:00", "single"),
  ];
  const root = show(h(JournalView, { entries, modes, languageOptions, copy: uiTexts.en.journal }));
  const days = all(root, "section.journal-day");
  assert.deepEqual(
    days.map((day) => [
      day.querySelector(".journal-day-label").textContent,
      day.querySelector(".journal-day-meta").textContent,
      texts(day, ".journal-item-text"),
    ]),
    [
      ["2026-01-06", "2 entries", ["just after midnight", "out of order"]],
      ["2026-01-05", "2 entries", ["late", "unknown labels"]],
      ["2026-01-04", "1 entries", ["single"]],
    ],
  );
  const auto = languageOptions.find((o) => o.value === "auto").label;
  const english = languageOptions.find((o) => o.value === "en").label;
  assert.deepEqual(texts(root, ".journal-item-meta"), [
    `00:10 · Dictation / ${auto}`,
    `00:05 · Dictation / ${auto}`,
    `23:59 · Email / ${english}`,
    "08:00 · legacy-mode / xx",
    `12:00 · Dictation / ${auto}`,
  ]);
  assert.deepEqual(texts(root, ".journal-day-header .link-button"), Array(3).fill("Export day"));
  assert.equal(root.querySelector(".journal-empty"), null);
  assert.equal(root.querySelector(".journal-status"), null);
});

test("the empty states and the toolbar in both languages", () => {
  const cases = [
    { lang: "en", query: "", shown: "No transcripts yet. Dictate something and it will appear here." },
    { lang: "en", query: "zebra", shown: "No matches for your search." },
    { lang: "en", query: "  ", shown: "No matches for your search." },
    { lang: "tr", query: "", shown: uiTexts.tr.journal.empty },
    { lang: "tr", query: "zebra", shown: uiTexts.tr.journal.noResults },
  ];
  for (const { lang, query, shown } of cases) {
    const copy = uiTexts[lang].journal;
    const root = show(h(JournalView, { entries: [], modes, copy, searchQuery: query }));
    assert.deepEqual(texts(root, ".journal-empty"), [shown], `${lang} "${query}"`);
    const field = root.querySelector(".journal-toolbar input.setting-input.journal-search");
    assert.equal(field.value, query);
    assert.equal(field.getAttribute("placeholder"), copy.search);
    assert.equal(field.getAttribute("autocomplete"), "off");
    assert.equal(root.querySelector(".journal-toolbar .btn-secondary.journal-export-all").textContent, copy.exportAll);
  }
  assert.notEqual(uiTexts.tr.journal.empty, uiTexts.en.journal.empty);
  const turkish = show(h(JournalView, { entries: [entry(1, "2026-01-05 10:00:00", "bir")], copy: uiTexts.tr.journal }));
  assert.equal(turkish.querySelector(".journal-day-meta").textContent, "1 kayıt");
});

test("export of a day and of everything: the result line in the language saved at the answer", async () => {
  const cases = [
    { lang: "en", day: "2026-01-05", answer: "/home/u/Documents/Murvik/murvik-journal-2026-01-05.md",
      line: "Saved to /home/u/Documents/Murvik/murvik-journal-2026-01-05.md" },
    { lang: "tr", day: null, answer: "/home/ü/Belgeler/Murvik/murvik-journal-all.md",
      line: "Kaydedildi: /home/ü/Belgeler/Murvik/murvik-journal-all.md" },
    { lang: "en", day: null, answer: fail("Export write error: No space left on device (os error 28)"),
      line: "Export failed" },
    { lang: "tr", day: "2026-01-05", answer: fail("Documents folder not found"),
      line: uiTexts.tr.journal.exportFailed },
  ];
  for (const { lang, day, answer, line } of cases) {
    const { host, ctx } = setup({ search_transcript_history: [entry(1, "2026-01-05 10:00:00", "one")] });
    await ctx.journalFlow.openJournal();
    const root = show(h(JournalPanel, { ctx }));
    const gate = host.hold("export_transcript_history");
    const button = day ? root.querySelector(".journal-day-header .link-button") : root.querySelector(".journal-export-all");
    button.click();
    await gate.wasCalled;
    assert.deepEqual(gate.args, { day }, `${lang} ${day}`);
    // The language is read when the answer arrives.
    useLanguage(ctx, lang);
    if (answer?.__fail) gate.reject(answer.__fail);
    else gate.resolve(answer);
    await flush();
    assert.equal(ctx.exportStatus.value, line);
    assert.deepEqual(texts(root, ".journal-status"), [line]);
  }
  assert.deepEqual(consoleErrors, [
    ["Export failed:", "Export write error: No space left on device (os error 28)"],
    ["Export failed:", "Documents folder not found"],
  ]);
  assert.notEqual(uiTexts.tr.journal.exportFailed, "Export failed");
});

test("exporting ignores the search; the result line stays until the journal is opened again", async () => {
  const { host, ctx } = setup({ export_transcript_history: "/j/murvik-journal-2026-01-05.md" });
  await ctx.journalFlow.openJournal();
  host.answer("search_transcript_history", [entry(3, "2026-01-05 10:00:00", "needle")]);
  await ctx.journalFlow.updateSearch("needle");
  const root = show(h(JournalPanel, { ctx }));
  root.querySelector(".journal-day-header .link-button").click();
  await flush();
  assert.deepEqual(host.callsTo("export_transcript_history"), [{ day: "2026-01-05" }]);
  await ctx.journalFlow.updateSearch("needl");
  assert.equal(ctx.exportStatus.value, "Saved to /j/murvik-journal-2026-01-05.md");
  await ctx.journalFlow.openJournal();
  assert.equal(ctx.exportStatus.value, "");
  assert.equal(root.querySelector(".journal-status"), null);
  assert.equal(root.querySelector("input.journal-search").value, "");
});

// Lays the scrolling view out as a browser would: `height` px shown, each entry 50 px tall.
function layOut(el, { height, top = 0 }) {
  Object.defineProperty(el, "clientHeight", { get: () => height, configurable: true });
  Object.defineProperty(el, "scrollHeight", { get: () => 50 * el.querySelectorAll(".journal-item").length, configurable: true });
  Object.defineProperty(el, "scrollTop", { value: top, configurable: true, writable: true });
}

function scrollTo(el, top) {
  el.scrollTop = top;
  el.dispatchEvent(new dom.window.Event("scroll"));
  return flush();
}

test("a long answer is drawn a page at a time as the view nears its end; days keep their full counts", async () => {
  // 500 entries, 30 a day: the first page ends inside the second day.
  const entries = Array.from({ length: 500 }, (_, i) => {
    const day = String(1 + Math.floor(i / 30)).padStart(2, "0");
    return entry(1000 - i, `2026-03-${day} 10:00:00`, `entry ${i}`);
  });
  const { ctx } = setup();
  ctx.journalEntries.value = entries;
  const root = show(h(JournalPanel, { ctx }));
  const view = root.querySelector("main.journal-view");
  assert.equal(all(root, ".journal-item").length, journalFirstPage);
  assert.deepEqual(texts(root, ".journal-day-label"), ["2026-03-01", "2026-03-02"]);
  assert.deepEqual(texts(root, ".journal-day-meta"), ["30 entries", "30 entries"]);
  assert.equal(texts(root, ".journal-item-text").at(-1), `entry ${journalFirstPage - 1}`);

  // 2000 px of list in a 600 px view: 1000 px left below is more than a screen and a half.
  layOut(view, { height: 600 });
  await scrollTo(view, 400);
  assert.equal(all(root, ".journal-item").length, journalFirstPage);
  await scrollTo(view, 600);
  const second = journalFirstPage + journalNextPage;
  assert.equal(all(root, ".journal-item").length, second);
  assert.deepEqual(texts(root, ".journal-item-text"), entries.slice(0, second).map((e) => e.text));

  // To the end of the list, and no further than the answer.
  for (let i = 0; i < 10; i++) await scrollTo(view, view.scrollHeight - 600);
  assert.equal(all(root, ".journal-item").length, 500);
  assert.equal(all(root, ".journal-day").length, 17);
  assert.equal(texts(root, ".journal-day-meta").at(-1), "20 entries");

  // The next answer (a keystroke) starts from its first page again.
  view.scrollTop = 0;
  ctx.journalEntries.value = entries.slice(1);
  await flush();
  assert.equal(all(root, ".journal-item").length, journalFirstPage);
  assert.equal(texts(root, ".journal-item-text")[0], "entry 1");
});

test("a view taller than the first page draws more at once, until the list fills it", async () => {
  const entries = Array.from({ length: 300 }, (_, i) => entry(300 - i, "2026-03-01 10:00:00", `entry ${i}`));
  const { ctx } = setup();
  const root = show(h(JournalPanel, { ctx }));
  layOut(root.querySelector("main.journal-view"), { height: 2000 });
  ctx.journalEntries.value = entries;
  await flush();
  // 40 entries (2000 px) fill the view but leave nothing below it; 120 leave 4000 px.
  assert.equal(all(root, ".journal-item").length, journalFirstPage + journalNextPage);
});

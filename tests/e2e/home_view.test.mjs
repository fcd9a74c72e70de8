// The home view in the real window: recent entries copied to the real clipboard by click
// and Enter (not Space), Clear against the real database, the pickers, and the record
// button through a dictation with the overlay pill. With MURVIK_SHOTS set to a folder,
// screenshots of each state are written there.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { By, Key } from "selenium-webdriver";

import { freshUser, launch, writeSettings } from "./harness.mjs";

const model = process.env.MURVIK_E2E_TINY_MODEL;
if (!model) throw new Error("MURVIK_E2E_TINY_MODEL must name a generated speech model");
const shots = process.env.MURVIK_SHOTS;

const ENTRIES = [
  { text: "Send the quarterly numbers to Ayşe before Friday.", mode: "email", language: "en", created_at: "2026-03-02 08:15:00" },
  { text: "Refactor the parser so that every token keeps its source offset; the old positions drift after a macro expansion and the error messages point at the wrong column.", mode: "code", language: "auto", created_at: "2026-03-03 17:42:10" },
  { text: "Yarın sabah toplantıyı yarım saat erteleyelim.", mode: "dictate", language: "tr", created_at: "2026-03-04 23:59:58" },
];

// A user whose configured model is on disk, so the window starts on the home view.
function userWithModel({ history = [], settings = {} } = {}) {
  const user = freshUser();
  writeSettings(user, { model: "base", ...settings });
  const models = path.join(user.dirs.data, "Murvik", "models");
  mkdirSync(models, { recursive: true });
  copyFileSync(model, path.join(models, "ggml-base.bin"));
  if (history.length > 0) {
    // The program's own table, filled before it starts.
    const script = `
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE IF NOT EXISTS transcript_history (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, mode TEXT NOT NULL, language TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')))")
for e in json.loads(sys.argv[2]):
    db.execute("INSERT INTO transcript_history (text, mode, language, created_at) VALUES (?, ?, ?, ?)", (e["text"], e["mode"], e["language"], e["created_at"]))
db.commit()
`;
    const seeded = spawnSync("python3", ["-c", script, path.join(user.dirs.data, "Murvik", "murvik.db"), JSON.stringify(history)], {
      encoding: "utf8",
    });
    assert.equal(seeded.status, 0, seeded.stderr);
  }
  return user;
}

async function homeReady(app) {
  await app.use("main");
  await app.waitFor(async () => {
    const ready = await app.driver.findElements(By.css(".record-btn:not([disabled])"));
    return ready.length === 1;
  }, "the home view with a model loaded", 30000);
}

async function shot(app, label, name) {
  if (!shots) return;
  await app.use(label);
  // A frame of the page as it is now: running transitions ended, then two frames drawn.
  await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const transitions = document.getAnimations().filter((a) => a instanceof CSSTransition);
    Promise.allSettled(transitions.map((a) => a.finished)).then(() =>
      requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
  mkdirSync(shots, { recursive: true });
  writeFileSync(path.join(shots, `${name}.png`), await app.screenshot(), "base64");
}

const css = (app, selector) => app.driver.findElements(By.css(selector));
const textOf = async (app, selector) => {
  const [element] = await css(app, selector);
  return element ? element.getText() : null;
};
const clipboard = () =>
  spawnSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 5000 }).stdout;

test("the empty home view", async () => {
  const app = await launch(userWithModel());
  try {
    await homeReady(app);
    assert.equal(
      (await textOf(app, ".placeholder")).replace(/\s+/g, " "),
      "Press Ctrl+Shift+Space or the button below to start. Audio stays local after model setup.",
    );
    assert.equal(await textOf(app, ".placeholder kbd"), "Ctrl+Shift+Space");
    // The note sits on a line of its own, below the key cap.
    const kbd = await (await css(app, ".placeholder kbd"))[0].getRect();
    const note = await (await css(app, ".placeholder > span"))[0].getRect();
    assert.ok(note.y >= kbd.y + kbd.height, JSON.stringify({ kbd, note }));
    assert.equal(await textOf(app, ".history-empty"), "Audio stays local after model setup.");
    assert.equal((await css(app, ".history-header .link-button")).length, 0);
    await shot(app, "main", "D-home-empty");
  } finally {
    await app.stop();
  }
});

test("recent entries: click and Enter copy to the clipboard, Space does not; Clear empties the history", async () => {
  const app = await launch(userWithModel({ history: ENTRIES }));
  try {
    await homeReady(app);
    await app.waitFor(async () => (await css(app, ".history-item")).length === 3, "the seeded history");
    const items = await css(app, ".history-item");
    // Newest first, the stored time in full.
    assert.equal(await items[0].findElement(By.css(".history-meta")).getText(), "Dictation · 2026-03-04 23:59:58");
    assert.equal(await items[2].findElement(By.css(".history-meta")).getText(), "Email · 2026-03-02 08:15:00");
    await shot(app, "main", "D-home-history");

    // Every state the list goes through, so that the 1500 ms tag is seen however slow
    // the machine is.
    await app.driver.executeScript(`
      const panel = document.querySelector(".history-panel");
      const log = (window.__itemLog = []);
      const note = () => {
        const states = JSON.stringify([...panel.querySelectorAll(".history-item")].map((item) => [
          item.classList.contains("expanded"), item.querySelector(".copied-tag")?.textContent ?? null]));
        if (log.at(-1) !== states) log.push(states);
      };
      new MutationObserver(note).observe(panel, { subtree: true, attributes: true, childList: true, characterData: true });
      note();`);
    const itemLog = async () => (await app.driver.executeScript("return window.__itemLog")).map((entry) => JSON.parse(entry));
    const plain = [false, null];

    await app.value("main", "copy_to_clipboard", { text: "before" });
    assert.equal(clipboard(), "before");
    await items[1].sendKeys(Key.SPACE);
    assert.equal(await app.driver.executeScript("return document.activeElement?.classList.contains('history-item')"), true);
    // Anything the key did would be drawn by now: the page renders in microtasks.
    assert.deepEqual(await itemLog(), [[plain, plain, plain]]);
    await items[1].sendKeys(Key.ENTER);
    await app.waitFor(async () => clipboard() === ENTRIES[1].text, "Enter to copy the entry");
    await shot(app, "main", "D-home-history-expanded");
    await items[0].click();
    await app.waitFor(async () => clipboard() === ENTRIES[2].text, "a click to copy the entry");
    const tagGone = JSON.stringify([[true, null], plain, plain]);
    await app.waitFor(async () => JSON.stringify((await itemLog()).at(-1)) === tagGone, "the tag to go");
    const log = await itemLog();
    // Space did nothing: Enter's state comes first, the second entry expanded and tagged.
    assert.deepEqual(log.slice(0, 2), [
      [plain, plain, plain],
      [plain, [true, "Copied"], plain],
    ]);
    // The click moved the expansion and the tag to the first entry in one step (the second
    // entry's tag may have gone on its own before, on a slow machine).
    assert.ok(log.some((states) => JSON.stringify(states) === JSON.stringify([[true, "Copied"], plain, plain])), JSON.stringify(log));
    for (const states of log) {
      assert.ok(states.filter(([expanded]) => expanded).length <= 1, JSON.stringify(log));
      assert.ok(states.filter(([, tag]) => tag).length <= 1, JSON.stringify(log));
    }

    await (await css(app, ".history-header .link-button"))[0].click();
    await app.waitFor(async () => (await css(app, ".history-item")).length === 0, "the list to empty");
    assert.equal(await textOf(app, ".history-empty"), "Audio stays local after model setup.");
    assert.deepEqual(await app.value("main", "get_transcript_history", { limit: 10 }), []);
  } finally {
    await app.stop();
  }
});

test("the pickers change the saved mode and language at once and save them", async () => {
  const user = userWithModel();
  const app = await launch(user);
  try {
    await homeReady(app);
    const [modePicker, languagePicker] = await css(app, ".selectors select.select");
    await app.waitFor(async () => (await modePicker.findElements(By.css("option"))).length === 5, "the modes");
    await modePicker.findElement(By.css('option[value="email"]')).click();
    await languagePicker.findElement(By.css('option[value="de"]')).click();
    assert.equal(await textOf(app, ".transcript-meta"), "EMAIL · DEUTSCH");
    const file = path.join(user.dirs.data, "Murvik", "settings.json");
    await app.waitFor(() => {
      const saved = JSON.parse(readFileSync(file, "utf8"));
      return saved.mode === "email" && saved.language === "de";
    }, "the picks to be saved");
    await shot(app, "main", "D-home-picked");
  } finally {
    await app.stop();
  }
});

test("the record button through a dictation, with the overlay pill", async () => {
  const app = await launch(userWithModel({ settings: { auto_paste: false } }));
  try {
    await homeReady(app);
    // Every state the overlay's pill shows, as it changes.
    await app.use("overlay");
    await app.driver.executeScript(`
      const root = document.querySelector(".overlay-root");
      const seen = (window.__pillSeen = []);
      const note = () => {
        const pill = root.querySelector(".overlay-pill");
        const shown = pill.classList[1] + (pill.querySelector(".rec-label").textContent === "Transcribing…" ? " Transcribing…" : "");
        if (seen.at(-1) !== shown) seen.push(shown);
      };
      new MutationObserver(note).observe(root, { subtree: true, attributes: true, childList: true, characterData: true });
      note();`);
    await app.use("main");
    await (await css(app, ".record-btn"))[0].click();
    await app.waitFor(async () => (await css(app, ".record-btn.active:not([disabled])")).length === 1, "recording");
    await app.waitFor(async () => /^0:0[1-9]$/.test(await textOf(app, ".status-pill .status-text")), "the timer to count");
    // The icon pulses and the status dot blinks, drawn into their style step by step: a few
    // of their steps, as they come.
    const drawn = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const icon = document.querySelector(".record-icon");
      const dot = document.querySelector(".status-pill .status-dot");
      const seen = { icon: new Set([icon.style.transform]), dot: new Set([dot.style.opacity]) };
      const enough = () => seen.icon.size >= 3 && seen.dot.size >= 3;
      const watch = new MutationObserver(() => {
        seen.icon.add(icon.style.transform);
        seen.dot.add(dot.style.opacity);
        if (enough()) finish();
      });
      const finish = () => { watch.disconnect(); clearTimeout(late); done({ icon: [...seen.icon], dot: [...seen.dot] }); };
      const late = setTimeout(finish, 15000);
      watch.observe(icon, { attributes: true, attributeFilter: ["style"] });
      watch.observe(dot, { attributes: true, attributeFilter: ["style"] });`);
    assert.ok(drawn.icon.length >= 3 && drawn.icon.every((v) => {
      const scale = Number(/^scale\(([\d.]+)\)$/.exec(v)?.[1]);
      return scale >= 0.94 && scale <= 1;
    }), JSON.stringify(drawn));
    assert.ok(drawn.dot.length >= 3 && drawn.dot.every((v) => Number(v) >= 0.4 && Number(v) <= 1), JSON.stringify(drawn));
    await app.use("overlay");
    await app.waitFor(async () => /^0:0[0-9]$/.test(await textOf(app, ".overlay-pill.recording .rec-label")), "the overlay's timer");
    assert.equal((await css(app, ".overlay-pill.recording .rec-dot")).length, 1);
    await shot(app, "main", "D-home-recording");
    await shot(app, "overlay", "D-overlay-recording");

    await app.use("main");
    await (await css(app, ".record-btn"))[0].click();
    // However short the processing is, the overlay has been told, and the window ends in
    // the state of a finished or failed dictation.
    await app.waitFor(async () => (await css(app, ".record-btn.processing, .record-btn:not(.processing):not(.active):not([disabled])")).length === 1, "processing or done");
    if ((await css(app, ".record-btn.processing")).length === 1) {
      await shot(app, "main", "D-home-processing");
      await shot(app, "overlay", "D-overlay-processing");
      await app.use("main");
    }
    await app.waitFor(async () => (await css(app, ".record-btn:not(.processing):not([disabled])")).length === 1, "the dictation to end", 60000);
    const status = await textOf(app, ".status-pill .status-text");
    assert.ok(status === "Copied" || status.startsWith("Error: "), status);
    // Both have their style sheet's look again.
    assert.deepEqual(await app.driver.executeScript(
      `return [document.querySelector(".record-icon").style.cssText, document.querySelector(".status-pill .status-dot").style.cssText]`),
      ["", ""]);
    await app.use("overlay");
    assert.deepEqual(await app.driver.executeScript("return window.__pillSeen"), [
      "idle",
      "recording",
      "processing Transcribing…",
      "idle",
    ]);
    assert.equal(await textOf(app, ".overlay-pill .rec-label"), "");
    await app.use("main");
    await shot(app, "main", "D-home-after");
  } finally {
    await app.stop();
  }
});

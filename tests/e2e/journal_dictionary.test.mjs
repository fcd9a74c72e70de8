// The journal and the dictionary in the real window: seeded history by day, a search, an
// export written to disk, and a vocabulary entry that corrects the next real dictation.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import { By } from "selenium-webdriver";

import { freshUser, launch, writeSettings } from "./harness.mjs";

const tinyModel = process.env.MURVIK_E2E_TINY_MODEL;

function dbFile(user) {
  return path.join(user.dirs.data, "Murvik", "murvik.db");
}

// Runs SQL on the program's database file with the sqlite3 shell; rows come back as JSON.
function sql(user, statements) {
  mkdirSync(path.dirname(dbFile(user)), { recursive: true });
  const run = spawnSync("sqlite3", ["-json", dbFile(user)], { input: statements, encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim() === "" ? [] : JSON.parse(run.stdout);
}

// The same table the program creates, with chosen times.
function seedHistory(user, rows) {
  const values = rows.map((r) => `('${r.text}', '${r.mode}', '${r.language}', '${r.created_at}')`).join(",\n");
  sql(
    user,
    `CREATE TABLE IF NOT EXISTS transcript_history (id INTEGER PRIMARY KEY AUTOINCREMENT,
       text TEXT NOT NULL, mode TEXT NOT NULL, language TEXT NOT NULL,
       created_at TEXT NOT NULL DEFAULT (datetime('now')));
     INSERT INTO transcript_history (text, mode, language, created_at) VALUES ${values};`,
  );
}

const nav = (label) => By.xpath(`//nav[@aria-label='Primary']//button[span[text()='${label}']]`);

async function texts(app, css) {
  return app.driver.executeScript(
    `return [...document.querySelectorAll(${JSON.stringify(css)})].map((el) => el.textContent)`,
  );
}

async function waitForTexts(app, css, expected, what) {
  let last;
  await app
    .waitFor(async () => {
      last = await texts(app, css);
      return JSON.stringify(last) === JSON.stringify(expected);
    }, what)
    .catch((error) => {
      throw new Error(`${error.message.split("\n")[0]}: last saw ${JSON.stringify(last)}`);
    });
}

async function typeInto(element, text) {
  await element.clear();
  if (text !== "") await element.sendKeys(text);
}

// Loaded model: the pill's ready state (the shortcut may be taken on a shared display).
const modelLoaded = (app) =>
  app.waitFor(
    async () => (await app.driver.findElements(By.css(".status-pill.ready"))).length === 1,
    "the model to be loaded",
    60000,
  );

test("the journal lists seeded history by day, searches as typed and exports to Markdown", async () => {
  const user = freshUser();
  writeSettings(user);
  seedHistory(user, [
    { created_at: "2026-01-04 09:15:00", mode: "dictate", language: "auto", text: "Morning notes about the garden" },
    { created_at: "2026-01-05 08:00:00", mode: "email", language: "en", text: "Dear team, the needle report is attached" },
    { created_at: "2026-01-05 23:59:00", mode: "code", language: "tr", text: "rename the needle function" },
  ]);
  const app = await launch(user);
  try {
    await app.use("main");
    await app.driver.findElement(nav("Journal")).click();
    await waitForTexts(app, ".journal-day-label", ["2026-01-05", "2026-01-04"], "the two days, newest first");
    assert.deepEqual(await texts(app, ".content-topbar h1, .content-topbar h2"), ["Journal"]);
    assert.deepEqual(await texts(app, ".journal-day-meta"), ["2 entries", "1 entries"]);
    assert.deepEqual(await texts(app, ".journal-item-meta"), [
      "23:59 · Code / Turkish",
      "08:00 · Email / English",
      "09:15 · Dictation / Auto",
    ]);
    assert.deepEqual(await texts(app, ".journal-item-text"), [
      "rename the needle function",
      "Dear team, the needle report is attached",
      "Morning notes about the garden",
    ]);

    const search = await app.driver.findElement(By.css("input.journal-search"));
    assert.equal(await search.getAttribute("placeholder"), "Search transcripts...");
    assert.equal(await search.getAttribute("spellcheck"), "false");
    await search.sendKeys("NEEDLE");
    await waitForTexts(app, ".journal-item-text", ["rename the needle function", "Dear team, the needle report is attached"], "the needle entries");
    await typeInto(search, "zebra");
    await waitForTexts(app, ".journal-empty", ["No matches for your search."], "the no-match text");
    await typeInto(search, "rename");
    await waitForTexts(app, ".journal-item-text", ["rename the needle function"], "one entry of the day");

    // "Export day" writes every entry of the day, not only those the search shows.
    await app.driver.findElement(By.css(".journal-day-header .link-button")).click();
    await app.waitFor(async () => (await texts(app, ".journal-status")).length === 1, "the result line");
    const [line] = await texts(app, ".journal-status");
    assert.match(line, /^Saved to \//);
    const written = line.slice("Saved to ".length);
    assert.equal(written, path.join(user.dirs.home, "Documents", "Murvik", "murvik-journal-2026-01-05.md"));
    assert.equal(
      readFileSync(written, "utf8"),
      "# Murvik journal — 2026-01-05\n\n\n## 2026-01-05\n\n" +
        "- **08:00** (email/en) Dear team, the needle report is attached\n" +
        "- **23:59** (code/tr) rename the needle function\n",
    );
    assert.equal(statSync(written).mode & 0o777, 0o600);

    await app.driver.findElement(By.css("button.journal-export-all")).click();
    const all = path.join(path.dirname(written), "murvik-journal-all.md");
    await waitForTexts(app, ".journal-status", [`Saved to ${all}`], "the export-all result line");
    const journal = readFileSync(all, "utf8");
    assert.ok(journal.startsWith("# Murvik journal — all\n\n\n## 2026-01-04\n\n- **09:15** (dictate/auto) Morning notes"), journal);
    assert.match(journal, /\n\n## 2026-01-05\n\n- \*\*08:00\*\* \(email\/en\)/);

    // A new opening starts over: empty search, no result line, every entry.
    await app.driver.findElement(nav("Home")).click();
    await app.driver.findElement(nav("Journal")).click();
    await waitForTexts(app, ".journal-item-text", [
      "rename the needle function",
      "Dear team, the needle report is attached",
      "Morning notes about the garden",
    ], "the whole list again");
    assert.equal(await app.driver.findElement(By.css("input.journal-search")).getAttribute("value"), "");
    assert.deepEqual(await texts(app, ".journal-status"), []);
  } finally {
    await app.stop();
  }
});

test("a dictionary entry added in the view corrects the next dictation and is removed again", async () => {
  assert.ok(tinyModel, "MURVIK_E2E_TINY_MODEL names a generated model");
  const user = freshUser();
  writeSettings(user, { model: "base", mode: "dictate" });
  const models = path.join(user.dirs.data, "Murvik", "models");
  mkdirSync(models, { recursive: true });
  copyFileSync(tinyModel, path.join(models, "ggml-base.bin"));

  // A few words of speech, played into the test microphone while a dictation records.
  const work = mkdtempSync(path.join(process.env.MURVIK_TEST_ENV_ROOT ?? os.tmpdir(), "e2e-speech-"));
  const speech = path.join(work, "speech.wav");
  const made = spawnSync("sh", ["-c", `espeak-ng -w "$1.raw.wav" 'please check the numbers' && sox -q "$1.raw.wav" -r 48000 -c 2 "$1"`, "sh", speech]);
  assert.equal(made.status, 0, String(made.stderr));

  const app = await launch(user);
  const dictate = async () => {
    assert.equal(await app.value("main", "start_recording", { lang: "en", mode: "dictate" }), null);
    const played = spawnSync("paplay", ["-d", "spk", speech], { env: user.env, encoding: "utf8" });
    assert.equal(played.status, 0, played.stderr);
    // The transcription runs on the CPU; this bounds a hang, it does not time the work.
    const answer = await app.post(
      "main",
      `(id) => JSON.stringify({ id, cmd: "stop_recording", args: {} })`,
      120000,
    );
    assert.ok(answer.ok, JSON.stringify(answer));
    return answer.value;
  };
  const newestHistory = () => sql(user, "SELECT text FROM transcript_history ORDER BY id DESC LIMIT 1;")[0]?.text;

  try {
    await app.use("main");
    await modelLoaded(app);
    const heard = (await dictate()).trim();
    assert.notEqual(heard, "", "the generated model always gives a word");
    assert.equal(newestHistory(), heard);

    await app.driver.findElement(nav("Dictionary")).click();
    await waitForTexts(app, ".vocab-wrong", ["grasshopper", "rhino", "revit", "autocad", "camel case", "snake case"], "the six defaults");
    const [wrong, correct] = await app.driver.findElements(By.css(".vocab-add input.setting-input"));
    await wrong.sendKeys(`  ${heard} `);
    await correct.sendKeys("Corrected");
    await app.driver.findElement(By.css(".vocab-add button.btn-small")).click();
    await waitForTexts(app, ".vocab-wrong", ["grasshopper", "rhino", "revit", "autocad", "camel case", "snake case", heard], "the new entry");
    assert.deepEqual(await texts(app, ".vocab-item:nth-child(7) > *"), [heard, "→", "Corrected", "all", "×"]);
    assert.equal(await wrong.getAttribute("value"), "");
    assert.equal(await correct.getAttribute("value"), "");
    assert.deepEqual(sql(user, `SELECT correct, mode FROM vocabulary WHERE id = (SELECT MAX(id) FROM vocabulary);`), [
      { correct: "Corrected", mode: null },
    ]);

    // The same entry again is refused by the store, and the fields keep their texts.
    await wrong.sendKeys(heard);
    await correct.sendKeys("Other");
    await app.driver.findElement(By.css(".vocab-add button.btn-small")).click();
    await waitForTexts(app, ".vocab-error", ["This vocabulary entry already exists for the selected mode"], "the refusal");
    assert.equal(await wrong.getAttribute("value"), heard);

    assert.equal((await dictate()).trim(), "Corrected");
    assert.equal(newestHistory(), "Corrected");

    const rows = await app.driver.findElements(By.css(".vocab-item"));
    await (await rows[6].findElement(By.css("button.vocab-remove"))).click();
    await waitForTexts(app, ".vocab-wrong", ["grasshopper", "rhino", "revit", "autocad", "camel case", "snake case"], "the entry to go");
    assert.deepEqual(await texts(app, ".vocab-error"), []);
    assert.deepEqual(sql(user, "SELECT COUNT(*) AS n FROM vocabulary WHERE correct = 'Corrected';"), [{ n: 0 }]);
  } finally {
    await app.stop();
  }
});

// Where a box lies against another: how far each edge is inside it (negative: outside).
const INSIDE = `
window.__inside = (inner, outer) => {
  const a = inner.getBoundingClientRect();
  const b = outer.getBoundingClientRect();
  return { left: a.left - b.left, right: b.right - a.right, top: a.top - b.top, bottom: b.bottom - a.bottom };
};`;

function assertInside(edges, what) {
  for (const [edge, gap] of Object.entries(edges)) assert.ok(gap >= 0, `${what}: ${edge} edge ${gap}px outside (${JSON.stringify(edges)})`);
}

test("a 5,000-character word wraps in the card, the recent list, the journal and the dictionary, whose × stays in reach", async () => {
  assert.ok(tinyModel, "MURVIK_E2E_TINY_MODEL names a generated model");
  const user = freshUser();
  writeSettings(user, { model: "base", mode: "dictate", auto_paste: false });
  const models = path.join(user.dirs.data, "Murvik", "models");
  mkdirSync(models, { recursive: true });
  copyFileSync(tinyModel, path.join(models, "ggml-base.bin"));
  const work = mkdtempSync(path.join(process.env.MURVIK_TEST_ENV_ROOT ?? os.tmpdir(), "e2e-speech-"));
  const speech = path.join(work, "speech.wav");
  const made = spawnSync("sh", ["-c", `espeak-ng -w "$1.raw.wav" 'a long word' && sox -q "$1.raw.wav" -r 48000 -c 2 "$1"`, "sh", speech]);
  assert.equal(made.status, 0, String(made.stderr));
  const long = "Pneumono".repeat(625);

  const app = await launch(user);
  const dictate = async () => {
    assert.equal(await app.value("main", "start_recording", { lang: "en", mode: "dictate" }), null);
    const played = spawnSync("paplay", ["-d", "spk", speech], { env: user.env, encoding: "utf8" });
    assert.equal(played.status, 0, played.stderr);
    const answer = await app.post("main", `(id) => JSON.stringify({ id, cmd: "stop_recording", args: {} })`, 120000);
    assert.ok(answer.ok, JSON.stringify(answer));
    return answer.value;
  };
  const page = (script, ...args) => app.driver.executeScript(INSIDE + script, ...args);
  try {
    await app.use("main");
    await modelLoaded(app);
    // Whatever the model hears becomes the long word, through the dictionary; the second
    // dictation is the page's own, by its record button, so that the card shows it.
    const heard = (await dictate()).trim();
    await app.value("main", "add_vocabulary", { wrong: heard, correct: long, mode: null });
    await app.driver.findElement(By.css(".record-btn")).click();
    await app.waitFor(async () => (await app.driver.findElements(By.css(".record-btn.active"))).length === 1, "recording");
    const played = spawnSync("paplay", ["-d", "spk", speech], { env: user.env, encoding: "utf8" });
    assert.equal(played.status, 0, played.stderr);
    await app.driver.findElement(By.css(".record-btn")).click();

    await app.waitFor(async () => (await texts(app, ".transcript")).join("") === long, "the card to show the word", 120000);
    const home = await page(`
      const card = document.querySelector(".transcript-card");
      const area = document.querySelector(".transcript-area");
      const item = document.querySelector(".history-item");
      return { card: __inside(document.querySelector(".transcript"), area), cardWide: area.scrollWidth - area.clientWidth,
               grid: __inside(card, document.querySelector(".home-grid")),
               item: __inside(item, document.querySelector(".history-panel")) };`);
    assertInside(home.card, "the transcript in its card");
    assert.equal(home.cardWide, 0, "the card does not scroll sideways");
    assertInside(home.grid, "the card in the home grid");
    assertInside(home.item, "the recent entry in its panel");
    // Expanded, the recent entry shows the word in full, wrapped inside the panel.
    await app.driver.findElement(By.css(".history-item")).click();
    const expanded = await page(`
      const item = document.querySelector(".history-item.expanded");
      const text = item.querySelector(".history-text");
      return { item: __inside(item, document.querySelector(".history-panel")), lines: text.getBoundingClientRect().height / parseFloat(getComputedStyle(text).lineHeight), wide: text.scrollWidth - text.clientWidth };`);
    assertInside({ left: expanded.item.left, right: expanded.item.right }, "the expanded entry in its panel");
    assert.equal(expanded.wide, 0);
    assert.ok(expanded.lines > 10, `the word wraps over many lines (${expanded.lines})`);

    await app.driver.findElement(nav("Journal")).click();
    await app.waitFor(async () => (await texts(app, ".journal-item-text"))[0] === long, "the journal entry");
    const journal = await page(`
      const view = document.querySelector(".journal-view");
      const item = document.querySelector(".journal-item");
      return { item: __inside(item, view), wide: view.scrollWidth - view.clientWidth };`);
    assertInside({ left: journal.item.left, right: journal.item.right }, "the journal entry in its view");
    assert.equal(journal.wide, 0, "the journal does not scroll sideways");

    await app.driver.findElement(nav("Dictionary")).click();
    await app.waitFor(async () => (await texts(app, ".vocab-correct")).includes(long), "the long entry");
    const row = await page(`
      const item = [...document.querySelectorAll(".vocab-item")].find((r) => r.querySelector(".vocab-correct").textContent.length > 1000);
      const remove = item.querySelector(".vocab-remove");
      remove.scrollIntoView({ block: "center" });
      const r = remove.getBoundingClientRect();
      return { remove: __inside(remove, item), row: __inside(item, document.querySelector(".vocab-list")),
               index: [...item.parentElement.children].indexOf(item) + 1,
               hit: document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === remove };`);
    assertInside(row.remove, "the × in its row");
    assertInside({ left: row.row.left, right: row.row.right }, "the row in the list");
    assert.equal(row.hit, true, "the × is what a click at its place reaches");
    await app.driver.findElement(By.css(`.vocab-item:nth-child(${row.index}) button.vocab-remove`)).click();
    await app.waitFor(async () => !(await texts(app, ".vocab-correct")).includes(long), "the long entry to go");
    assert.deepEqual(sql(user, "SELECT COUNT(*) AS n FROM vocabulary WHERE length(correct) = 5000;"), [{ n: 0 }]);
  } finally {
    await app.stop();
  }
});

test("the day header sticks flush with the top of the list, and the scroll bar's strip stays clear of cards and buttons", async () => {
  const user = freshUser();
  writeSettings(user);
  const rows = [];
  for (let day = 1; day <= 3; day++) {
    for (let i = 0; i < 10; i++) {
      rows.push({ created_at: `2026-02-0${day} ${String(10 + i).padStart(2, "0")}:00:00`, mode: "dictate", language: "en", text: `entry ${day}-${i} with a few words to fill the line` });
    }
  }
  seedHistory(user, rows);
  sql(user, `CREATE TABLE IF NOT EXISTS vocabulary (id INTEGER PRIMARY KEY AUTOINCREMENT, wrong TEXT NOT NULL, correct TEXT NOT NULL, mode TEXT);
    INSERT INTO vocabulary (wrong, correct, mode) VALUES ${Array.from({ length: 40 }, (_, i) => `('wrong${i}', 'right${i}', NULL)`).join(",")};`);
  const app = await launch(user);
  const page = (script, ...args) => app.driver.executeScript(INSIDE + script, ...args);
  try {
    await app.use("main");
    await app.driver.findElement(nav("Journal")).click();
    await app.waitFor(async () => (await texts(app, ".journal-day-label")).length === 3, "three days");
    // Scrolled into the second day: its header is stuck, and what lies under the top edge
    // of the list is that header, not the previous day's last card.
    const stuck = await page(`
      const view = document.querySelector(".journal-view");
      const second = document.querySelectorAll(".journal-day")[1];
      view.scrollTop = second.offsetTop - view.offsetTop + 120;
      const top = view.getBoundingClientRect().top;
      const header = second.querySelector(".journal-day-header");
      const x = header.getBoundingClientRect().left + 40;
      const seen = [1, 6, 12, 17].map((dy) => document.elementFromPoint(x, top + dy)?.closest(".journal-day-header, .journal-item")?.className ?? null);
      return { gap: header.getBoundingClientRect().top - top, seen, scrolled: view.scrollTop };`);
    assert.ok(stuck.scrolled > 0, "the list scrolls");
    assert.deepEqual(stuck.seen, Array(4).fill("journal-day-header"), JSON.stringify(stuck));
    assert.ok(stuck.gap <= 0, `the header sticks ${stuck.gap}px below the top`);

    // The scroll bar is drawn over the right edge of the scrolling view; the strip it takes
    // (GTK's overlay bar, at most 8px, plus a margin) holds no card and no button.
    const views = {
      journal: ".journal-item, .journal-day-header .link-button, .journal-export-all",
      dictionary: ".vocab-item, .vocab-remove, .vocab-add .btn-small",
      settings: ".settings-section, .settings-view button",
    };
    for (const [name, selector] of Object.entries(views)) {
      if (name === "dictionary") await app.driver.findElement(nav("Dictionary")).click();
      if (name === "settings") await app.driver.findElement(nav("Settings")).click();
      await app.waitFor(() => page(`return document.querySelectorAll(${JSON.stringify(selector)}).length > 3`), name);
      const clear = await page(`
        const view = document.querySelector("main.main");
        const right = view.getBoundingClientRect().right;
        return { scrolls: view.scrollHeight > view.clientHeight,
                 least: Math.min(...[...document.querySelectorAll(${JSON.stringify(selector)})].map((el) => right - el.getBoundingClientRect().right)) };`);
      assert.equal(clear.scrolls, true, `${name} scrolls`);
      assert.ok(clear.least >= 10, `${name}: a box ends ${clear.least}px from the scroll bar's edge`);
    }
  } finally {
    await app.stop();
  }
});

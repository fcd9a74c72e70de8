// The dictionary's rows in the real window at the default and a narrow size: words wrap
// between each other, never inside one that fits its row.
import assert from "node:assert/strict";
import { test } from "node:test";

import { By } from "selenium-webdriver";

import { freshUser, launch, writeSettings } from "./harness.mjs";

test("dictionary rows wrap between words: no word that fits its row is split, at 960 and 820 wide, in both languages", async () => {
  const phrase = ["please remember the quarterly budget meeting", "Please remember the quarterly budget meeting on Thursday"];
  const long = "Pneumono".repeat(625);
  for (const language of ["en", "tr"]) {
    const user = freshUser();
    writeSettings(user, { ui_language: language });
    const app = await launch(user);
    try {
      // After the defaults, which start-up puts into an empty list.
      await app.waitFor(async () => (await app.value("main", "get_vocabulary", {})).length === 6, "the default entries");
      await app.value("main", "add_vocabulary", { wrong: phrase[0], correct: phrase[1], mode: "email" });
      await app.value("main", "add_vocabulary", { wrong: "lungword", correct: long, mode: null });
      await app.use("main");
      await app.driver.findElement(By.css(".sidebar-nav button:nth-child(3)")).click();
      const entries = ["grasshopper", "rhino", "revit", "autocad", "camel case", "snake case", phrase[0], "lungword"];
      await app.waitFor(
        async () =>
          JSON.stringify(await app.driver.executeScript("return [...document.querySelectorAll('.vocab-wrong')].map((el) => el.textContent)")) ===
          JSON.stringify(entries),
        "the seeded entries and the two added",
      );
      for (const [width, height] of [[960, 680], [820, 560]]) {
        await app.resizeMain(width, height);
        // Each word's line boxes through a Range over its characters: one box is a whole word.
        const rows = await app.driver.executeScript(`
          return [...document.querySelectorAll(".vocab-item")].map((item) => {
            const style = getComputedStyle(item);
            const inner = item.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
            const words = [];
            for (const span of item.querySelectorAll(".vocab-wrong, .vocab-correct")) {
              const node = span.firstChild;
              for (const match of node.data.matchAll(/\\S+/g)) {
                const range = document.createRange();
                range.setStart(node, match.index);
                range.setEnd(node, match.index + match[0].length);
                const boxes = [...range.getClientRects()];
                words.push({ word: match[0].length > 40 ? "(long)" : match[0], boxes: boxes.length,
                             width: boxes.reduce((sum, b) => sum + b.width, 0), tops: boxes.map((b) => Math.round(b.top)) });
              }
            }
            return { inner, wide: item.scrollWidth - item.clientWidth, words };
          });`);
        const at = `${width}x${height} ${language}`;
        for (const row of rows) {
          assert.equal(row.wide, 0, `${at}: a row overflows sideways: ${JSON.stringify(row.words.map((w) => w.word))}`);
          for (const w of row.words) {
            if (w.word === "(long)") assert.ok(w.boxes > 1, `${at}: the long word wraps inside its row`);
            else assert.equal(w.boxes, 1, `${at}: "${w.word}" is split over ${w.boxes} lines`);
          }
        }
        // The phrase fills its lines: as few lines as its words' width needs, and one more.
        const phraseRow = rows.find((r) => r.words.some((w) => w.word === "Thursday"));
        const lines = new Set(phraseRow.words.flatMap((w) => w.tops)).size;
        const needed = Math.ceil(phraseRow.words.reduce((sum, w) => sum + w.width, 0) / phraseRow.inner);
        assert.ok(lines <= needed + 1, `${at}: the phrase takes ${lines} lines where ${needed} hold its words`);
        const sideways = await app.driver.executeScript(
          "const v = document.querySelector('.settings-view'); return v.scrollWidth - v.clientWidth");
        assert.equal(sideways, 0, `${at}: the view scrolls sideways`);
      }
    } finally {
      await app.stop();
    }
  }
});

// Screenshots of the journal and the dictionary in both themes and both languages, for
// looking at by eye. Not a test: run inside scripts/with-test-env with MURVIK_BINARY set,
//   node journal_dictionary_shots.mjs OUTPUT_FOLDER [PREFIX]
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { By } from "selenium-webdriver";

import { freshUser, launch, writeSettings } from "./harness.mjs";

const [out = ".", prefix = "G-"] = process.argv.slice(2);
mkdirSync(out, { recursive: true });

const history = [
  ["2026-01-04 09:15:00", "dictate", "auto", "Morning notes about the garden: water the tomatoes, fix the fence by the shed."],
  ["2026-01-05 08:00:00", "email", "en", "Dear team, the quarterly report is attached. Please send comments before Friday. Best regards, Ada"],
  ["2026-01-05 14:30:00", "meeting", "tr", "Toplantı notları: tasarım incelemesi perşembeye kaldı, maliyet tablosu güncellenecek."],
  ["2026-01-05 23:59:00", "code", "en", "rename the fetchUser function to loadUser and make it async"],
];

function seed(user) {
  const db = path.join(user.dirs.data, "Murvik", "murvik.db");
  const q = (s) => `'${s.replaceAll("'", "''")}'`;
  const rows = history.map(([at, mode, lang, text]) => `(${q(text)}, ${q(mode)}, ${q(lang)}, ${q(at)})`).join(",");
  const run = spawnSync("sqlite3", [db], {
    input: `CREATE TABLE transcript_history (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL,
      mode TEXT NOT NULL, language TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')));
      INSERT INTO transcript_history (text, mode, language, created_at) VALUES ${rows};
      CREATE TABLE vocabulary (id INTEGER PRIMARY KEY AUTOINCREMENT, wrong TEXT NOT NULL, correct TEXT NOT NULL, mode TEXT);
      INSERT INTO vocabulary (wrong, correct, mode) VALUES ('grasshopper', 'Grasshopper', 'architecture'),
        ('autocad', 'AutoCAD', 'architecture'), ('snake case', 'snake_case', 'code'),
        ('please remember the quarterly budget meeting', 'Please remember the quarterly budget meeting on Thursday', 'email'),
        ('rhino', 'Rhino', 'architecture'),
        ('camel case', 'camelCase', 'code'), ('teh', 'the', NULL), ('murvick', 'Murvik', NULL),
        ('${"Pneumono".repeat(625)}', 'lung', NULL);`,
    encoding: "utf8",
  });
  if (run.status !== 0) throw new Error(run.stderr);
}

async function shoot(app, name) {
  // Let the web fonts and layout settle before the picture; only the picture waits on it.
  await app.driver.executeAsyncScript("const done = arguments[0]; document.fonts.ready.then(() => requestAnimationFrame(() => done()))");
  writeFileSync(path.join(out, `${prefix}${name}.png`), await app.screenshot(), "base64");
}

for (const theme of ["light", "dark"]) {
  for (const lang of ["en", "tr"]) {
    const user = freshUser();
    writeSettings(user, { theme, ui_language: lang });
    seed(user);
    const app = await launch(user);
    try {
      await app.use("main");
      const nav = async (index) => (await app.driver.findElements(By.css(".sidebar-nav button")))[index].click();
      await nav(1);
      await app.driver.wait(async () => (await app.driver.findElements(By.css(".journal-item"))).length === 4, 10000);
      await app.driver.findElement(By.css(".journal-export-all")).click();
      await app.driver.wait(async () => (await app.driver.findElements(By.css(".journal-status"))).length === 1, 10000);
      await shoot(app, `journal-${theme}-${lang}`);
      await app.driver.findElement(By.css("input.journal-search")).sendKeys("zzz");
      await app.driver.wait(async () => (await app.driver.findElements(By.css(".journal-empty"))).length === 1, 10000);
      await shoot(app, `journal-empty-${theme}-${lang}`);

      await nav(2);
      await app.driver.wait(async () => (await app.driver.findElements(By.css(".vocab-item"))).length === 9, 10000);
      await shoot(app, `dictionary-${theme}-${lang}`);
      await app.resizeMain(820, 560);
      await shoot(app, `dictionary-820-${theme}-${lang}`);
      await app.resizeMain(960, 680);
      // The end of the list: the long entry's row and its remove button, the scroll bar beside.
      await app.driver.executeScript(`const v = document.querySelector(".settings-view"); v.scrollTop = v.scrollHeight;`);
      await shoot(app, `dictionary-end-${theme}-${lang}`);
      await app.driver.executeScript(`document.querySelector(".settings-view").scrollTop = 0;`);
      const [wrong, correct] = await app.driver.findElements(By.css(".vocab-add input"));
      await wrong.sendKeys("teh");
      await correct.sendKeys("the");
      await app.driver.findElement(By.css(".vocab-add button")).click();
      await app.driver.wait(async () => (await app.driver.findElements(By.css(".vocab-error"))).length === 1, 10000);
      await shoot(app, `dictionary-error-${theme}-${lang}`);
    } finally {
      await app.stop();
    }
  }
}

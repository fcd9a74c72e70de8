// Screenshots of the main window's views in both themes and both interface languages,
// for looking at by eye. Not a test: run inside scripts/with-test-env with
//   MURVIK_BINARY=... node shots.mjs OUT_DIR MODEL_FILE [PREFIX]
// MODEL_FILE is any model file the program loads (a generated one will do).
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { freshUser, launch, writeSettings } from "./harness.mjs";

const [outDir, modelFile, prefix = "B"] = process.argv.slice(2);
if (!outDir || !modelFile) throw new Error("usage: shots.mjs OUT_DIR MODEL_FILE [PREFIX]");
mkdirSync(outDir, { recursive: true });

async function shoot(app, name) {
  // The frame on screen is the one after the last change: images decoded, two frames drawn.
  await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    Promise.all([...document.images].map((i) => i.decode().catch(() => {})))
      .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
  const png = await app.screenshot();
  const file = path.join(outDir, `${prefix}-${name}.png`);
  writeFileSync(file, png, "base64");
  console.log(file);
}

// A few transcripts over two days for the recent list and the journal, and one
// vocabulary entry of a mode beside the defaults.
function seedHistory(db) {
  const sql = `
    CREATE TABLE IF NOT EXISTS transcript_history (id INTEGER PRIMARY KEY AUTOINCREMENT,
      text TEXT NOT NULL, mode TEXT NOT NULL, language TEXT NOT NULL,
      created_at TEXT NOT NULL DEFAULT (datetime('now')));
    INSERT INTO transcript_history (text, mode, language, created_at) VALUES
      ('Call the studio at three and confirm the booking for next week, then send the invoice.', 'dictate', 'en', '2026-12-15 09:12:40'),
      ('Yarın sabah toplantıdan önce raporu gözden geçir.', 'dictate', 'tr', '2026-12-16 08:03:11'),
      ('Quick note about the release checklist: screenshots, changelog and the download page.', 'email', 'auto', '2026-12-16 10:41:05'),
      ('${"Pneumonoultramicroscopic".repeat(25)}', 'dictate', 'en', '2026-12-16 11:02:17');`;
  const run = spawnSync("sqlite3", [db], { input: sql, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`sqlite3: ${run.stderr}`);
}

async function waitText(app, selector, what) {
  await app.waitFor(
    () => app.driver.executeScript(`return !!document.querySelector(${JSON.stringify(selector)})`),
    what,
  );
}

async function click(app, selector) {
  await app.driver.executeScript(`document.querySelector(${JSON.stringify(selector)}).click()`);
}

for (const theme of ["light", "dark"]) {
  for (const lang of ["en", "tr"]) {
    const tag = `${theme}-${lang}`;

    // First run: no model on disk, the set-up view.
    {
      const user = freshUser();
      writeSettings(user, { theme, ui_language: lang });
      const app = await launch(user);
      try {
        await app.use("main");
        await waitText(app, ".model-list .model-option", "the set-up view");
        await shoot(app, `setup-${tag}`);
        // The progress box as a download draws it, for its look only.
        await app.driver.executeScript(`
          const box = document.createElement("div");
          box.className = "progress-bar-container";
          box.innerHTML = '<div class="progress-bar"><div class="progress-fill" style="width: 49%"></div></div>' +
            '<div class="progress-text">72 / 148 MB (49%) </div>';
          document.querySelector(".setup-card .btn-primary").before(box);
          document.querySelector(".setup-card .btn-primary").disabled = true;`);
        await shoot(app, `setup-progress-${tag}`);
        // A long status: the heading stays whole, the pill cuts its text.
        await app.driver.executeScript(`
          document.querySelector(".status-pill .status-text").textContent =
            "Download failed: Download stream error: transfer closed with 38842945 bytes remaining to read";`);
        await shoot(app, `setup-long-status-${tag}`);
      } finally {
        await app.stop();
      }
    }

    // A model on disk: home, then each view through the sidebar.
    {
      const user = freshUser();
      writeSettings(user, { theme, ui_language: lang });
      const models = path.join(user.dirs.data, "Murvik", "models");
      mkdirSync(models, { recursive: true });
      copyFileSync(modelFile, path.join(models, "ggml-base.bin"));
      seedHistory(path.join(user.dirs.data, "Murvik", "murvik.db"));
      const app = await launch(user);
      try {
        await app.use("main");
        await waitText(app, ".record-btn:not([disabled])", "the home view with a model");
        await shoot(app, `home-${tag}`);
        // A dictation's look: the record button and the pill while recording.
        await app.driver.executeScript(`
          document.querySelector(".record-btn").classList.add("active");
          const pill = document.querySelector(".status-pill");
          window.__statusText = pill.querySelector(".status-text").textContent;
          pill.classList.remove("ready");
          pill.classList.add("recording");
          pill.querySelector(".status-text").textContent = "0:07";
          document.querySelector(".history-item").classList.add("expanded");
          document.querySelector(".sidebar-nav button:nth-of-type(2)").focus({ focusVisible: true });`);
        await shoot(app, `home-recording-${tag}`);
        await app.driver.executeScript(`
          document.querySelector(".record-btn").classList.replace("active", "processing");
          document.querySelector(".status-pill").classList.replace("recording", "processing");
          document.querySelector(".status-pill .status-text").textContent = "Transcribing locally...";`);
        await shoot(app, `home-processing-${tag}`);
        // Back to what the page itself drew, for the views that follow.
        await app.driver.executeScript(`
          document.querySelector(".record-btn").classList.remove("processing");
          document.querySelector(".status-pill").classList.replace("processing", "ready");
          document.querySelector(".history-item").classList.remove("expanded");
          document.querySelector(".status-pill .status-text").textContent = window.__statusText;`);
        const nav = (i) => `.sidebar-nav button:nth-of-type(${i})`;
        await click(app, nav(2));
        await waitText(app, ".journal-view", "the journal");
        await shoot(app, `journal-${tag}`);
        await app.driver.executeScript(`const v = document.querySelector(".journal-view"); v.scrollTop = 140;`);
        await shoot(app, `journal-scrolled-${tag}`);
        await click(app, nav(3));
        await waitText(app, ".vocab-list, .vocab-add", "the dictionary");
        await shoot(app, `dictionary-${tag}`);
        await click(app, nav(4));
        await waitText(app, ".coming-soon-card", "a module page");
        await shoot(app, `module-${tag}`);
        await click(app, nav(8));
        await waitText(app, ".settings-section", "the settings");
        await shoot(app, `settings-${tag}`);
        await waitText(app, ".diagnostics-grid", "the diagnostics");
        await app.driver.executeScript(`const v = document.querySelector(".settings-view"); v.scrollTop = v.scrollHeight;`);
        await shoot(app, `settings-end-${tag}`);

        // The overlay's pill while a dictation records; the same in every theme and language.
        if (tag === "light-en") {
          await app.value("main", "start_recording", { lang: "en", mode: "dictate" });
          await app.use("overlay");
          await waitText(app, ".overlay-pill.recording .rec-dot", "the overlay recording");
          await shoot(app, "overlay-recording");
          await app.driver.executeScript(`
            const pill = document.querySelector(".overlay-pill");
            pill.className = "overlay-pill processing";
            pill.innerHTML = '<span class="rec-spinner"></span><span class="rec-label">Transcribing…</span>';`);
          await shoot(app, "overlay-processing");
          await app.value("main", "stop_recording").catch(() => {});
        }
      } finally {
        await app.stop();
      }
    }
  }
}

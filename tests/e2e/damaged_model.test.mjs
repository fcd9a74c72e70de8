// A damaged file or a FIFO in the configured model's place, in the real program: the start
// reports it in the set-up view instead of ending or freezing, and a whole model loads after;
// the set-up view's download replaces a cut file with the whole one.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { after, describe, test } from "node:test";

import { By } from "selenium-webdriver";

import { freshUser, launch, writeSettings } from "./harness.mjs";
import { modelServer } from "./model_server.mjs";

const tinyModel = process.env.MURVIK_E2E_TINY_MODEL;
const shotsDir = process.env.MURVIK_SHOTS_DIR;

function page(app, script, ...args) {
  return app.driver.executeScript(script, ...args);
}

const textOf = (app, selector) =>
  page(app, "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector);

async function waitText(app, selector, want) {
  await app.waitFor(async () => want.test((await textOf(app, selector)) ?? ""), `${selector} to read ${want}`, 30000);
  return textOf(app, selector);
}

async function shot(app, name) {
  if (!shotsDir) return;
  mkdirSync(shotsDir, { recursive: true });
  await app.driver.manage().setTimeouts({ script: 120000 });
  await app.driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
  writeFileSync(path.join(shotsDir, `${name}.png`), await app.screenshot(), "base64");
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The configured model "base" with its file replaced by what `place` puts there.
function userWithModel(place) {
  const user = freshUser();
  writeSettings(user, { model: "base" });
  const models = path.join(user.dirs.data, "Murvik", "models");
  mkdirSync(models, { recursive: true });
  const file = path.join(models, "ggml-base.bin");
  place(file);
  return { user, file };
}

describe("a damaged configured model", () => {
  let app;
  let server;
  after(async () => {
    await app?.stop();
    await server?.close();
  });

  const cases = [
    {
      name: "file type 99",
      place: (file) => {
        const bytes = readFileSync(tinyModel);
        bytes.writeInt32LE(99, 44);
        writeFileSync(file, bytes);
      },
      reason: "its file type 99 is not one the engine can load",
    },
    {
      name: "a FIFO",
      place: (file) => assert.equal(spawnSync("mkfifo", [file]).status, 0),
      reason: "it is not a regular file",
    },
  ];
  for (const c of cases) {
    test(`${c.name}: the set-up view says why, the program stays up, and a whole model loads after`, async () => {
      await app?.stop();
      const { user, file } = userWithModel(c.place);
      app = await launch(user);
      await app.driver.switchTo().window(app.handles.main);

      const error = `Failed to load whisper model: Invalid model file ${file}: ${c.reason}`;
      // The start-up load's event, or the page's own load when it came before the listener.
      const status = await waitText(app, ".setup-status", new RegExp(`^(Model error|Error): ${escape(error)}$`));
      assert.equal(await textOf(app, ".status-pill .status-text"), status);
      assert.equal(await page(app, "return document.querySelector('.status-pill').classList.contains('error')"), true);
      assert.equal(await page(app, "return document.querySelectorAll('.model-option').length"), 4);
      const line = `[murvik] failed to load model: ${error}`;
      await app.waitFor(() => app.log.join("").split("\n").includes(line), `the line ${line}`);
      assert.doesNotMatch(app.log.join(""), /GGML_ASSERT|gdb|Aborted/);
      await shot(app, `setup-model-invalid-${c.name.replace(/\W+/g, "-")}`);

      // The main loop and the command thread answer; nothing is loaded.
      assert.equal(await app.value("main", "is_transcription_ready"), false);
      assert.equal((await app.value("main", "get_settings")).model, "base");

      // With a whole file in its place, the same load succeeds.
      rmSync(file);
      copyFileSync(tinyModel, file);
      assert.equal(await app.value("main", "load_model", { name: "base" }), null);
      assert.equal(await app.value("main", "is_transcription_ready"), true);
    });
  }

  test("the download replaces a model cut to a third with the whole file and opens the home view", async () => {
    await app?.stop();
    server = await modelServer(tinyModel);
    const { user, file } = userWithModel((file) => {
      const bytes = readFileSync(tinyModel);
      writeFileSync(file, bytes.subarray(0, Math.floor(bytes.length / 3)));
    });
    user.env.MURVIK_TEST_MODEL_BASE_URL = server.base;
    app = await launch(user);
    await app.driver.switchTo().window(app.handles.main);

    const error = `Failed to load whisper model: Invalid model file ${file}: the model ends inside `;
    await waitText(app, ".setup-status", new RegExp(`^(Model error|Error): ${escape(error)}`));
    assert.equal(await textOf(app, ".btn-primary"), "Download and start");
    assert.equal(statSync(file).size, Math.floor(server.size / 3));
    await shot(app, "setup-model-cut");

    let request;
    server.request().then((control) => (request = control));
    await app.driver.findElement(By.css(".btn-primary")).click();
    // The file is fetched again: a request comes, not the load's "Download failed".
    const failed = async () => /^Download failed/.test((await textOf(app, ".setup-status")) ?? "");
    await app.waitFor(async () => request !== undefined || (await failed()), "the request for the model", 180000);
    assert.ok(request, `no request came: ${await textOf(app, ".setup-status")}`);
    request.finish();
    // The whole file is fetched, checked and loaded: on a loaded machine that takes a while.
    await app.waitFor(async () => (await textOf(app, ".content-topbar h1")) === "Home", "the home view", 180000);
    await waitText(app, ".status-pill .status-text", /^Ready$/);
    assert.equal(server.requests, 1);
    assert.deepEqual(readFileSync(file), readFileSync(tinyModel));
    assert.equal(existsSync(`${file}.tmp`), false);
    assert.equal(await app.value("main", "is_transcription_ready"), true);
    await shot(app, "home-after-replacing-a-cut-model");
  });
});

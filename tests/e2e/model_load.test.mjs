// The program while its configured model is still loading: the window, the tray and quick
// commands answer, and the answers that depend on the model come once the load has ended.
// The test build holds every model load while the file named by
// MURVIK_TEST_MODEL_LOAD_GATE exists, so "still loading" is a state the test controls.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { freshUser, launch, writeSettings } from "./harness.mjs";
import { privateDisplay } from "./private_display.mjs";

const model = process.env.MURVIK_E2E_TINY_MODEL;

// Sends a command from the page without waiting; answers the id to collect it by.
async function send(app, label, cmd, args = {}) {
  await app.use(label);
  return app.driver.executeScript(
    `const id = window.__e2e.nextId();
     window.webkit.messageHandlers.murvik.postMessage(JSON.stringify({ id, cmd: arguments[0], args: arguments[1] }));
     return id;`,
    cmd,
    args,
  );
}

// The answer to a command sent with send(), waiting at most `ms` ({ timeout: true } if none).
async function answer(app, label, id, ms) {
  await app.use(label);
  return app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__e2e.wait(arguments[0], arguments[1]).then(done);`,
    id,
    ms,
  );
}

// Every property of the program's tray item, read over the session bus.
function trayProperties(app) {
  const name = `org.kde.StatusNotifierItem-${app.programPid()}-1`;
  return spawnSync(
    "gdbus",
    ["call", "--session", "--dest", name, "--object-path", "/StatusNotifierItem", "--timeout", "20",
      "--method", "org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem"],
    // The icon pixmaps make the answer large.
    { env: app.user.env, encoding: "utf8", timeout: 30000, maxBuffer: 64 * 1024 * 1024 },
  );
}

test("while the configured model loads, the tray and quick commands answer; readiness and a load wait for it", { skip: !model && "no generated model" }, async () => {
  const user = freshUser();
  // A shortcut of its own: tests beside it on the same display hold the default one.
  writeSettings(user, { model: "base", hotkey: "Ctrl+Alt+Shift+F10" });
  const models = path.join(user.dirs.data, "Murvik", "models");
  mkdirSync(models, { recursive: true });
  symlinkSync(model, path.join(models, "ggml-base.bin"));
  const gate = path.join(user.dirs.root, "hold-model-loads");
  writeFileSync(gate, "");
  user.env.MURVIK_TEST_MODEL_LOAD_GATE = gate;

  const app = await launch(user);
  try {
    const log = () => app.log.join("");
    await app.waitFor(() => log().includes("[murvik] test: model load held"), "the start-up load to be under way", 30000);

    // Asked now, these two depend on the load: they must wait for it, not hold the loop.
    const ready = await send(app, "main", "is_transcription_ready");
    const load = await send(app, "main", "load_model", { name: "base" });

    // The loop answers meanwhile: the tray over the bus, the windows' commands.
    const tray = trayProperties(app);
    assert.equal(tray.status, 0, `the tray's properties were not answered: ${tray.stderr} ${tray.error} ${tray.signal}`);
    assert.match(tray.stdout, /'Title': <'Murvik'>/);
    assert.equal((await app.value("main", "get_settings")).model, "base");
    assert.equal(await app.value("overlay", "is_model_downloaded", { name: "base" }), true);
    assert.equal(await app.visible("main"), true);

    // Still held: neither answer can have come, and nothing was reported loaded.
    assert.deepEqual(await answer(app, "main", ready, 0), { timeout: true }, "readiness answered before the load ended");
    assert.deepEqual(await answer(app, "main", load, 0), { timeout: true }, "load_model answered before the start-up load ended");
    assert.ok(!log().includes("[murvik] model 'base' loaded"), "the model was reported loaded while held");

    unlinkSync(gate);
    assert.deepEqual(await answer(app, "main", ready, 60000), { ok: true, value: true });
    assert.deepEqual(await answer(app, "main", load, 60000), { ok: true, value: null });
    // The start-up load's report came once; the load asked for went after it.
    await app.waitFor(() => log().includes("[murvik] model 'base' loaded"), "the start-up load's line");
    assert.equal(log().split("[murvik] model 'base' loaded").length - 1, 1);
    assert.equal(await app.value("main", "is_transcription_ready"), true);
    await app.waitFor(
      async () => {
        await app.use("main");
        return (await app.driver.executeScript("return document.querySelector('.status-text')?.textContent")) === "Ready";
      },
      "the window to be ready",
      30000,
    );
  } finally {
    await app.stop();
  }
});

test("a model loaded before the window has its settings: the window waits for them, and only the saved shortcut is taken", { skip: !model && "no generated model" }, async () => {
  // Its own display: whether the default keys are free must not depend on other suites.
  const x = await privateDisplay();
  const user = freshUser();
  user.env.DISPLAY = x.display;
  writeSettings(user, { model: "base", hotkey: "Ctrl+Alt+Shift+F9" });
  const models = path.join(user.dirs.data, "Murvik", "models");
  mkdirSync(models, { recursive: true });
  symlinkSync(model, path.join(models, "ggml-base.bin"));
  // The test build holds the model load and the answer to get_settings while these exist.
  const loadGate = path.join(user.dirs.root, "hold-model-loads");
  const settingsGate = path.join(user.dirs.root, "hold-settings-answer");
  writeFileSync(loadGate, "");
  writeFileSync(settingsGate, "");
  user.env.MURVIK_TEST_MODEL_LOAD_GATE = loadGate;
  user.env.MURVIK_TEST_SETTINGS_ANSWER_GATE = settingsGate;
  // 0 while the keys are free, 1 while some program holds them.
  const probe = (keysym, ...modifiers) =>
    spawnSync("python3", [fileURLToPath(new URL("grab_key.py", import.meta.url)), "--probe", keysym, ...modifiers], { env: user.env }).status;
  const text = async (selector) => {
    await app.use("main");
    return app.driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);
  };

  const app = await launch(user);
  try {
    const log = () => app.log.join("");
    // The page asks for its settings after it has subscribed to the model events.
    await app.waitFor(() => log().includes("[murvik] test: settings answer held"), "the settings answer to be held", 30000);
    unlinkSync(loadGate);
    await app.waitFor(() => log().includes("[murvik] model 'base' loaded"), "the model to load", 60000);
    // Events reach the page in the order they are sent: once this one is seen, the page has
    // handled "model-loaded".
    await app.use("main");
    await app.driver.executeScript("window.__e2e.events.add('e2e-after-model')");
    assert.equal(await app.value("main", "plugin:event|emit", { event: "e2e-after-model", payload: null }), null);
    await app.waitFor(async () => (await app.driver.executeScript("return window.__e2e.eventsSeen.length")) > 0, "the event after the model's");

    assert.equal(await text(".view-panel .setup-title"), "Loading...");
    assert.equal(await text(".status-text"), "Loading...");
    assert.equal(probe("space", "ctrl", "shift"), 0, "the default shortcut was taken before the settings came");

    unlinkSync(settingsGate);
    await app.waitFor(async () => (await text(".status-text")) === "Ready", "the home view", 30000);
    assert.notEqual(await text(".view-panel .main"), null);
    assert.equal(await text(".sidebar-footer-key"), "Ctrl+Alt+Shift+F9");
    assert.equal(probe("F9", "ctrl", "alt", "shift"), 1, "the saved shortcut is not held");
    assert.equal(probe("space", "ctrl", "shift"), 0, "the default shortcut is held");
  } finally {
    await app.stop();
    x.stop();
  }
});

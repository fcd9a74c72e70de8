// The settings view's shortcut field under real X key events (xdotool) on a display of the
// test's own, whose keyboard layout it switches: what each press captures on us, tr and de
// layouts, and how the registered shortcut is let go while the field captures.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { By } from "selenium-webdriver";

import { freshUser, launch, writeSettings } from "./harness.mjs";
import { privateDisplay } from "./private_display.mjs";

// The settings view of the main window, as far as this test needs it.
function settingsView(app) {
  const driver = app.driver;
  const view = {
    $: (css) => driver.findElement(By.css(css)),
    count: async (css) => (await driver.findElements(By.css(css))).length,
    text: async (css) =>
      ((await driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", css)) ?? "")
        .replace(/\s+/g, " ")
        .trim(),
    async open() {
      await app.use("main");
      await app.waitFor(async () => (await view.count(".sidebar-footer-link")) === 1, "the window's frame");
      await app.waitFor(async () => !["", "Loading..."].includes(await view.text(".status-text")), "the end of the start-up");
      await view.$(".sidebar-footer-link").click();
      await app.waitFor(async () => (await view.count("main.settings-view")) === 1, "the settings view");
    },
    async saveAndClose() {
      await view.$(".save-close").click();
      await app.waitFor(async () => (await view.count("main.settings-view")) === 0, "the settings view to close");
    },
  };
  return view;
}

// Runs a command against the test's display; its output.
function onDisplay(user, command, args) {
  const out = spawnSync(command, args, { env: user.env, encoding: "utf8" });
  assert.equal(out.status, 0, `${command} ${args.join(" ")}: ${out.stderr}`);
  return out.stdout;
}

// Holds a passive grab on a chord, as another program's shortcut does, until stopped.
async function grabbedElsewhere(user, keysym, ...modifiers) {
  const child = spawn("python3", [fileURLToPath(new URL("grab_key.py", import.meta.url)), keysym, ...modifiers], {
    env: user.env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`grab_key.py exited with ${code}`)));
    child.stdout.on("data", (d) => d.toString().includes("grabbed") && resolve());
  });
  return () => child.stdin.end();
}

test("the shortcut field with real X keys: Super is Command, lone modifiers change nothing, each layout's keys, and the current shortcut is captured instead of dictating", async () => {
  // The keyboard layout is one per display: other suites must not type on a Turkish one.
  const x = await privateDisplay();
  const user = freshUser();
  user.env.DISPLAY = x.display;
  const tinyModel = process.env.MURVIK_E2E_TINY_MODEL;
  assert.ok(tinyModel, "MURVIK_E2E_TINY_MODEL names a generated model");
  const models = path.join(user.dirs.data, "Murvik", "models");
  mkdirSync(models, { recursive: true });
  copyFileSync(tinyModel, path.join(models, "ggml-base.bin"));
  writeSettings(user, { hotkey: "Ctrl+Shift+Space", recording_mode: "toggle", auto_paste: false });
  const app = await launch(user);
  const view = settingsView(app);
  let release = null;
  try {
    await view.open();
    await app.waitFor(async () => (await view.text(".status-text")) === "Ready", "the shortcut registered");
    // The main window on the test's own display.
    const [window] = app.xWindows("Murvik", { visible: true });
    onDisplay(user, "xdotool", ["windowfocus", "--sync", window]);
    const field = () => view.$("#setting-hotkey");
    const value = () => field().getAttribute("value");
    // Each stroke as the X server delivers it, then the field's value once the page has it.
    const strike = async (keys, expected) => {
      onDisplay(user, "xdotool", ["key", "--delay", "40", ...keys]);
      await app.waitFor(async () => (await value()) === expected, `${keys.join(" ")} to give ${expected}`);
    };
    const recording = () => view.count(".status-pill.recording");
    // 1 while some program holds Ctrl+Shift and the key, 0 while it is free.
    const probe = (keysym) =>
      spawnSync("python3", [fileURLToPath(new URL("grab_key.py", import.meta.url)), "--probe", keysym, "ctrl", "shift"], { env: user.env }).status;
    // Every value the page gives the field, so that a press which must change nothing shows.
    const watchValues = () =>
      app.driver.executeScript(`
        const field = document.querySelector("#setting-hotkey");
        const native = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
        window.__hotkeyValues = [];
        Object.defineProperty(field, "value", {
          configurable: true,
          get() { return native.get.call(this); },
          set(v) { window.__hotkeyValues.push(v); native.set.call(this, v); },
        });`);
    const valuesSet = () => app.driver.executeScript("return window.__hotkeyValues.splice(0)");
    await field().click();
    await watchValues();

    // The current shortcut, pressed in the field, is captured and starts nothing.
    await strike(["super+F9"], "Command+F9");
    await strike(["ctrl+shift+space"], "Ctrl+Shift+Space");
    assert.equal(await recording(), 0);
    assert.equal(await view.text(".status-text"), "Ready");
    // A modifier alone, AltGr and Super included, leaves the field as it was.
    await valuesSet();
    onDisplay(user, "xdotool", ["key", "--delay", "40", "super", "ISO_Level3_Shift", "ctrl", "shift", "alt", "Escape"]);
    await strike(["ctrl+Menu"], "Ctrl+ContextMenu");
    assert.deepEqual(await valuesSet(), ["Ctrl+ContextMenu"]);

    // On each layout, the key the user struck, by what it types.
    onDisplay(user, "setxkbmap", ["tr"]);
    await strike(["ctrl+shift+i"], "Ctrl+Shift+İ");
    await strike(["ctrl+shift+idotless"], "Ctrl+Shift+I");
    await strike(["ctrl+idotless"], "Ctrl+ı");
    await strike(["ctrl+i"], "Ctrl+I");
    onDisplay(user, "setxkbmap", ["de"]);
    await strike(["ctrl+adiaeresis"], "Ctrl+Ä");
    await strike(["ctrl+ssharp"], "Ctrl+ß");
    await strike(["ctrl+shift+7"], "Ctrl+Shift+/");

    // A chord that another program holds never reaches the field; the help line says so.
    release = await grabbedElsewhere(user, "g", "ctrl", "alt");
    await valuesSet();
    onDisplay(user, "xdotool", ["key", "--delay", "40", "ctrl+alt+g"]);
    await strike(["ctrl+F7"], "Ctrl+F7");
    assert.deepEqual(await valuesSet(), ["Ctrl+F7"]);
    assert.match(await view.text(".hotkey-help"), /another program already uses does not reach this field/);

    // While the field captures, the program lets the shortcut go; out of it, it holds it again.
    assert.equal(probe("space"), 0);
    await view.$(".settings-desc").click();
    await app.waitFor(async () => probe("space") === 1, "the shortcut held again");

    // The Turkish capital is saved and grabbed on its own key.
    onDisplay(user, "setxkbmap", ["tr"]);
    await field().click();
    await strike(["ctrl+shift+i"], "Ctrl+Shift+İ");
    await view.saveAndClose();
    await app.waitFor(async () => (await view.text(".status-text")) === "Ready", "the save's status");
    assert.equal(JSON.parse(readFileSync(path.join(user.dirs.data, "Murvik", "settings.json"), "utf8")).hotkey, "Ctrl+Shift+İ");
    // The program holds Ctrl+Shift on the key that types i and İ.
    assert.equal(probe("i"), 1);
    assert.equal(probe("idotless"), 0);
  } finally {
    release?.();
    await app.stop();
    x.stop();
  }
});


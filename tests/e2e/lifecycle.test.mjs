import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { binary, freshUser, installMailHandler, launch, writeSettings } from "./harness.mjs";

const closeWindow = fileURLToPath(new URL("close_window.py", import.meta.url));

test("a second launch hands over, exits 0 and brings the hidden main window up", async () => {
  const user = freshUser();
  writeSettings(user, { start_minimized: true });
  const app = await launch(user);
  try {
    assert.equal(await app.visible("main"), false);
    const second = spawnSync(binary, ["--some", "argument"], { env: user.env, timeout: 15000, encoding: "utf8" });
    assert.equal(second.status, 0, `${second.stdout}\n${second.stderr}`);
    assert.doesNotMatch(second.stdout, /\[murvik\] started/);
    await app.waitFor(() => app.visible("main"), "main to be shown after the second launch");
    assert.equal(await app.visible("overlay"), false);
    assert.equal((await app.driver.getAllWindowHandles()).length, 2);
  } finally {
    await app.stop();
  }
});

test("without a display the program stops with status 101 and says why", () => {
  const user = freshUser();
  const env = { ...user.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(binary, [], { env, timeout: 15000, encoding: "utf8" });
  assert.equal(run.status, 101, run.stderr);
  assert.match(run.stderr, /^error while running Murvik: .+$/m);
  assert.doesNotMatch(run.stdout, /\[murvik\] started/);
});

test("closing the main window hides it and the program keeps running", async () => {
  const app = await launch();
  try {
    await app.waitFor(() => app.visible("main"), "main to be shown");
    let ids = [];
    await app.waitFor(() => (ids = app.xWindows("Murvik", { visible: true })).length === 1, "the mapped main window");
    const closed = spawnSync("python3", [closeWindow, ids[0]], { encoding: "utf8" });
    assert.equal(closed.status, 0, closed.stderr);
    await app.waitFor(async () => !(await app.visible("main")), "main to be hidden");
    // Still the same program, still answering.
    assert.equal(await app.value("main", "plugin:app|name"), "Murvik");
    assert.deepEqual(app.xWindows("Murvik", { visible: true }), []);
  } finally {
    await app.stop();
  }
});

test("a shortcut registered by the page reports its press and release to that page", async () => {
  const app = await launch();
  const shortcut = "Ctrl+Alt+Shift+U";
  try {
    await app.use("main");
    await app.driver.executeScript("window.__e2e.shortcuts.add(arguments[0])", shortcut);
    assert.equal(await app.value("main", "plugin:global-shortcut|register", { shortcut }), null);
    assert.equal(await app.value("main", "plugin:global-shortcut|is_registered", { shortcut }), true);

    // One quick stroke: the keyboard is shared with every other suite on this display.
    assert.equal(spawnSync("xdotool", ["key", "ctrl+alt+shift+u"]).status, 0);
    const reports = async () => {
      await app.use("main");
      return app.driver.executeScript("return window.__e2e.reports");
    };
    await app.waitFor(async () => (await reports()).length >= 2, "press and release reports");
    assert.deepEqual(await reports(), [
      [shortcut, "Pressed"],
      [shortcut, "Released"],
    ]);
    await app.use("overlay");
    assert.deepEqual(await app.driver.executeScript("return window.__e2e.reports"), []);

    assert.equal(await app.value("main", "plugin:global-shortcut|unregister", { shortcut }), null);
    assert.equal(await app.value("main", "plugin:global-shortcut|is_registered", { shortcut }), false);
  } finally {
    await app.stop();
  }
});

test("an e-mail link opens in the desktop's mail handler and the page stays", async () => {
  const user = freshUser();
  const received = installMailHandler(user);
  const app = await launch(user);
  try {
    await app.waitFor(() => app.visible("main"), "main to be shown");
    await app.use("main");
    await app.driver.executeScript(`
      const a = document.createElement("a");
      a.id = "e2e-mail"; a.href = "mailto:feedback@example.com?subject=Hi"; a.textContent = "mail";
      a.style.cssText = "position:fixed;left:10px;top:10px;z-index:99999;font-size:30px;background:#fff";
      document.body.appendChild(a);`);
    await app.driver.findElement({ id: "e2e-mail" }).click();
    await app.waitFor(() => received().length > 0, "the mail handler to run");
    assert.equal(received(), "mailto:feedback@example.com?subject=Hi");
    assert.match(await app.driver.getCurrentUrl(), /^murvik:\/\/localhost\//);
  } finally {
    await app.stop();
  }
});

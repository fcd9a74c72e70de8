import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { freshUser, launch, writeSettings } from "./harness.mjs";

test("both windows exist and start hidden; the overlay is a frameless fixed box", async () => {
  const user = freshUser();
  writeSettings(user, { start_minimized: true });
  const app = await launch(user);
  try {
    assert.equal(await app.visible("main"), false);
    assert.equal(await app.visible("overlay"), false);

    assert.equal(await app.value("main", "plugin:window|title"), "Murvik");
    assert.equal(await app.value("main", "plugin:window|is_decorated"), true);
    assert.equal(await app.value("main", "plugin:window|is_resizable"), true);
    assert.equal(await app.value("overlay", "plugin:window|is_decorated"), false);
    assert.equal(await app.value("overlay", "plugin:window|is_resizable"), false);
    assert.equal(await app.value("overlay", "plugin:window|is_always_on_top"), true);
    const labels = await app.value("overlay", "plugin:window|get_all_windows");
    assert.deepEqual([...labels].sort(), ["main", "overlay"]);
  } finally {
    await app.stop();
  }
});

test("a first launch shows the main window, leaves the overlay hidden and writes no settings", async () => {
  const user = freshUser();
  const app = await launch(user);
  try {
    await app.waitFor(() => app.visible("main"), "main to be shown");
    assert.equal(await app.visible("overlay"), false);
    assert.ok(existsSync(path.join(user.dirs.data, "Murvik")), "the data folder is created");
    assert.equal(existsSync(path.join(user.dirs.data, "Murvik", "settings.json")), false);
  } finally {
    await app.stop();
  }
});

test("a dictation places the overlay at the bottom of the primary monitor without taking the focus", async () => {
  const app = await launch();
  try {
    await app.use("overlay");
    await app.driver.executeScript("window.__e2e.events.add('rec-state')");
    const monitor = await app.value("main", "plugin:window|primary_monitor");
    const { width, height } = monitor.size;
    const scale = monitor.scaleFactor;

    assert.equal(await app.value("main", "start_recording", { lang: "en", mode: "dictate" }), null);
    await app.waitFor(() => app.visible("overlay"), "the overlay to be shown");
    assert.deepEqual(await app.value("overlay", "plugin:window|outer_position"), {
      x: Math.round((width - 220 * scale) / 2),
      y: Math.round(height - 64 * scale - 90 * scale),
    });
    assert.equal(await app.value("overlay", "plugin:window|is_focused"), false);
    // The mouse passes through it: an empty input shape.
    const shown = app.xWindows("Murvik", { visible: true });
    const isOverlay = (id) =>
      spawnSync("xdotool", ["getwindowgeometry", id], { encoding: "utf8" }).stdout.includes(`${220 * scale}x${64 * scale}`);
    const inputRects = (id) =>
      spawnSync("python3", [path.join(import.meta.dirname, "input_shape.py"), id], { encoding: "utf8" }).stdout.trim();
    const overlayId = shown.find(isOverlay);
    const mainId = shown.find((id) => !isOverlay(id));
    assert.ok(overlayId && mainId, "the X windows of both");
    assert.equal(inputRects(overlayId), "0");
    assert.notEqual(inputRects(mainId), "0");
    await app.use("overlay");
    assert.deepEqual(await app.driver.executeScript("return window.__e2e.eventsSeen"), [["rec-state", "recording"]]);

    await app.invoke("main", "stop_recording");
    await app.waitFor(async () => !(await app.visible("overlay")), "the overlay to be hidden");
  } finally {
    await app.stop();
  }
});

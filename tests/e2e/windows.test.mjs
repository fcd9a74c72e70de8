import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { freshUser, launch, writeSettings } from "./harness.mjs";

const closeWindow = fileURLToPath(new URL("close_window.py", import.meta.url));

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
    const isOverlay = (id) =>
      spawnSync("xdotool", ["getwindowgeometry", id], { encoding: "utf8" }).stdout.includes(`${220 * scale}x${64 * scale}`);
    const inputRects = (id) =>
      spawnSync("python3", [fileURLToPath(new URL("input_shape.py", import.meta.url)), id], { encoding: "utf8" }).stdout.trim();
    // Shown to GTK is not yet mapped on a busy X server: wait for the map itself.
    let overlayId;
    let mainId;
    await app.waitFor(() => {
      const shown = app.xWindows("Murvik", { visible: true });
      overlayId = shown.find(isOverlay);
      mainId = shown.find((id) => !isOverlay(id));
      return Boolean(overlayId && mainId);
    }, "the X windows of both");
    // Sizes the window manager is told to keep: main no smaller than 820 x 560, the overlay fixed.
    const hints = (id) => spawnSync("xprop", ["-id", id, "WM_NORMAL_HINTS"], { encoding: "utf8" }).stdout;
    assert.match(hints(mainId), new RegExp(`minimum size: ${820 * scale} by ${560 * scale}`));
    assert.doesNotMatch(hints(mainId), /maximum size/);
    assert.match(hints(overlayId), new RegExp(`minimum size: ${220 * scale} by ${64 * scale}`));
    assert.match(hints(overlayId), new RegExp(`maximum size: ${220 * scale} by ${64 * scale}`));
    const props = (id) =>
      spawnSync("xprop", ["-id", id, "_NET_WM_STATE", "WM_HINTS", "_MOTIF_WM_HINTS"], { encoding: "utf8" }).stdout;
    const overlay = props(overlayId);
    for (const state of ["_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"]) {
      assert.match(overlay, new RegExp(state));
    }
    assert.match(overlay, /accepts input or input focus: False/);
    assert.match(overlay, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0/); // no decorations
    assert.match(props(mainId), /accepts input or input focus: True/);
    assert.equal(inputRects(overlayId), "0");
    assert.notEqual(inputRects(mainId), "0");
    // The overlay's page got "recording": its pill shows the dot.
    await app.use("overlay");
    await app.waitFor(
      async () => (await app.driver.executeScript("return document.querySelectorAll('.overlay-pill.recording .rec-dot').length")) === 1,
      "the overlay's pill to show the recording",
    );

    await app.invoke("main", "stop_recording");
    await app.waitFor(async () => !(await app.visible("overlay")), "the overlay to be hidden");
  } finally {
    await app.stop();
  }
});

// A transition that starts in a hidden page never runs there, and WebKit keeps it for the
// life of the document; the page turns transitions off while it is hidden.
test("a state change in the shown main window starts its transitions; closed to the tray, none", async () => {
  const app = await launch();
  const change = `
    const pill = document.querySelector(".status-pill");
    const before = pill.className;
    pill.classList.toggle("error");
    getComputedStyle(pill).backgroundColor;
    const started = pill.getAnimations().map((a) => a.transitionProperty).sort();
    pill.className = before;
    return { marked: document.documentElement.hasAttribute("data-page-hidden"), started };`;
  const visibility = (state) => () => app.driver.executeScript(`return document.visibilityState === "${state}"`);
  try {
    await app.waitFor(() => app.visible("main"), "main to be shown");
    await app.use("main");
    await app.waitFor(visibility("visible"), "the page to be shown");
    assert.deepEqual(await app.driver.executeScript(change), {
      marked: false,
      started: ["background-color", "border-bottom-color", "border-left-color", "border-right-color", "border-top-color", "color"],
    });
    const [main] = app.xWindows("Murvik", { visible: true });
    assert.equal(spawnSync("python3", [closeWindow, main], { env: app.user.env }).status, 0);
    await app.waitFor(visibility("hidden"), "the page to be hidden");
    assert.deepEqual(await app.driver.executeScript(change), { marked: true, started: [] });
  } finally {
    await app.stop();
  }
});

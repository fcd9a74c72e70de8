import assert from "node:assert/strict";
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

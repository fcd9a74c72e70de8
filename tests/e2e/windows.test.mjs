import assert from "node:assert/strict";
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

test("with default settings the set-up shows the main window and leaves the overlay hidden", async () => {
  const app = await launch();
  try {
    await app.waitFor(() => app.visible("main"), "main to be shown");
    assert.equal(await app.visible("overlay"), false);
  } finally {
    await app.stop();
  }
});

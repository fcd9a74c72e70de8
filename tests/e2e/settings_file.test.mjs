import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { lstatSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { freshUser, launch } from "./harness.mjs";

const record = (overrides = {}) => ({
  language: "fr",
  mode: "dictate",
  hotkey: "Ctrl+Shift+Space",
  model: "base",
  auto_paste: true,
  theme: "system",
  start_minimized: false,
  ...overrides,
});

function settingsPath(user) {
  const folder = path.join(user.dirs.data, "Murvik");
  mkdirSync(folder, { recursive: true });
  return path.join(folder, "settings.json");
}

// What the program started with, as the page sees it.
async function startedWith(user) {
  const app = await launch(user);
  return { app, settings: await app.value("main", "get_settings") };
}

test("a settings.json that is a FIFO or has a NUL byte behind the object gives the defaults and stays", async () => {
  const cases = [
    ["a FIFO", (file) => assert.equal(spawnSync("mkfifo", [file]).status, 0), (file) => lstatSync(file).isFIFO()],
    [
      "a NUL byte and more after the object",
      (file) => writeFileSync(file, Buffer.concat([Buffer.from(JSON.stringify(record())), Buffer.from([0]), Buffer.from("{x")])),
      (file) => readFileSync(file).includes(Buffer.from([0, 0x7b, 0x78])),
    ],
  ];
  for (const [name, make, unchanged] of cases) {
    const user = freshUser();
    const file = settingsPath(user);
    make(file);
    const { app, settings } = await startedWith(user);
    try {
      assert.equal(settings.language, "auto", name);
      assert.equal(unchanged(file), true, name);
    } finally {
      await app.stop();
    }
  }
});

test("a settings.json linked into the user's own files is read and written through the link", async () => {
  const user = freshUser();
  const target = path.join(user.dirs.home, "dotfiles", "murvik.json");
  mkdirSync(path.dirname(target), { recursive: true });
  writeFileSync(target, JSON.stringify(record()));
  const link = settingsPath(user);
  symlinkSync(target, link);
  const { app, settings } = await startedWith(user);
  try {
    assert.equal(settings.language, "fr");
    const answer = await app.invoke("main", "save_settings", { newSettings: { ...settings, theme: "dark" } });
    assert.deepEqual(answer, { ok: true, value: null });
    assert.equal(lstatSync(link).isSymbolicLink(), true);
    const saved = JSON.parse(readFileSync(target, "utf8"));
    assert.equal(saved.theme, "dark");
    assert.equal(saved.language, "fr");
  } finally {
    await app.stop();
  }
});

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";

import { freshUser, launch } from "./harness.mjs";

// A message text whose `args` (or any part of it) is built in the page by `build`.
const deep = (open, close, depth, inner = "0") => `${open}.repeat(${depth}) + '${inner}' + ${close}.repeat(${depth})`;

describe("hostile messages from a page", () => {
  let app;
  before(async () => {
    // One history entry, which a message that sneaks in a second command would clear.
    const user = freshUser();
    const folder = path.join(user.dirs.data, "Murvik");
    mkdirSync(folder, { recursive: true });
    const seeded = spawnSync("sqlite3", [path.join(folder, "murvik.db")], {
      input: `CREATE TABLE transcript_history (id INTEGER PRIMARY KEY AUTOINCREMENT,
                text TEXT NOT NULL, mode TEXT NOT NULL, language TEXT NOT NULL,
                created_at TEXT NOT NULL DEFAULT (datetime('now')));
              INSERT INTO transcript_history (text, mode, language) VALUES ('kept', 'dictate', 'en');`,
      encoding: "utf8",
    });
    assert.equal(seeded.status, 0, seeded.stderr);
    app = await launch(user);
  });
  after(async () => {
    await app?.stop();
  });

  const alive = async () => assert.equal((await app.value("main", "get_modes")).length, 5);

  test("nesting beyond the limit is refused when parsed, for commands, tasks and events alike", async () => {
    const cases = [
      // A task command copies its arguments for the worker.
      ["stop_recording", `'{"deep":' + ${deep("'['", "']'", 1000000)} + '}'`],
      ["test_ai_polish", `'{"provider":"groq","apiKey":"k","model":"m","deep":' + ${deep("'{\"a\":'", "'}'", 300000)} + '}'`],
      // The message and its args are two levels: 511 more make 513.
      ["get_modes", `'{"deep":' + ${deep("'['", "']'", 511)} + '}'`],
      // The host copies and re-serialises an event's payload.
      ["plugin:event|emit", `'{"event":"e2e-deep","payload":' + ${deep("'['", "']'", 100000)} + '}'`],
    ];
    for (const [cmd, args] of cases) {
      const answer = await app.post("main", `(id) => '{"id":' + id + ',"cmd":${JSON.stringify(cmd)},"args":' + ${args} + '}'`);
      assert.equal(answer.ok, false, `${cmd}: ${JSON.stringify(answer).slice(0, 200)}`);
      assert.match(answer.error, /nested deeper than 512 levels/, cmd);
      await alive();
    }
  });

  test("nesting within the limit still goes through whole", async () => {
    // The message and its args are two levels: 510 more make the 512 allowed.
    for (const label of ["main", "overlay"]) {
      await app.use(label);
      await app.driver.executeScript("window.__e2e.events.add('e2e-nested')");
    }
    const payload = `JSON.parse(${deep("'['", "']'", 510, "7")})`;
    const answer = await app.post("main", `(id) => JSON.stringify({ id, cmd: "plugin:event|emit", args: { event: "e2e-nested", payload: ${payload} } })`);
    assert.deepEqual(answer, { ok: true, value: null });
    await app.use("overlay");
    await app.waitFor(
      async () => (await app.driver.executeScript("return window.__e2e.eventsSeen")).length > 0,
      "the nested event in the overlay",
    );
    const depth = await app.driver.executeScript(
      `let v = window.__e2e.eventsSeen[0][1], n = 0;
       while (Array.isArray(v)) { v = v[0]; n += 1; }
       return [n, v];`,
    );
    assert.deepEqual(depth, [510, 7]);
  });

  test("a broken settings record is reported at its first fault in the order the page wrote it", async () => {
    const settings = await app.value("main", "get_settings");
    // "theme" comes first in the text, "auto_paste" first in sorted order.
    const broken = { ...settings, theme: 1, auto_paste: "yes" };
    const answer = await app.invoke("main", "save_settings", { newSettings: broken });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /^Invalid argument `newSettings` for command `save_settings`: invalid type for `theme`/);
    assert.deepEqual(await app.value("main", "get_settings"), settings);
  });

  test("a key given twice, at any depth, refuses the whole message", async () => {
    const history = async () => (await app.value("main", "get_transcript_history")).map((e) => e.text);
    assert.deepEqual(await history(), ["kept"]);
    const vocabulary = (await app.value("main", "get_vocabulary")).length;
    const cases = [
      ['{"cmd":"get_modes","cmd":"clear_transcript_history"}', "cmd"],
      ['{"cmd":"add_vocabulary","args":{"wrong":"a","correct":"b","correct":"c"}}', "correct"],
      ['{"cmd":"add_vocabulary","args":{"wrong":"a","correct":"b","mode":null},"args":{"wrong":"x","correct":"y"}}', "args"],
    ];
    for (const [rest, key] of cases) {
      const answer = await app.post("main", `(id) => '{"id":' + id + ',' + ${JSON.stringify(rest.slice(1))}`);
      assert.deepEqual(answer, { ok: false, error: `Malformed message: key "${key}" given twice` }, rest);
    }
    assert.deepEqual(await history(), ["kept"]);
    assert.equal((await app.value("main", "get_vocabulary")).length, vocabulary);
  });

  // A quarter over the limit: the page, WebKit and the host each hold the text, and at 100 MB
  // that alone outlasted the script's bound with two whole suites side by side on one machine.
  test("a 20 MB message is refused by its length and answered", async () => {
    const answer = await app.post(
      "main",
      `(id) => '{"id":' + id + ',"cmd":"clear_transcript_history","args":{"pad":"' + 'x'.repeat(20 * 1024 * 1024) + '"}}'`,
      60000,
    );
    assert.equal(answer.ok, false);
    const [, length] = answer.error.match(/^Message too large \((\d+) characters; at most 16777216 bytes\)$/) ?? [];
    assert.ok(Number(length) > 20 * 1024 * 1024, answer.error);
    assert.deepEqual((await app.value("main", "get_transcript_history")).map((e) => e.text), ["kept"]);
  });

  test("a text with a lone surrogate is answered with an error, and later calls go on", async () => {
    const cases = [
      ["copy_to_clipboard", "{ text: 'half \\ud83d of a pair' }"],
      ["add_vocabulary", "{ wrong: '\\udc00', correct: 'x' }"],
      ["plugin:event|emit", "{ event: 'e2e-broken', payload: { text: 'a\\ud800' } }"],
    ];
    for (const [cmd, args] of cases) {
      const answer = await app.post("main", `(id) => JSON.stringify({ id, cmd: ${JSON.stringify(cmd)}, args: ${args} })`);
      assert.equal(answer.ok, false, `${cmd}: ${JSON.stringify(answer)}`);
      assert.match(answer.error, /^Malformed message: /, cmd);
      assert.match(answer.error, /surrogate/, cmd);
    }
    await alive();
  });
});

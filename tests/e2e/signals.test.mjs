// Ending by signal, as at log-out (SIGTERM) or with Ctrl+C in a terminal (SIGINT): the real
// program ends the way the tray's Quit ends it, with status 0, and leaves no instance lock,
// socket or tray item behind, also in the middle of a dictation.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { launchAttached } from "./attached_app.mjs";

const identifier = "com.murvik.murvik";

function nameHasOwner(env, name) {
  const run = spawnSync(
    "gdbus",
    ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.NameHasOwner", name],
    { env, encoding: "utf8" },
  );
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.includes("true");
}

for (const signal of ["SIGTERM", "SIGINT"]) {
  for (const recording of [false, true]) {
    test(`${signal} ${recording ? "while a dictation records" : "when idle"}: status 0, no lock, socket or tray item left`, async () => {
      const app = await launchAttached();
      const { program, user } = app;
      const ended = new Promise((resolve) => program.once("exit", (code, sig) => resolve({ code, signal: sig })));
      try {
        const files = [`${identifier}.lock`, `${identifier}.sock`].map((f) => path.join(user.dirs.runtime, f));
        for (const file of files) assert.ok(existsSync(file), `${file} while the program runs`);
        const item = `org.kde.StatusNotifierItem-${program.pid}-1`;
        await app.waitFor(() => nameHasOwner(user.env, item), "the tray item on the bus");
        if (recording) {
          assert.equal(await app.value("main", "start_recording", { lang: "en", mode: "dictate" }), null);
          await app.waitFor(() => app.visible("overlay"), "the overlay to show the dictation");
        }

        program.kill(signal);
        assert.deepEqual(await ended, { code: 0, signal: null }, app.log.join(""));
        for (const file of files) assert.equal(existsSync(file), false, `${file} after the end`);
        assert.equal(nameHasOwner(user.env, item), false, "the tray item is gone");
        // The program's own lines; the web process may complain as its parent goes away.
        const own = app.log.join("").split("\n").filter((line) => !line.includes("(WebKitWebProcess:"));
        assert.doesNotMatch(own.join("\n"), /CRITICAL|Segmentation|Aborted/);
      } finally {
        await app.stop();
      }
    });
  }
}

// The clipboard facility's read_text in the real window: a silent owner of CLIPBOARD gets a
// bounded wait and an error, and the reads after it are not held up by it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { freshUser, launch } from "./harness.mjs";
import { privateDisplay } from "./private_display.mjs";

function start(command, args, env, ready) {
  const child = spawn(command, args, { env, stdio: ["pipe", "pipe", "inherit"] });
  const started = new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`${command} exited with ${code}`)));
    child.stdout.on("data", (d) => d.toString().includes(ready) && resolve());
  });
  return { child, started };
}

test("read_text answers an error when the clipboard's owner stays silent, and reads on after it", async () => {
  // CLIPBOARD is one per display: taking it on the shared one would disturb other suites.
  const x = await privateDisplay();
  const user = freshUser();
  user.env.DISPLAY = x.display;
  const app = await launch(user);
  const silent = start("python3", [fileURLToPath(new URL("silent_clipboard_owner.py", import.meta.url))], user.env, "owner");
  let speaking;
  try {
    await silent.started;
    // Far longer than the program's own bound: an answer that never comes shows as a timeout.
    const answer = await app.post(
      "main",
      `(id) => JSON.stringify({ id, cmd: "plugin:clipboard|read_text", args: {} })`,
      20000,
    );
    assert.deepEqual(answer, { ok: false, error: "plugin:clipboard|read_text: the clipboard's owner did not answer" });

    // A second read while the silent owner still holds the selection is bounded the same way.
    const again = await app.invoke("main", "plugin:clipboard|read_text");
    assert.equal(again.ok, false, JSON.stringify(again));

    // An owner that answers: its text comes through at once, nothing is left waiting.
    silent.child.kill();
    const text = "from another program ✓";
    speaking = spawn("xclip", ["-selection", "clipboard", "-loops", "0", "-quiet"], {
      env: user.env,
      stdio: ["pipe", "ignore", "inherit"],
    });
    const owned = new Promise((resolve, reject) => {
      speaking.once("exit", (code) => reject(new Error(`xclip exited with ${code}`)));
      // -quiet prints nothing; it owns the selection once it has read all of its input.
      speaking.stdin.end(text, resolve);
    });
    await owned;
    await app.waitFor(async () => {
      const read = await app.invoke("main", "plugin:clipboard|read_text");
      return read.ok && read.value === text;
    }, "the answering owner's text");
  } finally {
    silent.child.kill();
    speaking?.kill();
    await app.stop();
    x.stop();
  }
});

// A launch that finds the instance lock held never runs beside the holder; only a lock that
// cannot be taken at all lets the program run on its own.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { binary, freshUser, launch } from "./harness.mjs";

const identifier = "com.murvik.murvik";

// Another process holding the lock, as a running instance does, with or without the socket
// a second launch would hand over through.
const HOLDER = `
import fcntl, os, socket, sys
folder, with_socket = sys.argv[1], sys.argv[2] == "1"
lock = open(os.path.join(folder, "${identifier}.lock"), "w")
fcntl.flock(lock, fcntl.LOCK_EX)
if with_socket:
    # Bound and never listened on: a connect is refused, as to an instance that does not answer.
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(os.path.join(folder, "${identifier}.sock"))
print("held", flush=True)
sys.stdin.read()
`;

function holdLock(folder, withSocket) {
  const holder = spawn("python3", ["-c", HOLDER, folder, withSocket ? "1" : "0"], { stdio: ["pipe", "pipe", "inherit"] });
  const held = new Promise((resolve, reject) => {
    holder.once("exit", (code) => reject(new Error(`lock holder exited with ${code}`)));
    holder.stdout.on("data", (d) => d.toString().includes("held") && resolve());
  });
  return { holder, held };
}

for (const withSocket of [false, true]) {
  test(`a launch that finds the lock held and cannot hand over exits with an error (socket: ${withSocket})`, async () => {
    const user = freshUser();
    const { holder, held } = holdLock(user.dirs.runtime, withSocket);
    try {
      await held;
      const run = spawnSync(binary, [], { env: user.env, timeout: 60000, encoding: "utf8" });
      assert.equal(run.status, 101, `${run.stdout}\n${run.stderr}`);
      assert.match(
        run.stderr,
        /^error while running Murvik: single-instance: Murvik is already running \(it holds .*com\.murvik\.murvik\.lock\) but did not take the hand-over: .+$/m,
      );
      assert.doesNotMatch(run.stderr, /single instance unavailable/);
      assert.doesNotMatch(run.stdout, /\[murvik\] started/);
    } finally {
      holder.kill();
    }
  });
}

test("a lock that cannot be taken at all lets the program run, with a warning", async () => {
  const user = freshUser();
  // The lock's path is a folder: it cannot be opened as the lock file.
  mkdirSync(path.join(user.dirs.runtime, `${identifier}.lock`));
  const app = await launch(user);
  try {
    await app.waitFor(() => app.visible("main"), "main to be shown");
    assert.match(app.log.join(""), /^\[murvik\] single instance unavailable: Failed to open .*\.lock: .+$/m);
    assert.match(app.log.join(""), /^\[murvik\] started$/m);
  } finally {
    await app.stop();
  }
});

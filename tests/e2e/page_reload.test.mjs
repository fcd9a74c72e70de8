// A window whose web process ends loads its page again, and what the host still answers to
// the page that is gone never settles a call of the new one, though the ids start over.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { launchAttached } from "./attached_app.mjs";

// Notify calls wait until the test answers them, so an answer can be made to arrive late.
function heldNotifications(env) {
  const server = spawn("/usr/bin/python3", [fileURLToPath(new URL("held_notifications.py", import.meta.url))], {
    env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  let out = "";
  const seen = (text) =>
    new Promise((resolve, reject) => {
      const check = () => out.includes(text) && resolve();
      server.stdout.on("data", check);
      server.once("exit", (code) => reject(new Error(`notification server exited with ${code}`)));
      check();
    });
  server.stdout.on("data", (d) => (out += d.toString()));
  return { server, seen, answer: (line) => server.stdin.write(`${line}\n`) };
}

// A process has ended once no thread of it is left but its unreaped main thread.
function ended(pid) {
  try {
    const tasks = readdirSync(`/proc/${pid}/task`);
    return tasks.length === 1 && readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].startsWith("Z");
  } catch {
    return true; // reaped
  }
}

// Each thread of a process with its state and where in the kernel it waits.
function threads(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`)
      .map((tid) => {
        const read = (name) => readFileSync(`/proc/${pid}/task/${tid}/${name}`, "utf8").trim();
        return `${pid}/${tid}: ${read("stat").split(") ")[1].split(" ")[0]} ${read("comm")} in ${read("wchan")}`;
      })
      .join("\n");
  } catch {
    return `${pid}: gone`;
  }
}

const NOTIFY = `(id) => JSON.stringify({ id, cmd: "plugin:notification|notify", args: { options: { title: "t", body: "b" } } })`;

test("a killed web process: the page loads again and an answer meant for the old page is dropped", async () => {
  const app = await launchAttached();
  const notifications = heldNotifications(app.user.env);
  try {
    await notifications.seen("ready");
    await app.waitFor(() => app.visible("main"), "main to be shown");
    await app.use("main");
    assert.equal(await app.driver.executeScript("return window.__MURVIK_LOAD__"), 1);

    // A call of the first page that is still open when its web process goes.
    const oldId = await app.driver.executeScript(
      `const id = window.__e2e.nextId();
       window.webkit.messageHandlers.murvik.postMessage((${NOTIFY})(id));
       return id;`,
    );
    await notifications.seen("call 1");

    const pid = app.programPid();
    const webProcesses = spawnSync("pgrep", ["-P", String(pid), "-f", "WebKitWebProcess"], { encoding: "utf8" })
      .stdout.split("\n")
      .filter(Boolean);
    assert.ok(webProcesses.length >= 1, "the program's web processes");
    for (const webPid of webProcesses) process.kill(Number(webPid), "SIGKILL");
    // A killed process ends only when its last thread has left the kernel; until then its
    // sockets stay open and nobody can tell it is gone. On a loaded machine that has taken
    // more than 10 s (the main thread a zombie, another still running down), so the program's
    // notice is timed from the end of the processes, not from the kill.
    await app
      .waitFor(() => webProcesses.every(ended), "the killed web processes to end", 120000)
      .catch((error) => {
        throw new Error(`${error.message}\n${webProcesses.map(threads).join("\n")}`);
      });
    await app
      .waitFor(
        () => /^\[murvik\] the page of the window main crashed; loading it again$/m.test(app.log.join("")),
        "the program to notice the ended page",
      )
      .catch((error) => {
        const tree = spawnSync("ps", ["-o", "pid,ppid,stat,etimes,args", "--ppid", String(pid)], { encoding: "utf8" }).stdout;
        throw new Error(`${error.message}\nchildren of ${pid}:\n${tree}`);
      });
    assert.equal(app.program.exitCode, null, "the program runs on");

    // The session ended with the page; a new one finds the page back, working, in both windows.
    await app.attach();
    await app.use("main");
    assert.equal(await app.driver.executeScript("return window.__MURVIK_LOAD__"), 2);
    assert.ok(await app.driver.executeScript("return document.getElementById('app').childElementCount > 0"));
    assert.equal(await app.value("main", "plugin:app|name"), "Murvik");
    assert.equal(await app.value("overlay", "plugin:app|name"), "Murvik");
    // The window's other document-start scripts came back with the page.
    await app.use("main");
    await app.driver.executeScript("console.error('after the reload')");
    await app.waitFor(
      () => app.log.join("").split("\n").includes("[murvik] console: main error: after the reload"),
      "the reloaded page's console line",
    );

    // The new page's call gets the very id of the old one (its counter started over). The
    // old call is answered first, with an error; only the new call's own answer may settle it.
    await app.use("main");
    const answered = app.post("main", NOTIFY);
    await notifications.seen("call 2");
    notifications.answer("fail 1");
    notifications.answer("ok 2");
    const answer = await answered;
    assert.deepEqual(answer, { ok: true, value: null });
    const newId = await app.driver.executeScript("return window.__e2e.nextId() - 1");
    assert.equal(newId, oldId, "the ids started over");
  } finally {
    notifications.server.kill();
    await app.stop();
  }
});

import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { test } from "node:test";

import { freshUser, launch, writeSettings } from "./harness.mjs";

// Every process below `root`, by walking the parent links in /proc: [pid, command].
function descendants(root) {
  const parent = new Map();
  const command = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      command.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
      parent.set(Number(entry), Number(stat.slice(close + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    for (const [child, p] of parent) {
      if (p === pid) {
        found.push([child, command.get(child)]);
        queue.push(child);
      }
    }
  }
  return found;
}
const descendantCommands = (root) => descendants(root).map(([, command]) => command);

test("both windows share one web process and keep their own pages and bridges", async () => {
  const user = freshUser();
  writeSettings(user);
  const app = await launch(user);
  try {
    await app.findWindows();
    const webProcesses = descendantCommands(app.programPid()).filter((c) => c.startsWith("WebKitWebProces"));
    assert.equal(webProcesses.length, 1, `web processes: ${webProcesses.join(", ")}`);

    // Each page knows its own label, and each one's calls are answered as that window's.
    for (const label of ["main", "overlay"]) {
      await app.use(label);
      assert.equal(await app.driver.executeScript("return window.__MURVIK_LABEL__"), label);
    }
    assert.equal(await app.value("main", "plugin:window|is_decorated"), true);
    assert.equal(await app.value("overlay", "plugin:window|is_decorated"), false);
    assert.equal(await app.value("overlay", "plugin:window|is_always_on_top"), true);
    assert.equal(await app.value("main", "plugin:window|is_always_on_top"), false);
  } finally {
    await app.stop();
  }
});

// Thread names of every process below `root` that runs a web page.
function webThreadNames(root) {
  const names = [];
  for (const [pid, command] of descendants(root)) {
    if (!command.startsWith("WebKitWebProces")) continue;
    try {
      for (const tid of readdirSync(`/proc/${pid}/task`)) names.push(readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim());
    } catch {
      // gone meanwhile
    }
  }
  return names;
}

test("without a GPU the windows paint without WebKit's compositor, animations too", async () => {
  const user = freshUser();
  writeSettings(user);
  const app = await launch(user);
  try {
    await app.findWindows();
    await app.use("main");
    // A spinner like the page's own, running while the threads are looked at.
    const running = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const el = document.createElement("div");
      el.style.cssText = "position:fixed;left:8px;top:8px;width:14px;height:14px;background:#8ba4ff";
      document.body.append(el);
      const a = el.animate([{ transform: "rotate(0deg)" }, { transform: "rotate(360deg)" }], { duration: 1000, iterations: Infinity });
      setTimeout(() => done(a.playState === "running" && a.currentTime > 400), 700);`);
    assert.equal(running, true);
    const threads = webThreadNames(app.programPid());
    assert.ok(threads.length > 0, "no web process threads found");
    // The compositor's thread is named ThreadedCompositor, cut to its last 15 characters.
    assert.deepEqual(threads.filter((n) => /Compositor/.test(n)), [], `web process threads: ${threads.join(", ")}`);
  } finally {
    await app.stop();
  }
});

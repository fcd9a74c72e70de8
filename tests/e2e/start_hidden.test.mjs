// start_minimized with the real program on a display and bus of its own: the main window
// stays hidden while a tray shows the icon, also one that comes up a moment after the
// program (as a panel at login does), and is shown only when no tray has come within the
// grace period. Whichever tray shows the icon, and when a panel goes away and the XEmbed
// icon takes over, GTK and GDK report no fault on standard error.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

import { binary, freshUser, writeSettings, xWindowsOf } from "./harness.mjs";
import { privateBus, privateDisplay } from "./private_display.mjs";

const STAYS_HIDDEN = "[murvik] the tray shows the icon; the main window stays hidden";
const NO_TRAY = "[murvik] no tray is showing the icon; showing the main window";

const trays = {
  xembed: fileURLToPath(new URL("xembed_tray.py", import.meta.url)),
  sni: fileURLToPath(new URL("tray_watcher.py", import.meta.url)),
};

function startTray(kind, env) {
  const tray = spawn("/usr/bin/python3", [trays[kind]], { env, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  tray.stdout.on("data", (d) => (out += d.toString()));
  const ready = new Promise((resolve, reject) => {
    tray.once("exit", (code) => reject(new Error(`${kind} tray exited with ${code}`)));
    tray.stdout.on("data", () => out.includes("ready") && resolve());
  });
  return { tray, ready, output: () => out };
}

// Waits on a condition; the deadline only stops a broken program from holding the suite.
async function until(fn, what, log, ms = 60000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await fn()) return;
    if (log.exited) throw new Error(`the program ended while waiting for ${what}\n${log.text}`);
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}\n${log.text}`);
}

const cases = [
  { name: "an XEmbed tray already running", tray: "xembed", delayMs: 0, hidden: true },
  { name: "a tray host on the bus already running", tray: "sni", delayMs: 0, hidden: true },
  { name: "an XEmbed tray that comes up 3 s after the start", tray: "xembed", delayMs: 3000, hidden: true },
  { name: "a tray host that comes up 3 s after the start", tray: "sni", delayMs: 3000, hidden: true },
  { name: "no tray at all", tray: null, hidden: false },
];

for (const c of cases) {
  test(`start_minimized with ${c.name}: the main window is ${c.hidden ? "kept hidden" : "shown after the grace period"}`, async () => {
    const x = await privateDisplay();
    const user = freshUser();
    writeSettings(user, { start_minimized: true });
    const desktopFolder = mkdtempSync(path.join(user.dirs.root, "desktop-"));
    const bus = privateBus(desktopFolder);
    const env = { ...user.env, ...bus.env, DISPLAY: x.display };
    let tray = null;
    let program = null;
    const log = { text: "", exited: false };
    // The main window by its role: the docked tray icon carries the program's name too.
    const visibleMain = () => {
      const run = (command, args) => spawnSync(command, args, { env, encoding: "utf8" }).stdout;
      return xWindowsOf(env, program.pid, "Murvik", { visible: true }).some((id) => run("xprop", ["-id", id, "WM_WINDOW_ROLE"]).includes('"main"'));
    };
    try {
      if (c.tray && c.delayMs === 0) {
        tray = startTray(c.tray, { ...env, XDG_RUNTIME_DIR: desktopFolder });
        await tray.ready;
      }
      program = spawn(binary, [], { env, stdio: ["ignore", "pipe", "pipe"] });
      program.stdout.on("data", (d) => (log.text += d.toString()));
      program.stderr.on("data", (d) => (log.text += d.toString()));
      program.once("exit", () => (log.exited = true));
      await until(() => log.text.includes("[murvik] started\n"), "the start", log);

      if (c.tray && c.delayMs > 0) {
        await sleep(c.delayMs); // a panel that starts after the program
        assert.equal(visibleMain(), false, "hidden while no tray has come yet");
        assert.doesNotMatch(log.text, /no tray is showing/);
        tray = startTray(c.tray, { ...env, XDG_RUNTIME_DIR: desktopFolder });
        await tray.ready;
      }

      await until(() => log.text.includes(STAYS_HIDDEN) || log.text.includes(NO_TRAY) || visibleMain(), "the decision", log);
      if (c.hidden) {
        assert.ok(log.text.includes(STAYS_HIDDEN), log.text);
        if (c.tray === "xembed") await until(() => tray.output().includes("docked"), "the icon to be docked", log);
        assert.equal(visibleMain(), false, log.text);
        assert.ok(!log.text.includes(NO_TRAY), log.text);
      } else {
        await until(() => log.text.includes(NO_TRAY), "the warning", log);
        await until(visibleMain, "the main window to be shown", log);
        assert.ok(!log.text.includes(STAYS_HIDDEN), log.text);
      }
      assert.doesNotMatch(log.text, /Gdk-CRITICAL|Gtk-CRITICAL|Gdk-WARNING|Gtk-WARNING/);
    } finally {
      if (program && !log.exited) {
        program.kill();
        await until(() => log.exited, "the program to end", log).catch(() => {});
      }
      tray?.tray.kill();
      bus.stop();
      x.stop();
      try {
        rmSync(user.dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch {
        // A web process still finishing its cache; the session's own folder goes at its end.
      }
    }
  });
}

test("a panel that goes away: the XEmbed icon takes over without a GTK fault", async () => {
  const x = await privateDisplay();
  const user = freshUser();
  writeSettings(user, { start_minimized: true });
  const desktopFolder = mkdtempSync(path.join(user.dirs.root, "desktop-"));
  const bus = privateBus(desktopFolder);
  const env = { ...user.env, ...bus.env, DISPLAY: x.display };
  const trayEnv = { ...env, XDG_RUNTIME_DIR: desktopFolder };
  const log = { text: "", exited: false };
  let program = null;
  const panel = startTray("sni", trayEnv);
  const xembed = startTray("xembed", trayEnv);
  try {
    await panel.ready;
    await xembed.ready;
    program = spawn(binary, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    program.stdout.on("data", (d) => (log.text += d.toString()));
    program.stderr.on("data", (d) => (log.text += d.toString()));
    program.once("exit", () => (log.exited = true));
    await until(() => log.text.includes(STAYS_HIDDEN), "the icon to be shown by the panel", log);
    assert.ok(!xembed.output().includes("docked"), "no XEmbed icon while the panel shows it");

    panel.tray.kill();
    await until(() => xembed.output().includes("docked"), "the XEmbed icon to be docked", log);
    // The program goes on: its answer to a second launch still comes.
    const second = spawnSync(binary, [], { env, timeout: 30000, encoding: "utf8" });
    assert.equal(second.status, 0, second.stderr);
    assert.equal(log.exited, false, log.text);
    assert.doesNotMatch(log.text, /Gdk-CRITICAL|Gtk-CRITICAL|Gdk-WARNING|Gtk-WARNING/);
  } finally {
    if (program && !log.exited) {
      program.kill();
      await until(() => log.exited, "the program to end", log).catch(() => {});
    }
    panel.tray.kill();
    xembed.tray.kill();
    bus.stop();
    x.stop();
    try {
      rmSync(user.dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {
      // A web process still finishing its cache; the session's own folder goes at its end.
    }
  }
});

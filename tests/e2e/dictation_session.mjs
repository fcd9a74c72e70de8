// A dictation session as a user has it: the program on a display of its own, another
// program's small text field with the focus, speech for the microphone, and watchers in the
// two pages. Shared by the end-to-end tests and the shortcut benchmark.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { binary, freshUser, launch, writeSettings, xWindowsOf } from "./harness.mjs";

const buildDir = path.dirname(binary);
const pasteTarget = path.join(buildDir, "murvik_paste_target");
// The generated model of the dictation tests: random weights that stop after one word.
const model = path.join(buildDir, "fixtures", "models", "tiny-eot4.bin");
const shots = process.env.MURVIK_SHOTS_DIR;

// A display of its own (the held shortcut, the focus and the pasted keys meet no other
// suite) and the speech that is played into the microphone.
export async function startDictationDesktop({ screen = "1280x1024x24" } = {}) {
  assert.ok(existsSync(pasteTarget), `${pasteTarget} is missing: build the tests`);
  assert.ok(existsSync(model), `${model} is missing: build the dictation tests`);
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let out = "";
    xvfb.stdio[3].on("data", (d) => {
      out += d.toString();
      if (out.includes("\n")) resolve(`:${out.trim()}`);
    });
    xvfb.once("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  const folder = mkdtempSync(path.join(process.env.MURVIK_TEST_ENV_ROOT ?? os.tmpdir(), "e2e-speech-"));
  const raw = path.join(folder, "say.wav");
  const speech = path.join(folder, "say48.wav");
  const said = spawnSync("espeak-ng", ["-w", raw, "Please send the report before Friday"]);
  assert.equal(said.status, 0, String(said.stderr));
  const converted = spawnSync("sox", ["-q", raw, "-r", "48000", "-c", "2", "-e", "floating-point", speech]);
  assert.equal(converted.status, 0, String(converted.stderr));
  return { display, speech, stop: () => xvfb.kill() };
}

export function run(env, command, args) {
  const result = spawnSync(command, args, { env, encoding: "utf8", timeout: 20000 });
  assert.equal(result.status, 0, `${command} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

// A small GTK text field of another program that takes the focus and reports its text.
async function startPasteTarget(env) {
  const child = spawn(pasteTarget, [], { env, stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  const stamps = []; // when each line arrived (Date.now())
  let buffer = "";
  child.stdout.on("data", (d) => {
    buffer += d.toString();
    const parts = buffer.split("\n");
    buffer = parts.pop();
    lines.push(...parts);
    for (const _ of parts) stamps.push(Date.now());
  });
  const deadline = Date.now() + 15000;
  while (!lines.includes("ready")) {
    if (Date.now() > deadline) throw new Error("the paste target did not get the focus");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const windows = xWindowsOf(env, child.pid, "*");
  return {
    lines,
    stamps,
    windows,
    texts: () => lines.filter((l) => l.startsWith("text:")).map((l) => l.slice(5)),
    stop: () => child.kill(),
  };
}

// Records in the overlay page every state its pill shows and whether the page ever had the
// focus; records in the main page every command it sends.
const OVERLAY_WATCH = `
if (!window.__watch) {
  const seen = [];
  const at = []; // when each state showed (Date.now())
  let focused = document.hasFocus();
  window.addEventListener("focus", () => { focused = true; });
  const note = () => {
    const pill = document.querySelector(".overlay-pill");
    if (!pill) return;
    const state = [...pill.classList].filter((c) => c !== "overlay-pill").join(" ");
    const label = pill.querySelector(".rec-label")?.textContent ?? "";
    const entry = state === "recording" ? "recording" : state + ":" + label;
    if (seen[seen.length - 1] !== entry) {
      seen.push(entry);
      at.push(Date.now());
    }
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  note();
  window.__watch = { seen, at, focused: () => focused };
}`;
// On the handler's prototype: the page may be handed a fresh handler object for later calls.
const COMMAND_WATCH = `
if (!window.__commands) {
  const proto = Object.getPrototypeOf(window.webkit.messageHandlers.murvik);
  const post = proto.postMessage;
  window.__commands = [];
  window.__commandTimes = []; // [cmd, Date.now()] of each post
  proto.postMessage = function (text) {
    try {
      const { cmd } = JSON.parse(text);
      window.__commands.push(cmd);
      window.__commandTimes.push([cmd, Date.now()]);
    } catch {}
    return post.call(this, text);
  };
}`;

// modelFile: another speech model than the dictation tests' one.
export async function startSession(desktop, { settings = {}, withModel = true, ready = "Ready", modelFile = model } = {}) {
  const user = freshUser();
  user.env.DISPLAY = desktop.display;
  writeSettings(user, { hotkey: "Ctrl+Shift+Space", ...settings });
  if (withModel) {
    const models = path.join(user.dirs.data, "Murvik", "models");
    mkdirSync(models, { recursive: true });
    symlinkSync(modelFile, path.join(models, "ggml-base.bin"));
  }
  // The previous test's program lets its grab go when the server has seen it leave; on a
  // busy machine that can come after the next launch. (A test that holds the key itself
  // expects "Ready (hotkey disabled)".)
  const deadline = Date.now() + 30000;
  while (ready === "Ready" && spawnSync("/usr/bin/python3", [fileURLToPath(new URL("grab_key.py", import.meta.url)), "--probe", "space", "ctrl", "shift"], { env: user.env }).status !== 0) {
    if (Date.now() > deadline) throw new Error("Ctrl+Shift+Space stays grabbed by an earlier program");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const app = await launch(user);
  const session = {
    app,
    user,
    env: user.env,
    target: null,
    async script(label, code, ...args) {
      await app.use(label);
      return app.driver.executeScript(code, ...args);
    },
    status() {
      return this.script("main", "return document.querySelector('.status-text')?.textContent ?? ''");
    },
    async waitStatus(text, ms = 30000) {
      let last = "";
      await app.waitFor(async () => (last = await this.status()) === text, `the status "${text}"`, ms).catch((error) => {
        throw new Error(`${error.message}\nlast status: "${last}"`);
      });
    },
    overlaySeen() {
      return this.script("overlay", "return window.__watch.seen");
    },
    // Every state the pill showed, with the time it showed.
    overlayTimeline() {
      return this.script("overlay", "return window.__watch.seen.map((s, i) => [s, window.__watch.at[i]])");
    },
    async card() {
      return this.script(
        "main",
        `return { transcript: document.querySelector('.transcript')?.textContent ?? null,
                  recent: [...document.querySelectorAll('.history-item .history-text')].map((e) => e.textContent) }`,
      );
    },
    focus() {
      return run(user.env, "xdotool", ["getwindowfocus"]).trim();
    },
    key(...args) {
      run(user.env, "xdotool", args);
    },
    // The keycodes the server holds as pressed.
    keysDown() {
      return run(user.env, "python3", [fileURLToPath(new URL("keys_down.py", import.meta.url))]).split("\n").filter(Boolean);
    },
    play() {
      run(user.env, "paplay", ["-d", "spk", desktop.speech]);
    },
    // The main window as the user sees it once the other program is gone: raised, and after
    // the page has rendered a frame (a window behind another one is not repainted).
    async shoot(name) {
      if (!shots) return;
      mkdirSync(shots, { recursive: true });
      this.target?.stop();
      this.target = null;
      const ids = app.xWindows("Murvik", { visible: true });
      for (const id of ids) run(user.env, "xdotool", ["windowraise", id]);
      await app.use("main");
      await app.driver.executeAsyncScript(
        "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));",
      );
      writeFileSync(path.join(shots, `${name}.png`), await app.screenshot(), "base64");
    },
    async stop() {
      this.target?.stop();
      await app.stop();
    },
  };
  try {
    await session.script("overlay", OVERLAY_WATCH);
    await session.script("main", COMMAND_WATCH);
    if (withModel) await session.waitStatus(ready);
    // The other program comes up last and takes the focus, as the user's editor would have it.
    session.target = await startPasteTarget(user.env);
  } catch (error) {
    await session.stop();
    throw error;
  }
  return session;
}


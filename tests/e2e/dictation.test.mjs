// Dictation the way a user does it: another program's text field has the focus, the global
// shortcut is struck on the keyboard (XTest), speech goes into the microphone, and the words
// land in that field, in the home view's card and in its recent list.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { run, startDictationDesktop, startSession as start } from "./dictation_session.mjs";

let desktop;
before(async () => {
  desktop = await startDictationDesktop();
});
after(() => desktop?.stop());
const startSession = (options) => start(desktop, options);

// What the recorder shows after a dictation: the same non-empty text in the card and, once
// the history has been reloaded, at the top of the recent list.
async function shownText(session) {
  let shown = {};
  await session.app.waitFor(async () => {
    shown = await session.card();
    return shown.transcript && shown.recent[0] === shown.transcript;
  }, "the transcript in the card and the recent list").catch((error) => {
    throw new Error(`${error.message}\nshown: ${JSON.stringify(shown)}`);
  });
  assert.ok(shown.transcript.trim().length > 0, `an empty transcript: ${JSON.stringify(shown.transcript)}`);
  return shown.transcript;
}

async function assertOverlayFollowedWithoutFocus(session, focusBefore) {
  const seen = await session.overlaySeen();
  const recording = seen.indexOf("recording");
  assert.ok(recording >= 0, `the overlay never showed the recording: ${JSON.stringify(seen)}`);
  assert.ok(seen.indexOf("processing:Transcribing…", recording) > recording, `no "Transcribing…" after it: ${JSON.stringify(seen)}`);
  assert.equal(await session.script("overlay", "return window.__watch.focused()"), false, "the overlay page had the focus");
  assert.equal(session.focus(), focusBefore, "the focus left the other program");
  assert.ok(session.target.windows.includes(focusBefore), "the other program had the focus");
}

// Strikes the shortcut, speaks once the capture runs, and strikes it again.
async function dictateWithToggle(session) {
  session.key("key", "ctrl+shift+space");
  await session.app.waitFor(async () => (await session.overlaySeen()).includes("recording"), "the capture to run", 20000);
  session.play();
  session.key("key", "ctrl+shift+space");
}

test("toggle mode: two strokes of the shortcut paste the spoken words into the focused field", async () => {
  const session = await startSession({ settings: { recording_mode: "toggle" } });
  try {
    const { app } = session;
    const focusBefore = session.focus();
    await dictateWithToggle(session);
    await app.waitFor(() => session.target.texts().length > 0, "the text in the other program's field", 180000);
    const text = await shownText(session);
    assert.deepEqual(session.target.texts(), [text]);
    assert.ok(session.target.lines.includes("key v ctrl=1 shift=0"), "the field received Ctrl+V");
    await session.waitStatus("Pasted");
    await assertOverlayFollowedWithoutFocus(session, focusBefore);
    await app.waitFor(async () => !(await app.visible("overlay")), "the overlay to be hidden");
    await session.shoot("e2e-home-after-dictation");
  } finally {
    await session.stop();
  }
});

// Busy loops on every core but one, as other programs would keep the machine busy.
function loadTheMachine() {
  const burners = [];
  for (let i = 1; i < os.availableParallelism(); i++) {
    burners.push(spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }));
  }
  return () => burners.forEach((b) => b.kill("SIGKILL"));
}

test("toggle mode: a quick double press never ends the dictation, also on a loaded machine", async () => {
  const session = await startSession({ settings: { recording_mode: "toggle" } });
  try {
    const { app } = session;
    const release = loadTheMachine();
    try {
      // Two strokes 200 ms apart by the display server's clock, however late the program
      // gets to them.
      run(session.env, "python3", [path.join(path.dirname(fileURLToPath(import.meta.url)), "double_press.py"), "200"]);
      await app.waitFor(async () => (await session.overlaySeen()).includes("recording"), "the capture to run", 60000);
    } finally {
      release();
    }
    session.play();
    const third = Date.now();
    session.key("key", "ctrl+shift+space");
    await app.waitFor(() => session.target.texts().length > 0, "the text in the other program's field", 180000);
    await shownText(session);
    // One dictation, ended by the third stroke: the second one was a double press.
    const sent = await session.script("main", "return window.__commandTimes");
    const dictation = sent.filter(([cmd]) => cmd === "start_recording" || cmd === "stop_recording");
    assert.deepEqual(dictation.map(([cmd]) => cmd), ["start_recording", "stop_recording"]);
    assert.ok(dictation[1][1] >= third, "the dictation was stopped before the third stroke");
    await session.waitStatus("Pasted");
  } finally {
    await session.stop();
  }
});

test("hold mode: speaking while the shortcut is held, the paste comes under a Control still held", async () => {
  const session = await startSession({ settings: { recording_mode: "hold" } });
  try {
    const { app } = session;
    const focusBefore = session.focus();
    session.key("keydown", "ctrl+shift+space");
    await app.waitFor(async () => (await session.overlaySeen()).includes("recording"), "the capture to run", 20000);
    session.play();
    // Space and Shift come up; the user's finger stays on Control until the text is there.
    session.key("keyup", "space", "keyup", "shift");
    await app.waitFor(() => session.target.texts().length > 0, "the text in the other program's field", 180000);
    // The paste used the user's Control and left it down; once the user lets go, nothing is.
    assert.deepEqual(session.keysDown(), ["Control_L"], "the paste released the Control the user holds");
    session.key("keyup", "ctrl");
    assert.deepEqual(session.keysDown(), [], "a key stayed pressed");
    const text = await shownText(session);
    assert.deepEqual(session.target.texts(), [text]);
    assert.ok(session.target.lines.includes("key v ctrl=1 shift=0"), "the field received Ctrl+V");
    await session.waitStatus("Pasted");
    await assertOverlayFollowedWithoutFocus(session, focusBefore);
  } finally {
    await session.stop();
  }
});

test("a database that cannot keep the dictation: the words are still pasted and shown, and the status says why", async () => {
  const session = await startSession({ settings: { recording_mode: "toggle" } });
  try {
    const { app } = session;
    // Damaged behind the running program's back: every store operation opens the file anew.
    const db = path.join(session.user.dirs.data, "Murvik", "murvik.db");
    writeFileSync(db, randomBytes(64 * 1024));
    await dictateWithToggle(session);
    await app.waitFor(() => session.target.texts().length > 0, "the text in the other program's field", 180000);
    const [pasted] = session.target.texts();
    assert.ok(pasted.trim().length > 0, "an empty paste");
    let status = "";
    await app.waitFor(async () => (status = await session.status()).startsWith("Pasted — "), "the status after the paste");
    assert.match(status, /^Pasted — not kept in the history: .*DB init error: file is not a database$/);
    const shown = await session.card();
    assert.equal(shown.transcript, pasted);
  } finally {
    await session.stop();
  }
});

// Another program (a clipboard tool, a password manager clearing it) takes the clipboard
// back each time it is set: its text must never reach the field. The paste either lands
// with the dictation (the other program too slow to answer within the paste's wait) or
// sends no key and says why. (A program taking it at random moments could still slip in
// between the program's last look and the field's request: X11 has no way to close that.)
test("a program that keeps taking the clipboard never has its text pasted into the field", async () => {
  const session = await startSession({ settings: { recording_mode: "toggle" } });
  const grabber = spawn("/usr/bin/python3", [fileURLToPath(new URL("clipboard_grabber.py", import.meta.url)), "each", "grabbed by another program"], {
    env: session.env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  try {
    const { app } = session;
    let out = "";
    grabber.stdout.on("data", (d) => (out += d.toString()));
    await app.waitFor(() => out.includes("ready"), "the other program to hold the clipboard");
    await dictateWithToggle(session);
    const refused = "Error: Clipboard write error: another program replaced the text before it was pasted";
    let status = "";
    await app.waitFor(
      async () => (status = await session.status()) === refused || session.target.texts().length > 0,
      "the paste to land or be refused",
      180000,
    );
    const text = await shownText(session);
    if (status === refused) {
      assert.deepEqual(session.target.texts(), [], "a key was sent although the paste was refused");
    } else {
      await session.waitStatus("Pasted");
      assert.deepEqual(session.target.texts(), [text]);
    }
    assert.ok(!session.target.lines.some((l) => l.includes("grabbed")), `the other program's text was pasted: ${session.target.lines}`);
    await session.shoot("e2e-home-after-a-refused-paste");
  } finally {
    grabber.kill();
    await session.stop();
  }
});

test("with auto_paste off the words go to the clipboard only and the status reads Copied", async () => {
  const session = await startSession({ settings: { recording_mode: "toggle", auto_paste: false } });
  try {
    const { app } = session;
    const focusBefore = session.focus();
    await dictateWithToggle(session);
    await session.waitStatus("Copied", 180000);
    const text = await shownText(session);
    const clipboard = () =>
      spawnSync("xclip", ["-o", "-selection", "clipboard"], { env: session.env, encoding: "utf8", timeout: 10000 }).stdout;
    await app.waitFor(() => clipboard() === text, "the text on the clipboard");
    assert.deepEqual(session.target.texts(), [], "nothing was typed into the field");
    await assertOverlayFollowedWithoutFocus(session, focusBefore);
  } finally {
    await session.stop();
  }
});

test("a stroke with no model loaded asks for a model and calls nothing", async () => {
  const session = await startSession({ settings: { recording_mode: "toggle" }, withModel: false });
  try {
    const { app } = session;
    await session.waitStatus("Model not downloaded");
    // Saving the settings registers the shortcut although no model is there yet.
    await session.script("main", "document.querySelector('.nav-settings').closest('button').click()");
    await app.waitFor(
      () => session.script("main", "return !!document.querySelector('.btn-primary')"),
      "the settings view",
    );
    await session.script("main", "document.querySelector('.btn-primary').click()");
    await session.waitStatus("Ready");
    // The watch sees the page's calls: the save was one.
    assert.ok((await session.script("main", "return window.__commands")).includes("save_settings"));
    await session.script("main", "window.__commands.length = 0");
    session.key("key", "ctrl+shift+space");
    await session.waitStatus("Download a model first");
    const sent = await session.script("main", "return window.__commands");
    assert.deepEqual(sent.filter((cmd) => !cmd.startsWith("plugin:")), [], "commands were called");
    assert.deepEqual(await session.overlaySeen(), ["idle:"]);
    assert.equal(await app.visible("overlay"), false);
  } finally {
    await session.stop();
  }
});

test("a shortcut that another X client holds leaves the program ready with the hotkey disabled", async () => {
  const env = { ...process.env, DISPLAY: desktop.display };
  const holder = spawn("python3", [fileURLToPath(new URL("grab_key.py", import.meta.url)), "space", "ctrl", "shift"], {
    env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  try {
    await new Promise((resolve, reject) => {
      holder.stdout.on("data", (d) => d.toString().includes("grabbed") && resolve());
      holder.once("exit", (code) => reject(new Error(`grab_key.py exited with ${code}`)));
    });
    const session = await startSession({ settings: { recording_mode: "toggle" }, ready: "Ready (hotkey disabled)" });
    try {
      const sent = await session.script("main", "return window.__commands");
      assert.ok(!sent.includes("start_recording"), "a dictation started");
    } finally {
      await session.stop();
    }
  } finally {
    holder.stdin.end();
    holder.kill();
  }
});

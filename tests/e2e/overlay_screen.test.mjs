// The overlay on desktops as they are: a screen without a compositing manager (the window's
// transparent pixels would be black there), one where compositing starts and stops while the
// overlay shows, and a screen that changes its size under it. The dictation is started by
// its shortcut on a display of the test's own, over a coloured window standing for the
// user's application.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { run, startDictationDesktop, startSession } from "./dictation_session.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const python = "/usr/bin/python3";
const shots = process.env.MURVIK_SHOTS_DIR;
const BACKDROP = "ff00ff";

function screen(env, ...args) {
  return run(env, python, [path.join(here, "screen.py"), ...args]);
}

// A window of one colour over the whole screen, under what is mapped after it.
async function showBackdrop(env) {
  const child = spawn(python, [path.join(here, "screen.py"), "backdrop", BACKDROP], { env, stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the backdrop window ended with ${code}`)));
    child.stdout.on("data", (d) => d.toString().includes("ready") && resolve());
  });
  return child;
}

// The overlay's X window (the program's visible 220 x 64 window) and where it is.
function overlayWindow(session) {
  for (const id of session.app.xWindows("*", { visible: true })) {
    const shell = run(session.env, "xdotool", ["getwindowgeometry", "--shell", id]);
    const g = Object.fromEntries(shell.trim().split("\n").map((l) => l.split("=")));
    if (g.WIDTH === "220" && g.HEIGHT === "64") return { id, x: Number(g.X), y: Number(g.Y) };
  }
  return null;
}

function bounding(session, id) {
  return run(session.env, python, [path.join(here, "input_shape.py"), id, "--bounding"]).trim();
}

function inputRects(session, id) {
  return run(session.env, python, [path.join(here, "input_shape.py"), id]).trim();
}

// Starts a dictation with its shortcut and waits until the overlay shows it, its pill laid out.
async function showOverlay(session) {
  session.key("key", "ctrl+shift+space");
  await session.app.waitFor(async () => (await session.overlaySeen()).includes("recording"), "the capture to run", 30000);
  let overlay = null;
  await session.app.waitFor(() => (overlay = overlayWindow(session)), "the overlay on the screen");
  return overlay;
}

function channels(hex) {
  return [0, 2, 4].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
}
const isDark = (hex) => channels(hex).every((c) => c < 0x40);
// The backdrop seen through the pill's shadow: darker than it, far from black.
const isShaded = (hex) => {
  const [r, g, b] = channels(hex);
  return hex !== BACKDROP && r > 0x30 && b > 0x30 && g < 0x20;
};

async function shoot(session, overlay, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  // The overlay with a margin of the backdrop around it.
  const args = [path.join(here, "capture_window.py"), overlay.x - 20, overlay.y - 20, 260, 104].map(String);
  const capture = spawnSync(python, args, { env: session.env, maxBuffer: 16 << 20 });
  assert.equal(capture.status, 0, String(capture.stderr));
  writeFileSync(path.join(shots, `${name}.png`), capture.stdout);
}

for (const theme of ["dark", "light"]) {
  test(`${theme} theme: without a compositor the overlay shows only its pill, with one it is transparent, and it follows the change`, async () => {
    const desktop = await startDictationDesktop();
    let session = null;
    let backdrop = null;
    let compositor = null;
    try {
      // Inside: a start that fails still stops the desktop, whose processes would hold the test open.
      session = await startSession(desktop, { settings: { recording_mode: "toggle", theme } });
      backdrop = await showBackdrop(session.env);
      const overlay = await showOverlay(session);
      const pill = await session.script("overlay", "const r = document.querySelector('.overlay-pill.recording').getBoundingClientRect(); return [r.x, r.y, r.width, r.height]");
      const [px, py, pw, ph] = pill.map(Math.round);
      const points = {
        corners: [[1, 1], [218, 1], [1, 62], [218, 62]],
        roundEnd: [[px + 2, py + 2]], // inside the pill's box, outside its round left end
        pill: [[px + 9, py + Math.round(ph / 2)]], // the left padding, no text or dot there
        shadow: [[px + Math.round(pw / 2), py + ph + 6]],
      };
      const look = () => {
        const flat = Object.values(points).flat();
        const colours = screen(session.env, "pixels", ...flat.flatMap(([x, y]) => [overlay.x + x, overlay.y + y])).trim().split("\n");
        const out = {};
        let i = 0;
        for (const [key, list] of Object.entries(points)) out[key] = list.map(() => colours[i++]);
        return out;
      };
      let seen = {};
      const waitLook = async (what, ok) =>
        session.app.waitFor(() => ok((seen = look()), bounding(session, overlay.id)), what).catch((error) => {
          throw new Error(`${error.message}\nseen: ${JSON.stringify(seen)}, shape: ${bounding(session, overlay.id)}`);
        });
      const shaped = (c, shape) =>
        shape !== "unshaped" && c.corners.every((p) => p === BACKDROP) && c.roundEnd.every((p) => p === BACKDROP) && c.shadow.every((p) => p === BACKDROP) && c.pill.every(isDark);

      await waitLook("the overlay shaped to its pill, the backdrop around it", shaped);
      assert.equal(inputRects(session, overlay.id), "0", "the mouse must still pass through the overlay");
      await shoot(session, overlay, `overlay-no-compositor-${theme}`);

      compositor = spawn("xcompmgr", ["-n"], { env: session.env, stdio: "ignore" });
      await waitLook("the overlay unshaped and transparent under the compositor", (c, shape) =>
        shape === "unshaped" && c.corners.every((p) => p === BACKDROP) && c.shadow.every(isShaded) && c.pill.every(isDark));
      assert.equal(inputRects(session, overlay.id), "0", "the mouse must still pass through the overlay");
      await shoot(session, overlay, `overlay-compositor-${theme}`);

      compositor.kill();
      compositor = null;
      await waitLook("the shape back once the compositor has gone", shaped);
    } finally {
      compositor?.kill();
      backdrop?.kill();
      await session?.stop();
      desktop.stop();
    }
  });
}

test("a screen that changes its size under the showing overlay: the overlay is placed again by the rule", async () => {
  const desktop = await startDictationDesktop({ screen: "1920x1080x24" });
  let session = null;
  try {
    session = await startSession(desktop, { settings: { recording_mode: "toggle" } });
    const first = await showOverlay(session);
    assert.deepEqual([first.x, first.y], [850, 926]);
    // Smaller, then back: Xvfb grows up to the size it started with.
    for (const [width, height, x, y] of [[1280, 720, 530, 566], [1920, 1080, 850, 926]]) {
      screen(session.env, "resize", String(width), String(height));
      let at = null;
      await session.app.waitFor(() => {
        at = overlayWindow(session);
        return at && at.x === x && at.y === y;
      }, `the overlay at ${x},${y} on ${width}x${height}`).catch((error) => {
        throw new Error(`${error.message}\nthe overlay: ${JSON.stringify(at)}`);
      });
    }
    assert.ok(await session.app.visible("overlay"), "the overlay still shows the dictation");
  } finally {
    await session?.stop();
    desktop.stop();
  }
});

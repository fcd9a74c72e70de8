// The overlay's ring and spinner are drawn by the page in steps.
import { test } from "node:test";
import assert from "node:assert/strict";
import { overlayPage, mountOverlay, send, wait } from "./overlay_harness.js";

const page = overlayPage();

test("while recording the dot's ring is moved on six times a second, and stops with the recording", async (t) => {
  // The page's clock moves with the mocked timers.
  let now = 0;
  t.mock.method(window.performance, "now", () => now);
  const step = (ms) => {
    now += ms;
    return wait(ms);
  };
  const mount = page();
  const host = await mountOverlay(mount);
  await send(host, "recording");
  const ring = () => {
    const ring = mount.querySelector(".rec-dot .rec-ring");
    return [ring.style.opacity, ring.style.transform];
  };
  assert.deepEqual(ring(), ["1.000", "scale(0.3793)"]);
  const seen = [];
  for (let i = 0; i < 9; i++) {
    await step(1000 / 6);
    seen.push(ring()[0]);
  }
  // One round of 1.4 s at six steps a second: the ring fades step by step, is out for the
  // rest of the round, and starts again.
  for (let i = 1; i < 5; i++) assert.ok(Number(seen[i]) < Number(seen[i - 1]), seen.join(" "));
  assert.deepEqual(seen.slice(5, 8), ["0.000", "0.000", "0.000"]);
  assert.ok(Number(seen[8]) > 0.5, seen.join(" "));
  // The stepper ends with the recording: the ring it drew keeps its last step.
  const last = mount.querySelector(".rec-ring");
  await send(host, "processing");
  assert.equal(mount.querySelector(".rec-dot"), null);
  await step(1000 / 6);
  assert.equal(last.style.opacity, seen[8]);
});

test("while processing the spinner turns twelve steps a second, and the next state lets it go", async (t) => {
  let now = 0;
  t.mock.method(window.performance, "now", () => now);
  const mount = page();
  const host = await mountOverlay(mount);
  await send(host, "processing");
  const spinner = mount.querySelector(".rec-spinner");
  const turns = [spinner.style.transform];
  for (let i = 0; i < 4; i++) {
    now += 1000 / 12;
    await wait(1000 / 12);
    turns.push(spinner.style.transform);
  }
  // .8 s a turn: 37.5 degrees a step.
  assert.deepEqual(turns, ["rotate(0.0deg)", "rotate(37.5deg)", "rotate(75.0deg)", "rotate(112.5deg)", "rotate(150.0deg)"]);
  await send(host, "idle");
  assert.equal(mount.querySelector(".rec-spinner"), null);
  assert.equal(spinner.style.transform, "");
  now += 1000;
  await wait(1000);
  assert.equal(spinner.style.transform, "");
});

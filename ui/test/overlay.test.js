// The overlay pill follows "rec-state": dot and timer, spinner and its label, empty otherwise.
import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { render } from "preact";
import { act } from "preact/test-utils";
import { createFakeHost } from "./fake_host.js";
import { overlayPage, mountOverlay as mountOn, send, wait } from "./overlay_harness.js";

const page = overlayPage();
const mountOverlay = (host) => mountOn(page(), host);

function pill() {
  const element = page().querySelector(".overlay-root > .overlay-pill");
  return {
    classes: [...element.classList],
    dot: element.querySelectorAll(".rec-dot").length,
    spinner: element.querySelectorAll(".rec-spinner").length,
    label: element.querySelector(".rec-label").textContent,
    order: [...element.children].map((child) => child.className),
  };
}


test("75 s of recording, then processing, then idle", async () => {
  const host = await mountOverlay();
  assert.equal(host.listenerCount("rec-state"), 1);
  assert.deepEqual(pill(), { classes: ["overlay-pill", "idle"], dot: 0, spinner: 0, label: "", order: ["rec-label"] });

  await send(host, "recording");
  assert.deepEqual(pill(), {
    classes: ["overlay-pill", "recording"],
    dot: 1,
    spinner: 0,
    label: "0:00",
    order: ["rec-dot", "rec-label"],
  });
  const seen = [];
  for (let second = 1; second <= 75; second++) {
    await wait(1000);
    seen.push(pill().label);
  }
  assert.equal(seen[0], "0:01");
  assert.equal(seen[8], "0:09");
  assert.equal(seen[9], "0:10");
  assert.equal(seen[59], "1:00");
  assert.equal(seen[74], "1:15");

  await send(host, "processing");
  assert.deepEqual(pill(), {
    classes: ["overlay-pill", "processing"],
    dot: 0,
    spinner: 1,
    label: "Transcribing…",
    order: ["rec-spinner", "rec-label"],
  });
  await wait(5000);
  assert.equal(pill().label, "Transcribing…");

  await send(host, "idle");
  assert.deepEqual(pill(), { classes: ["overlay-pill", "idle"], dot: 0, spinner: 0, label: "", order: ["rec-label"] });
});

test("a second recording restarts at 0:00; processing alone shows the spinner; an unknown state is empty", async () => {
  const host = await mountOverlay();
  await send(host, "processing");
  assert.equal(pill().spinner, 1);
  assert.equal(pill().label, "Transcribing…");

  await send(host, "recording");
  await wait(42_000);
  assert.equal(pill().label, "0:42");
  await send(host, "recording");
  assert.equal(pill().label, "0:00");
  await wait(3000);
  // One timer only: the first one was stopped.
  assert.equal(pill().label, "0:03");

  await send(host, "paused");
  assert.deepEqual(pill(), { classes: ["overlay-pill", "paused"], dot: 0, spinner: 0, label: "", order: ["rec-label"] });
  await send(host, "recording");
  assert.equal(pill().label, "0:00");
});

test("unmount stops the timer and ends the subscription; a failed subscription stays idle", async () => {
  // Count the intervals that are running (mock timers underneath).
  const running = new Set();
  const { setInterval: set, clearInterval: clear } = globalThis;
  globalThis.setInterval = (fn, ms) => {
    const id = set(fn, ms);
    running.add(id);
    return id;
  };
  globalThis.clearInterval = (id) => {
    running.delete(id);
    clear(id);
  };
  try {
    const host = await mountOverlay();
    await send(host, "recording");
    await send(host, "recording");
    assert.equal(running.size, 1);
    await act(() => render(null, page()));
    assert.equal(host.listenerCount("rec-state"), 0);
    assert.equal(running.size, 0);
  } finally {
    globalThis.setInterval = set;
    globalThis.clearInterval = clear;
  }

  const error = mock.method(console, "error", () => {});
  const broken = createFakeHost();
  broken.listen = async () => {
    throw "event bridge down";
  };
  await mountOverlay(broken);
  assert.deepEqual(pill().classes, ["overlay-pill", "idle"]);
  assert.equal(error.mock.calls.at(-1).arguments.at(-1), "event bridge down");
  error.mock.restore();
});

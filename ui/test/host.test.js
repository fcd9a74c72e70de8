// The page's bridge bindings against a stand-in for the host's message handler.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";

const posted = [];
globalThis.window = {
  __MURVIK_LABEL__: "main",
  webkit: { messageHandlers: { murvik: { postMessage: (text) => posted.push(JSON.parse(text)) } } },
};
const host = await import("../src/host.js");
const ipc = globalThis.window.__murvik_ipc;

beforeEach(() => {
  posted.length = 0;
});

// Lets the bindings' own awaits run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

test("invoke posts {id, cmd, args} and settles by id, in any order, exactly once", async () => {
  const a = host.invoke("get_settings");
  const b = host.invoke("get_transcript_history", { limit: 8 });
  assert.equal(posted.length, 2);
  assert.deepEqual(posted[0].args, {});
  assert.deepEqual(posted[1], { id: posted[1].id, cmd: "get_transcript_history", args: { limit: 8 } });
  assert.ok(Number.isInteger(posted[0].id) && posted[0].id > 0);
  assert.notEqual(posted[0].id, posted[1].id);

  ipc.reject(posted[1].id, "Database locked");
  ipc.resolve(posted[0].id, { theme: "dark" });
  ipc.resolve(posted[0].id, "late duplicate"); // ignored
  ipc.resolve(9999, null); // unknown id: ignored
  assert.deepEqual(await a, { theme: "dark" });
  await assert.rejects(b, (error) => error === "Database locked");
});

test("invoke without a host rejects instead of hanging", async () => {
  const saved = globalThis.window.webkit;
  globalThis.window.webkit = undefined;
  try {
    await assert.rejects(host.invoke("get_modes"), /not available/);
  } finally {
    globalThis.window.webkit = saved;
  }
});

test("listen subscribes, receives {event, payload}, and its unlisten ends only itself", async () => {
  const seen = [];
  const pending = host.listen("rec-state", (e) => seen.push(["a", e.event, e.payload]));
  assert.deepEqual(posted[0].cmd, "plugin:event|listen");
  assert.deepEqual(posted[0].args, { event: "rec-state" });
  ipc.resolve(posted[0].id, 41);
  const stopA = await pending;

  const pendingB = host.listen("rec-state", (e) => seen.push(["b", e.payload]));
  ipc.resolve(posted[1].id, 42);
  await pendingB;

  ipc.event("rec-state", "recording");
  ipc.event("model-loaded", "base"); // nobody listens
  assert.deepEqual(seen, [["a", "rec-state", "recording"], ["b", "recording"]]);

  const stopping = stopA();
  assert.equal(posted[2].cmd, "plugin:event|unlisten");
  assert.deepEqual(posted[2].args, { event: "rec-state", eventId: 41 });
  ipc.resolve(posted[2].id, null);
  await stopping;
  await stopA(); // a second call does nothing
  assert.equal(posted.length, 3);

  ipc.event("rec-state", "idle");
  assert.deepEqual(seen.at(-1), ["b", "idle"]);
  assert.equal(seen.length, 3);
});

test("a failing listener neither breaks the others nor the page", async () => {
  const seen = [];
  const errors = [];
  const original = console.error;
  console.error = (...args) => errors.push(args);
  try {
    const p1 = host.listen("download-progress", () => {
      throw new Error("boom");
    });
    ipc.resolve(posted[0].id, 1);
    await p1;
    const p2 = host.listen("download-progress", (e) => seen.push(e.payload.percent));
    ipc.resolve(posted[1].id, 2);
    await p2;
    ipc.event("download-progress", { percent: 7 });
  } finally {
    console.error = original;
  }
  assert.deepEqual(seen, [7]);
  assert.equal(errors.length, 1);
});

test("a refused listen rejects and leaves no listener behind", async () => {
  const seen = [];
  const pending = host.listen("model-error", (e) => seen.push(e));
  ipc.reject(posted[0].id, "not allowed");
  await assert.rejects(pending, (e) => e === "not allowed");
  ipc.event("model-error", "x");
  assert.deepEqual(seen, []);
});

test("global shortcut operations and reports routed by the text as registered", async () => {
  const reports = [];
  const registering = host.register("Ctrl+Shift+Space", (r) => reports.push(r));
  assert.equal(posted[0].cmd, "plugin:global-shortcut|register");
  assert.deepEqual(posted[0].args, { shortcut: "Ctrl+Shift+Space" });
  ipc.resolve(posted[0].id, null);
  await registering;

  ipc.shortcut("Ctrl+Shift+Space", "Pressed");
  ipc.shortcut("Alt+F9", "Pressed"); // not ours
  ipc.shortcut("Ctrl+Shift+Space", "Released");
  assert.deepEqual(reports, [
    { shortcut: "Ctrl+Shift+Space", state: "Pressed" },
    { shortcut: "Ctrl+Shift+Space", state: "Released" },
  ]);

  const asking = host.isRegistered("Ctrl+Shift+Space");
  assert.equal(posted[1].cmd, "plugin:global-shortcut|is_registered");
  ipc.resolve(posted[1].id, true);
  assert.equal(await asking, true);

  const unregistering = host.unregister("Ctrl+Shift+Space");
  assert.equal(posted[2].cmd, "plugin:global-shortcut|unregister");
  assert.deepEqual(posted[2].args, { shortcut: "Ctrl+Shift+Space" });
  ipc.resolve(posted[2].id, null);
  await unregistering;
  ipc.shortcut("Ctrl+Shift+Space", "Pressed");
  assert.equal(reports.length, 2);
});

test("a refused register keeps no handler; unregisterAll drops every handler", async () => {
  const reports = [];
  const refused = host.register("Ctrl+Alt+K", (r) => reports.push(r));
  ipc.reject(posted[0].id, "already taken");
  await assert.rejects(refused, (e) => e === "already taken");
  ipc.shortcut("Ctrl+Alt+K", "Pressed");
  assert.deepEqual(reports, []);

  const ok = host.register("F8", (r) => reports.push(r));
  ipc.resolve(posted[1].id, null);
  await ok;
  const all = host.unregisterAll();
  assert.equal(posted[2].cmd, "plugin:global-shortcut|unregister_all");
  assert.deepEqual(posted[2].args, {});
  ipc.resolve(posted[2].id, null);
  await all;
  await settle();
  ipc.shortcut("F8", "Pressed");
  assert.deepEqual(reports, []);
});

test("window label comes from the host's start script", () => {
  assert.equal(host.windowLabel(), "main");
  const saved = globalThis.window.__MURVIK_LABEL__;
  delete globalThis.window.__MURVIK_LABEL__;
  try {
    assert.throws(() => host.windowLabel());
  } finally {
    globalThis.window.__MURVIK_LABEL__ = saved;
  }
});

test("the host's entry points cannot be replaced by page code", () => {
  assert.throws(() => {
    "use strict";
    globalThis.window.__murvik_ipc = {};
  });
  assert.equal(globalThis.window.__murvik_ipc, ipc);
  assert.ok(Object.isFrozen(ipc));
});

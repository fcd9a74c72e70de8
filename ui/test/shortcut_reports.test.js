// Shortcut reports that cross a registration change in flight: the host may send a report
// just before it handles the page's unregister, or just after it grabbed the key and before
// the page has its answer.
import { test } from "node:test";
import assert from "node:assert/strict";

const posted = [];
globalThis.window = {
  __MURVIK_LABEL__: "main",
  webkit: { messageHandlers: { murvik: { postMessage: (text) => posted.push(JSON.parse(text)) } } },
};
const host = await import("../src/host.js");
const ipc = globalThis.window.__murvik_ipc;
const last = () => posted[posted.length - 1];

async function registered(shortcut, reports) {
  const done = host.register(shortcut, (r) => reports.push(r.state));
  ipc.resolve(last().id, null);
  await done;
}

test("a report on its way while the page lets go reaches no handler", async () => {
  for (const letGo of [(s) => host.unregister(s), () => host.unregisterAll()]) {
    const reports = [];
    await registered("Ctrl+Shift+U", reports);
    const pending = letGo("Ctrl+Shift+U");
    // The host sent these before it handled the page's request.
    ipc.shortcut("Ctrl+Shift+U", "Pressed");
    ipc.shortcut("Ctrl+Shift+U", "Released");
    ipc.resolve(last().id, null);
    await pending;
    assert.deepEqual(reports, []);
  }
});

test("a press right after the grab, before the page has the answer, is not lost", async () => {
  const reports = [];
  const done = host.register("F8", (r) => reports.push(r.state));
  ipc.shortcut("F8", "Pressed");
  ipc.resolve(last().id, null);
  await done;
  ipc.shortcut("F8", "Released");
  assert.deepEqual(reports, ["Pressed", "Released"]);
  const gone = host.unregister("F8");
  ipc.resolve(last().id, null);
  await gone;
});

test("a refused register leaves the earlier handler of the text, or none", async () => {
  const first = [];
  await registered("Alt+F9", first);
  const second = [];
  const again = host.register("Alt+F9", (r) => second.push(r.state));
  ipc.reject(last().id, "The shortcut \"Alt+F9\" is already registered");
  await assert.rejects(again);
  ipc.shortcut("Alt+F9", "Pressed");
  assert.deepEqual([first, second], [["Pressed"], []]);

  const none = [];
  const taken = host.register("Ctrl+Alt+K", (r) => none.push(r.state));
  ipc.reject(last().id, "already taken");
  await assert.rejects(taken);
  ipc.shortcut("Ctrl+Alt+K", "Pressed");
  assert.deepEqual(none, []);
});

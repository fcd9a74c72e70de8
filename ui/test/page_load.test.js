// Answers, events and shortcut reports carry the page load they belong to: after a crash
// and reload the ids start at 1 again, and what the host still sends for the earlier load
// must not settle or reach anything of this one.
import { test } from "node:test";
import assert from "node:assert/strict";

const posted = [];
globalThis.window = {
  __MURVIK_LABEL__: "main",
  __MURVIK_LOAD__: 2,
  webkit: { messageHandlers: { murvik: { postMessage: (text) => posted.push(JSON.parse(text)) } } },
};
const host = await import("../src/host.js");
const ipc = globalThis.window.__murvik_ipc;
const settle = () => new Promise((resolve) => setImmediate(resolve));

test("only what is tagged with this load settles a call or reaches a listener", async () => {
  const outcomes = [];
  const call = host.invoke("get_settings");
  call.then((v) => outcomes.push(["resolved", v]), (e) => outcomes.push(["rejected", e]));
  const { id } = posted[0];
  assert.equal(id, 1);

  ipc.resolve(id, "the earlier page's answer", 1);
  ipc.reject(id, "the earlier page's error", 1);
  await settle();
  assert.deepEqual(outcomes, []);

  const listening = host.listen("rec-state", ({ payload }) => outcomes.push(["event", payload]));
  ipc.resolve(posted[1].id, 7, 2);
  await listening;
  ipc.event("rec-state", "for the earlier page", 1);
  ipc.event("rec-state", "recording", 2);
  ipc.event("rec-state", "untagged", undefined);

  ipc.resolve(id, { theme: "dark" }, 2);
  await settle();
  assert.deepEqual(outcomes, [
    ["event", "recording"],
    ["event", "untagged"],
    ["resolved", { theme: "dark" }],
  ]);
});

test("shortcut reports for an earlier load are not delivered", async () => {
  const reports = [];
  const registering = host.register("Ctrl+Alt+K", (r) => reports.push(r.state));
  ipc.resolve(posted.at(-1).id, null, 2);
  await registering;
  ipc.shortcut("Ctrl+Alt+K", "Pressed", 1000, 1);
  ipc.shortcut("Ctrl+Alt+K", "Released", 1100, 2);
  assert.deepEqual(reports, ["Released"]);
});

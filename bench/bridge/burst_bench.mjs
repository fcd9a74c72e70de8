// What the web processes keep per message the host sends to a page: bursts of round trips
// from the main page (each answered by the host, each answer or event one script run in the
// page), with the web processes' RSS and PSS read from /proc after each burst, and the slope
// per 1000 messages over the bursts. A reference phase does the same page-side work (the same
// promises and timers) with no message at all, so what the page itself keeps is apart.
//   idle    no message (the reference)
//   answer  `is_transcription_ready`, one answer per round trip
//   emit    `plugin:event|emit` of an event the pages listen to: one answer and one event
//           in each of the two pages per round trip
//   driver  one WebDriver script per round trip (not through the bridge)
// After each phase, a quiet while (BURST_SETTLE_MS, 15 s) and what the processes still hold.
// Run inside scripts/with-test-env, from tests/e2e after `npm ci` there:
//   MURVIK_BINARY=build-test/murvik node ../../bench/bridge/burst_bench.mjs [per burst] [bursts] [phases,...]
import { readFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { loadavg } from "node:os";

import { launch } from "../../tests/e2e/harness.mjs";
import { rollup, slope } from "../proc_memory.mjs";

const perBurst = Number(process.argv[2] ?? 1000);
const bursts = Number(process.argv[3] ?? 4);
const phases = (process.argv[4] ?? "idle,answer,emit,driver").split(",");
const settleMs = Number(process.env.BURST_SETTLE_MS ?? 15000);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const comm = (pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();
const children = (pid) =>
  spawnSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).stdout.split("\n").filter(Boolean).map(Number);

// One burst in the page: `count` round trips one after another, each waiting for its answer
// (and, for emit, for the event in this page).
const BURST = `
  const [count, mode, done] = arguments;
  const e2e = window.__e2e;
  e2e.events.add("burst-probe");
  let i = 0;
  const next = () => {
    if (i++ >= count) { e2e.eventsSeen.length = 0; done(true); return; }
    const id = e2e.nextId();
    if (mode === "idle") { Promise.resolve().then(() => setTimeout(next, 0)); return; }
    const text = mode === "emit"
      ? JSON.stringify({ id, cmd: "plugin:event|emit", args: { event: "burst-probe", payload: { n: 1 } } })
      : JSON.stringify({ id, cmd: "is_transcription_ready", args: {} });
    e2e.wait(id, 10000).then((answer) => {
      if (!answer.ok) { done("failed: " + JSON.stringify(answer)); return; }
      setTimeout(next, 0);
    });
    window.webkit.messageHandlers.murvik.postMessage(text);
  };
  next();
`;

const app = await launch();
try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  const pid = app.programPid();
  const webs = () => children(pid).filter((c) => comm(c).startsWith("WebKitWeb"));
  const read = () => webs().map((w) => ({ pid: w, ...rollup(w) }));
  await app.use("main");
  await sleep(3000);
  for (const phase of phases) {
    const points = new Map();
    const add = (n) => {
      for (const r of read()) {
        if (!points.has(r.pid)) points.set(r.pid, { rss: [], pss: [] });
        points.get(r.pid).rss.push([n, r.Rss]);
        points.get(r.pid).pss.push([n, r.Pss]);
      }
    };
    add(0);
    for (let b = 1; b <= bursts; b++) {
      const t0 = Date.now();
      if (phase === "driver") {
        for (let i = 0; i < perBurst; i++) await app.driver.executeScript("return 1");
      } else {
        const ok = await app.driver.executeAsyncScript(BURST, perBurst, phase);
        if (ok !== true) throw new Error(`${phase}: ${ok}`);
      }
      add(b * perBurst);
      const now = read().map((r) => `${r.pid} RSS ${r.Rss.toFixed(1)} PSS ${r.Pss.toFixed(1)}`).join("; ");
      console.log(`${phase} burst ${b}: ${Date.now() - t0} ms; ${now} MB (load ${loadavg()[0].toFixed(1)})`);
    }
    // The collector and the allocator give back late: what is still held after a quiet while.
    const before = new Map(read().map((r) => [r.pid, r.Rss]));
    await sleep(settleMs);
    for (const r of read()) {
      const first = points.get(r.pid)?.rss[0][1] ?? r.Rss;
      console.log(
        `${phase}: web process ${r.pid}: ${settleMs / 1000} s after the last burst RSS ${before.get(r.pid)?.toFixed(1)} → ` +
          `${r.Rss.toFixed(1)} MB, PSS ${r.Pss.toFixed(1)} MB: ${(r.Rss - first).toFixed(1)} MB over ${bursts * perBurst} messages`,
      );
    }
    for (const [w, { rss, pss }] of points) {
      console.log(
        `${phase}: web process ${w}: RSS ${rss[0][1].toFixed(1)} → ${rss.at(-1)[1].toFixed(1)} MB; ` +
          `per 1000 messages RSS ${(slope(rss) * 1000).toFixed(2)} MB, PSS ${(slope(pss) * 1000).toFixed(2)} MB`,
      );
    }
  }
} finally {
  await app.stop();
}

// The longest the program's main loop is held while a dictation starts and while it stops,
// as a user's desktop meets it: a reader of the tray item's D-Bus properties (answered on
// the main loop) pings it all the time, and each dictation is started and ended with the
// global shortcut, the speech played into the microphone and the text pasted. Beside it the
// longest wait for the bus daemon's own answer, read in turn: what the machine alone costs.
//   start: from the first stroke until the overlay shows the recording, and 300 ms on;
//   stop: from the second stroke until the text is pasted, the window reads "Pasted" and
//         the overlay is hidden.
// Run inside scripts/with-test-env, from tests/e2e after `npm ci` there:
//   MURVIK_BINARY=build-test/murvik node ../../bench/dictation/main_loop_bench.mjs [runs]
import { spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";

import { startDictationDesktop, startSession } from "../../tests/e2e/dictation_session.mjs";
import { fileURLToPath } from "node:url";

const runs = Number(process.argv[2] ?? 5);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const desktop = await startDictationDesktop();
const session = await startSession(desktop, { settings: { recording_mode: "toggle" } });
const name = `org.kde.StatusNotifierItem-${session.app.programPid()}-1`;
const pinger = spawn("/usr/bin/python3", [path.join(path.dirname(fileURLToPath(import.meta.url)), "tray_pinger.py"), name], {
  env: session.env,
  stdio: ["pipe", "pipe", "inherit"],
});
const lines = readline.createInterface({ input: pinger.stdout })[Symbol.asyncIterator]();
const next = async () => (await lines.next()).value;
const mark = async () => {
  pinger.stdin.write("mark\n");
  return JSON.parse(await next());
};
const stalls = { start: [], stop: [], busStart: [], busStop: [] };
// Seconds of the monotonic clock, the pinger's own.
const now = () => Number(process.hrtime.bigint()) / 1e9;
const since = (t0, t) => `${Math.round((t - t0) * 1000)} ms`;
try {
  const { app } = session;
  if ((await next()) !== "ready") throw new Error("the pinger did not start");
  await sleep(500);
  const idle = await mark();
  if (idle.answered === 0) throw new Error(`the tray item ${name} does not answer`);
  for (let i = 0; i < runs; i++) {
    const texts = session.target.texts().length;
    await mark();
    session.key("key", "ctrl+shift+space");
    await app.waitFor(async () => (await session.overlaySeen()).filter((s) => s === "recording").length > i, "the capture to run", 60000);
    await sleep(300);
    const start = await mark();
    session.play();
    session.key("key", "ctrl+shift+space");
    const stroke = now();
    await app.waitFor(() => session.target.texts().length > texts, "the pasted text", 120000).catch(async (error) => {
      const sent = await session.script("main", "return window.__commands");
      throw new Error(`${error.message}\nstatus: ${await session.status()}; overlay: ${JSON.stringify(await session.overlaySeen())}; sent: ${JSON.stringify(sent)}`);
    });
    const pasted = now();
    await session.waitStatus("Pasted", 60000);
    await app.waitFor(async () => !(await app.visible("overlay")), "the overlay to be hidden", 60000);
    const hidden = now();
    const stop = await mark();
    stalls.start.push(start.longest_ms);
    stalls.stop.push(stop.longest_ms);
    stalls.busStart.push(start.bus_longest_ms);
    stalls.busStop.push(stop.bus_longest_ms);
    console.log(
      `run ${i + 1}: longest stall while starting ${start.longest_ms} ms (${start.answered} reads; ` +
        `bus daemon ${start.bus_longest_ms} ms), while stopping ${stop.longest_ms} ms ` +
        `(${stop.answered} reads; bus daemon ${stop.bus_longest_ms} ms); after the second stroke: ` +
        `longest read sent at ${since(stroke, stop.longest_at_s)}, text seen pasted at ` +
        `${since(stroke, pasted)}, overlay seen hidden at ${since(stroke, hidden)}`,
    );
    await sleep(500);
  }
} finally {
  pinger.stdin.end();
  pinger.kill();
  await session.stop();
  desktop.stop();
}
console.log(
  `median of ${runs}: longest main-loop stall while starting ${median(stalls.start)} ms ` +
    `(worst ${Math.max(...stalls.start)}; bus daemon ${median(stalls.busStart)}), while stopping ` +
    `${median(stalls.stop)} ms (worst ${Math.max(...stalls.stop)}; bus daemon ${median(stalls.busStop)})`,
);

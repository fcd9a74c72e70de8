// What the program keeps after dictations, as a user in the tray sees it: the program's
// proportional set size (PSS) right after the model load (the reference), after 20
// dictations in a row, and 30 s after the last one. The generated tiny model on the CPU,
// speech played into the microphone, each dictation started and stopped from the page.
// The web process is given beside it (its memory is not the engine's).
// Run inside scripts/with-test-env, from tests/e2e after `npm ci` there:
//   MURVIK_BINARY=build-test/murvik node ../../bench/dictation/memory_bench.mjs [dictations]
import { readFileSync } from "node:fs";
import { spawnSync } from "node:child_process";

import { startDictationDesktop, startSession } from "../../tests/e2e/dictation_session.mjs";

const dictations = Number(process.argv[2] ?? 20);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const rollup = (pid, key) => {
  const line = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").split("\n").find((l) => l.startsWith(`${key}:`));
  return Number(line.split(/\s+/)[1]) / 1024;
};
const pssMb = (pid) => rollup(pid, "Pss");
// Anonymous memory (heaps, stacks) apart from file pages (libraries touched for the first time).
const split = (pid) => `anonymous ${rollup(pid, "Pss_Anon").toFixed(1)}, file ${rollup(pid, "Pss_File").toFixed(1)} MB`;
const children = (pid) =>
  spawnSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).stdout.split("\n").filter(Boolean).map(Number);
const webPss = (pid) => children(pid).reduce((sum, child) => sum + pssMb(child), 0);

const desktop = await startDictationDesktop();
const session = await startSession(desktop, { settings: { recording_mode: "toggle" } });
try {
  const { app } = session;
  await app.waitFor(async () => (await app.value("main", "is_transcription_ready")) === true, "the model", 120000);
  await sleep(5000);
  const pid = app.programPid();
  const afterLoad = pssMb(pid);
  const webAfterLoad = webPss(pid);
  console.log(`after the model load: program PSS ${afterLoad.toFixed(1)} MB (${split(pid)})`);
  const stops = [];
  for (let i = 0; i < dictations; i++) {
    const answer = await app.invoke("main", "start_recording", { lang: "en", mode: "dictate" });
    if (!answer.ok) throw new Error(`start_recording: ${JSON.stringify(answer)}`);
    session.play();
    const since = Date.now();
    const stopped = await app.post("main", `(id) => JSON.stringify({ id, cmd: "stop_recording", args: {} })`, 120000);
    if (!stopped.ok) throw new Error(`stop_recording: ${JSON.stringify(stopped)}`);
    stops.push(Date.now() - since);
    console.log(`dictation ${i + 1}: stop_recording ${stops[i]} ms, program PSS ${pssMb(pid).toFixed(1)} MB`);
  }
  const afterLast = pssMb(pid);
  await sleep(30000);
  const later = pssMb(pid);
  console.log(`30 s after the last: ${split(pid)}`);
  const webLater = webPss(pid);
  const sorted = [...stops].sort((a, b) => a - b);
  console.log(`stop_recording: first ${stops[0]} ms, median ${sorted[Math.floor(sorted.length / 2)]} ms`);
  console.log(
    `program PSS: after the model load ${afterLoad.toFixed(1)} MB, after ${dictations} dictations ` +
      `${afterLast.toFixed(1)} MB, 30 s later ${later.toFixed(1)} MB (${(later / afterLoad).toFixed(3)}× the load figure); ` +
      `web process ${webAfterLoad.toFixed(1)} → ${webLater.toFixed(1)} MB`,
  );
} finally {
  await session.stop();
  desktop.stop();
}

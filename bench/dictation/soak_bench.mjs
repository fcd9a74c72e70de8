// Memory over a long day of dictations: many dictations in a row by the global shortcut
// (speech played into the microphone, the text pasted into another program's field), with
// the generated tiny model on the CPU, once with the main window hidden and once with it
// shown. Every `every` dictations each process of the program (the program and every
// process below it: web processes, network process) is read from /proc (RSS and PSS), with
// the pages' own counts (elements, listeners the bench cannot see are not counted); at the
// end, each process's growth after the first `warm` dictations in MB per 100 dictations
// (a least-squares slope over the readings, and the first-to-last difference).
// Between readings nothing but the paste target and the sound server is asked: a dictation
// waits for the capture in the sound server's list of recording streams and for the text in
// the field, and for the page to be done with it by one script in the page.
// MURVIK_SOAK_MODEL names another model file: the generated micro model
// (build-test/fixtures/models/micro-eot25.bin, target murvik_model_micro_eot25) makes each
// dictation's transcription short on a loaded machine; the pages do the same either way.
// At the end, what the web processes give back after a quiet while and after each page is
// loaded again, which tells which page holds what grew.
// Run inside scripts/with-test-env, from tests/e2e after `npm ci` there:
//   MURVIK_BINARY=build-test/murvik node ../../bench/dictation/soak_bench.mjs [dictations] [hidden|shown|both] [every] [warm]
import { readFileSync } from "node:fs";
import { spawnSync } from "node:child_process";

import { startDictationDesktop, startSession } from "../../tests/e2e/dictation_session.mjs";
import { setMainShown } from "../main_window.mjs";
import { rollup, slope } from "../proc_memory.mjs";

const dictations = Number(process.argv[2] ?? 300);
const phases = (process.argv[3] ?? "both") === "both" ? ["hidden", "shown"] : [process.argv[3]];
const every = Number(process.argv[4] ?? 25);
const warm = Number(process.argv[5] ?? 25);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const comm = (pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();
function tree(root) {
  const out = [root];
  for (let i = 0; i < out.length; i++) {
    const kids = spawnSync("pgrep", ["-P", String(out[i])], { encoding: "utf8" }).stdout.split("\n").filter(Boolean).map(Number);
    out.push(...kids);
  }
  return out;
}

// The program and every process below it, by pid: { name, rss, pss, anon } in MB.
function memoryOf(program) {
  const procs = new Map();
  for (const pid of tree(program)) {
    try {
      const r = rollup(pid);
      procs.set(pid, { name: comm(pid), rss: r.Rss, pss: r.Pss, anon: r.Pss_Anon });
    } catch {
      // gone meanwhile
    }
  }
  return procs;
}


// What the page holds: elements, and the arrays the session's watchers keep (emptied at each
// reading, so that the bench's own records do not grow with the run).
const PAGE_COUNTS = `
  const w = window;
  const out = { elements: document.getElementsByTagName("*").length };
  if (w.__watch) { out.watched = w.__watch.seen.length; w.__watch.seen.length = 0; w.__watch.at.length = 0; }
  if (w.__commands) { out.commands = w.__commands.length; w.__commands.length = 0; w.__commandTimes.length = 0; }
  out.perfEntries = performance.getEntries().length;
  if (performance.memory) out.heapMb = performance.memory.usedJSHeapSize / 1048576;
  return out;`;

// The page is done with a dictation once it no longer shows it as being processed.
const PAGE_IDLE = `
  const done = arguments[arguments.length - 1];
  const busy = () => document.querySelector(".status-pill.processing, .status-pill.recording");
  if (!busy()) { done(true); return; }
  const seen = new MutationObserver(() => { if (!busy()) { seen.disconnect(); done(true); } });
  seen.observe(document.body, { subtree: true, attributes: true, childList: true });`;

// Recording streams of clients (the session's microphone is itself a module's stream).
function recordingStreams(env) {
  return spawnSync("pactl", ["list", "short", "source-outputs"], { env, encoding: "utf8" }).stdout.split("\n")
    .filter((line) => line && line.split("\t")[2] !== "-").length;
}
async function until(test, what, ms) {
  const deadline = Date.now() + ms;
  while (!test()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// Where the growth is held: the web processes after a quiet while, then after each page is
// loaded again (a page's document and everything it owns go with its load).
const SETTLE_MS = 20000;
async function givenBack(session, program, shown) {
  const webs = () =>
    [...memoryOf(program)]
      .filter(([, p]) => p.name.startsWith("WebKitWeb"))
      .map(([pid, p]) => `${pid} ${p.rss.toFixed(1)}`)
      .join(", ");
  const name = shown ? "shown" : "hidden";
  console.log(`${name}: web process RSS MB after the last dictation ${webs()}`);
  await sleep(SETTLE_MS);
  console.log(`${name}: after ${SETTLE_MS / 1000} s without a dictation ${webs()}`);
  for (const label of ["overlay", "main"]) {
    await session.script(label, "location.reload()");
    await sleep(SETTLE_MS);
    console.log(`${name}: ${SETTLE_MS / 1000} s after the ${label} page was loaded again ${webs()}`);
  }
}

async function phase(desktop, shown) {
  const modelFile = process.env.MURVIK_SOAK_MODEL;
  const session = await startSession(desktop, { settings: { recording_mode: "toggle" }, ...(modelFile ? { modelFile } : {}) });
  const { app } = session;
  const program = app.programPid();
  const readings = []; // [dictations done, Map(pid -> {name, rss, pss}), page counts]
  const started = Date.now();
  try {
    await app.driver.manage().setTimeouts({ script: 300000 });
    const target = session.focus();
    await setMainShown(session, shown, target);
    const read = async (done) => {
      const procs = memoryOf(program);
      const main = await session.script("main", PAGE_COUNTS);
      const overlay = await session.script("overlay", PAGE_COUNTS);
      await app.use("main");
      readings.push([done, procs, { main, overlay }]);
      const procText = [...procs].map(([pid, p]) => `${p.name}/${pid} ${p.rss.toFixed(1)} (PSS ${p.pss.toFixed(1)})`).join(", ");
      console.log(`${shown ? "shown" : "hidden"} after ${done} dictations (${((Date.now() - started) / 1000).toFixed(0)} s, ` +
        `load ${readFileSync("/proc/loadavg", "utf8").split(" ")[0]}): RSS MB ${procText}; ` +
        `page main ${JSON.stringify(main)}, overlay ${JSON.stringify(overlay)}`);
    };
    await read(0);
    await app.use("main");
    // In toggle mode a press within 400 ms of the one before is taken for a bounce and ignored;
    // a short transcription ends sooner than that.
    let pressedAt = 0;
    const press = async () => {
      await sleep(Math.max(0, pressedAt + 450 - Date.now()));
      session.key("key", "ctrl+shift+space");
      pressedAt = Date.now();
    };
    for (let i = 1; i <= dictations; i++) {
      try {
        const texts = session.target.texts().length;
        await press();
        await until(() => recordingStreams(session.env) > 0, "the capture", 120000);
        session.play();
        await press();
        await until(() => session.target.texts().length > texts, "the pasted text", 300000);
        await app.driver.executeAsyncScript(PAGE_IDLE);
        await until(() => recordingStreams(session.env) === 0, "the capture's end", 120000);
      } catch (error) {
        // What was read so far still counts.
        console.log(`dictation ${i} did not finish: ${error.message}`);
        break;
      }
      if (i % every === 0 || i === dictations) await read(i);
    }
    await givenBack(session, program, shown);
  } finally {
    await session.stop();
  }
  // Growth after the warm-up, by process (matched by pid).
  const after = readings.filter(([done]) => done >= warm);
  const last = after[after.length - 1];
  if (!last) {
    console.log(`${shown ? "shown" : "hidden"}: no reading after the first ${warm} dictations`);
    return;
  }
  const lines = [];
  for (const [pid, p] of last[1]) {
    const points = after.filter(([, procs]) => procs.has(pid)).map(([done, procs]) => [done, procs.get(pid)]);
    if (points.length < 2) continue;
    const rss = slope(points.map(([x, q]) => [x, q.rss])) * 100;
    const pss = slope(points.map(([x, q]) => [x, q.pss])) * 100;
    const [x0, first] = points[0];
    const [x1, end] = points[points.length - 1];
    lines.push(`${p.name}/${pid}: RSS ${first.rss.toFixed(1)} → ${end.rss.toFixed(1)} MB from ${x0} to ${x1}, ` +
      `slope ${rss.toFixed(2)} MB per 100 (PSS slope ${pss.toFixed(2)}, ` +
      `difference ${(((end.rss - first.rss) / (x1 - x0)) * 100).toFixed(2)})`);
  }
  console.log(`${shown ? "shown" : "hidden"}: ${dictations} dictations in ${((Date.now() - started) / 1000).toFixed(0)} s; ` +
    `growth after the first ${warm}, MB per 100 dictations:\n  ${lines.join("\n  ")}`);
}

const desktop = await startDictationDesktop();
try {
  for (const name of phases) await phase(desktop, name === "shown");
} finally {
  desktop.stop();
}

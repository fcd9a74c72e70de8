// What the windows' drawing costs while the user dictates, with the generated tiny model on
// the CPU, each figure against its reference measured in the same run:
//   (a) second press of the shortcut → text in the other program's field, with the main window
//       shown on the home view against the same with it hidden (runs interleaved, order
//       alternating, so that a load change on the shared machine hits both alike);
//   (b) CPU of the program's processes together while recording with the overlay's pill shown
//       (main window hidden), against the same processes idle (both windows hidden). The
//       session's own microphone is the monitor of a sink that another client keeps at 20 ms,
//       so the server hands it over every 20 ms whatever the program asks; a microphone is
//       paced by what its clients ask, as a sine source of the sound server is, so (b)
//       records from one. The capture thread's wake-ups per second are counted beside it;
//   (c) CPU of the web processes from the second press to the text, with the main window shown
//       (the page draws "processing" while whisper runs), and the same with it hidden; and the
//       same while whisper runs only (from half a second after stop_recording was sent to its
//       answer), without the page's one-off work as it changes state.
// CPU is read from /proc/<pid>/stat of the program and every process under it; for (b) and
// (c) the threads that spent the most are listed too, summed over the runs by process and
// thread name.
// Run inside scripts/with-test-env, from tests/e2e after `npm ci` there:
//   MURVIK_BINARY=build-test/murvik node ../../bench/animation/animation_bench.mjs [runs]
import { readFileSync, readdirSync } from "node:fs";
import { spawnSync } from "node:child_process";

import { startDictationDesktop, startSession } from "../../tests/e2e/dictation_session.mjs";
import { threadsOf } from "../proc_threads.mjs";
import { setMainShown as showMain } from "../main_window.mjs";

const runs = Number(process.argv[2] ?? 5);
const SAMPLE_MS = 5000;
const TICK = 100; // USER_HZ on Linux
// How long one transcription may take: minutes when the shared machine is loaded.
const TRANSCRIBE_MS = 400000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The program and every process below it, by pid: [comm, CPU seconds (user + system)].
function cpuTree(root) {
  const parent = new Map();
  const stat = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let text;
    try {
      text = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // gone meanwhile
    }
    const close = text.lastIndexOf(")");
    const comm = text.slice(text.indexOf("(") + 1, close);
    const fields = text.slice(close + 2).split(" "); // fields[0] is field 3 (state)
    parent.set(Number(name), Number(fields[1]));
    stat.set(Number(name), [comm, (Number(fields[11]) + Number(fields[12])) / TICK]);
  }
  const tree = new Map([[root, stat.get(root)]]);
  for (let grown = true; grown; ) {
    grown = false;
    for (const [pid, ppid] of parent) {
      if (!tree.has(pid) && tree.has(ppid)) {
        tree.set(pid, stat.get(pid));
        grown = true;
      }
    }
  }
  return tree;
}

// CPU seconds by "process/thread" name over the tree's threads.
function threadCpu(tree) {
  const out = new Map();
  const live = [...tree].filter(([, entry]) => entry).map(([pid]) => pid);
  for (const t of threadsOf(live)) out.set(`${t.pid}/${t.tid}`, [`${tree.get(t.pid)[0]}/${t.name}`, t.seconds]);
  return out;
}
// Adds what each thread spent between two threadCpu snapshots to `into`, in cores over `s`.
function addThreads(into, before, after, s) {
  for (const [key, [name, cpu]] of after) {
    const used = cpu - (before.get(key)?.[1] ?? 0);
    if (used > 0) into.set(name, (into.get(name) ?? 0) + used / s);
  }
}
const topThreads = (sums, n, count) =>
  [...sums].sort((a, b) => b[1] - a[1]).slice(0, count)
    .map(([name, cores]) => `${name} ${(cores / n).toFixed(3)}`).join(", ");

const isWeb = (comm) => comm.startsWith("WebKitWebProces");
// CPU seconds spent between two snapshots: all processes, and the web processes alone.
function spent(before, after) {
  let all = 0;
  let web = 0;
  for (const [pid, [comm, cpu]] of after) {
    const used = cpu - (before.get(pid)?.[1] ?? 0);
    all += used;
    if (isWeb(comm)) web += used;
  }
  return { all, web };
}

const desktop = await startDictationDesktop();
const session = await startSession(desktop, { settings: { recording_mode: "toggle" } });
const { app } = session;
const program = app.programPid();
const targetWindow = session.focus(); // the other program's field has the focus at the start

const after = async (what, since, ms = TRANSCRIBE_MS) => {
  let found;
  await app.waitFor(
    async () => (found = (await session.overlayTimeline()).find(([s, at]) => s === what && at >= since)),
    `the overlay to show ${what}`,
    ms,
  );
  return found[1];
};

const setMainShown = (shown) => showMain(session, shown, targetWindow);

// A microphone paced by what its clients ask, for (b); the speech of (a) comes through "mic".
const pactl = (...args) => {
  const r = spawnSync("pactl", args, { env: session.env, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`pactl ${args.join(" ")}: ${r.stderr}`);
  return r.stdout.trim();
};
pactl("load-module", "module-sine-source", "source_name=paced_mic", "rate=48000", "frequency=440");
const useMicrophone = (name) => pactl("set-default-source", name);

// Voluntary context switches (wake-ups) so far of the program's capture threads, by thread id.
function captureWakeups() {
  const out = new Map();
  for (const tid of readdirSync(`/proc/${program}/task`)) {
    let status;
    try {
      status = readFileSync(`/proc/${program}/task/${tid}/status`, "utf8");
    } catch {
      continue;
    }
    if (/^Name:\s*murvik-capture$/m.test(status)) out.set(tid, Number(/^voluntary_ctxt_switches:\s*(\d+)/m.exec(status)[1]));
  }
  return out;
}
const wokenBetween = (before, after) => [...after].reduce((sum, [tid, n]) => sum + n - (before.get(tid) ?? 0), 0);
const pageVisibility = async (label) => session.script(label, "return document.visibilityState");

// One dictation through the shortcut: the second press → text, and the CPU spent meanwhile.
async function dictate() {
  const texts = session.target.texts().length;
  const pressed = Date.now();
  session.key("key", "ctrl+shift+space");
  await after("recording", pressed);
  session.play();
  const second = Date.now();
  const before = cpuTree(program);
  const threadsBefore = threadCpu(before);
  session.key("key", "ctrl+shift+space");
  // Snapshots while whisper runs; the ones inside its run are picked once its times are known.
  const snapshots = [];
  await app.waitFor(() => {
    snapshots.push([Date.now(), cpuTree(program)]);
    return session.target.texts().length > texts;
  }, "the pasted text", TRANSCRIBE_MS);
  const end = cpuTree(program);
  const threadsAfter = threadCpu(end);
  const cpu = spent(before, end);
  const line = session.target.lines.findLastIndex((l) => l.startsWith("text:"));
  const ms = session.target.stamps[line] - second;
  // Where it went: the page's reaction, stop_recording's answer, the history reload, the paste.
  const times = await session.script("main", "return window.__commandTimes");
  const sent = (cmd, since) => times.find(([c, at]) => c === cmd && at >= since)?.[1];
  const stop = sent("stop_recording", second);
  const history = sent("get_transcript_history", stop);
  const paste = sent("auto_paste", history);
  const inside = snapshots.filter(([at]) => at >= stop + 500 && at <= history);
  let whisperWeb = null;
  if (inside.length >= 2) {
    const [[t0, first], [t1, last]] = [inside[0], inside[inside.length - 1]];
    whisperWeb = spent(first, last).web / ((t1 - t0) / 1000);
  }
  const split = `press→stop sent ${stop - second}, stop answered ${history - stop}, history ${paste - history}, ` +
    `paste→text ${session.target.stamps[line] - paste}`;
  await session.waitStatus("Pasted", 60000);
  await app.waitFor(async () => !(await app.visible("overlay")), "the overlay to be hidden", 60000);
  return { ms, split, webCores: cpu.web / (ms / 1000), allCores: cpu.all / (ms / 1000), whisperWeb,
    threads: [threadsBefore, threadsAfter] };
}

// CPU in cores over SAMPLE_MS.
// threads: a map that gets each thread's share added.
async function sampleCores(threads) {
  const before = cpuTree(program);
  const threadsBefore = threadCpu(before);
  const t0 = Date.now();
  await sleep(SAMPLE_MS);
  const end = cpuTree(program);
  const cpu = spent(before, end);
  const s = (Date.now() - t0) / 1000;
  if (threads) addThreads(threads, threadsBefore, threadCpu(end), s);
  return { all: cpu.all / s, web: cpu.web / s };
}

const shown = { ms: [], web: [], all: [], whisper: [] };
const hidden = { ms: [], web: [], all: [], whisper: [] };
const idle = [];
const recording = [];
const recordingShown = [];
const wakeups = [];
let visibility = {};
const recordingThreads = new Map();
const transcribingThreads = new Map();
try {
  await app.driver.manage().setTimeouts({ script: 130000 });
  // The first dictations warm the model, the caches and the page. After a single one, the
  // next still took whisper about a fifth longer than later ones, whichever way the window
  // was; so one is done in each state before any is counted.
  for (const show of [true, false]) {
    await setMainShown(show);
    await dictate();
  }
  for (let i = 0; i < runs; i++) {
    for (const show of i % 2 ? [false, true] : [true, false]) {
      await setMainShown(show);
      const r = await dictate();
      const into = show ? shown : hidden;
      into.ms.push(r.ms);
      into.web.push(r.webCores);
      into.all.push(r.allCores);
      if (r.whisperWeb !== null) into.whisper.push(r.whisperWeb);
      (into.split ??= []).push(r.split);
      if (show) addThreads(transcribingThreads, r.threads[0], r.threads[1], r.ms / 1000);
    }

    // Idle and recording with the pill, the main window hidden; then recording with it shown.
    await setMainShown(false);
    await sleep(1000);
    idle.push((await sampleCores()).all);
    useMicrophone("paced_mic");
    const pressed = Date.now();
    session.key("key", "ctrl+shift+space");
    await after("recording", pressed);
    await sleep(500);
    if (i === 0) visibility = { mainHidden: await pageVisibility("main"), overlayShown: await pageVisibility("overlay") };
    const woken = captureWakeups();
    const wokenAt = Date.now();
    recording.push((await sampleCores(recordingThreads)).all);
    wakeups.push(wokenBetween(woken, captureWakeups()) / ((Date.now() - wokenAt) / 1000));
    await setMainShown(true);
    recordingShown.push((await sampleCores()).all);
    session.key("key", "ctrl+shift+space");
    await app.waitFor(async () => !(await app.visible("overlay")), "the overlay to be hidden", TRANSCRIBE_MS);
    useMicrophone("mic");
    if (i === 0) visibility.overlayHidden = await pageVisibility("overlay");

    console.log(`  shown: ${shown.split[i]}; hidden: ${hidden.split[i]}`);
    console.log(
      `run ${i + 1}: second press→text shown ${shown.ms[i]} ms / hidden ${hidden.ms[i]} ms; ` +
        `web cores while transcribing shown ${shown.web[i].toFixed(3)} / hidden ${hidden.web[i].toFixed(3)}` +
        ` (whisper running only: shown ${shown.whisper.at(-1)?.toFixed(3)} / hidden ${hidden.whisper.at(-1)?.toFixed(3)}); ` +
        `cores idle ${idle[i].toFixed(3)}, recording with the pill ${recording[i].toFixed(3)}, ` +
        `recording with the pill and the main window ${recordingShown[i].toFixed(3)} (capture thread woken ${wakeups[i].toFixed(1)}/s)`,
    );
  }
} finally {
  await session.stop();
  desktop.stop();
}

const f = (x) => x.toFixed(3);
console.log(`document.visibilityState: ${JSON.stringify(visibility)}`);
console.log(
  `median of ${runs}: (a) second press→text, main window shown ${median(shown.ms)} ms, hidden ${median(hidden.ms)} ms, ` +
    `ratio ${(median(shown.ms) / median(hidden.ms)).toFixed(2)} (median of per-run ratios ` +
    `${median(shown.ms.map((m, i) => m / hidden.ms[i])).toFixed(2)})`,
);
console.log(
  `(b) all processes while recording with the pill ${f(median(recording))} cores, idle ${f(median(idle))}, ` +
    `above idle ${f(median(recording.map((r, i) => r - idle[i])))}; with the main window shown too ${f(median(recordingShown))}; ` +
    `capture thread woken ${median(wakeups).toFixed(1)} times a second`,
);
console.log(
  `(c) web processes from the second press to the text: main window shown ${f(median(shown.web))} cores, ` +
    `hidden ${f(median(hidden.web))}; all processes shown ${f(median(shown.all))}, hidden ${f(median(hidden.all))}`,
);
console.log(
  `(c) web processes while whisper runs only: main window shown ${f(median(shown.whisper))} cores, ` +
    `hidden ${f(median(hidden.whisper))} (${shown.whisper.length} and ${hidden.whisper.length} runs long enough to tell)`,
);
console.log(`(b) busiest threads while recording with the pill, mean cores: ${topThreads(recordingThreads, runs, 8)}`);
console.log(`(c) busiest threads from the second press to the text, main window shown, mean cores: ` +
  topThreads(transcribingThreads, runs, 8));

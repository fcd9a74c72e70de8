// The journal as the user meets it in the real window, over a history of 100,000 entries in
// a real SQLite file filled beforehand:
//   - opening: from the click on the sidebar's Journal entry to the first painted frame that
//     shows the answer (the newest entries, grouped by day);
//   - each keystroke of a search typed key by key with real X key events (xdotool): from the
//     input event to the first painted frame showing its answer (or a newer one's);
//     each split into its pieces: waiting to be sent, the search (back end and the way there
//     and back), the page's render and the frames up to the painted one;
//   - the CPU time of the program's and the web process's threads while typing, by thread
//     name (a loaded machine stretches wall times, not these);
//   - the longest stall of the page's script thread (a 10 ms timer's lateness) and the longest
//     round trip of a window call to the program's main loop (every 50 ms) while all this runs;
//     that round trip goes through the page's thread too, so the program's main loop alone is
//     read as well, by reading its tray item's properties over the session bus over and over.
// Run inside scripts/with-test-env, from tests/e2e after `npm ci` there:
//   MURVIK_BINARY=build-test/murvik node ../../bench/journal/journal_window_bench.mjs [rows] [openings] [no-blur]
// "no-blur" turns off the backdrop blur of the sidebar and the content panel before measuring:
// without a GPU every frame of the window re-blurs them, which on a loaded machine costs
// several hundred milliseconds a frame whatever the view draws; the figures without it are
// the journal's own.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

import { freshUser, launch, writeSettings } from "../../tests/e2e/harness.mjs";
import { threadsOf } from "../proc_threads.mjs";

const rows = Number(process.argv[2] ?? 100000);
const openings = Number(process.argv[3] ?? 7);
const noBlur = process.argv[4] === "no-blur";
// Words that many entries share, then ones that none has (every keystroke scans the table).
const queries = ["budget review", "zebra crossing"];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(1)} ms`;

// The program's own table, filled by SQLite from thirty words, about 16 to a row (some 100
// characters): about 90 entries a day over three years, newest last.
function fillHistory(user) {
  const db = path.join(user.dirs.data, "Murvik", "murvik.db");
  mkdirSync(path.dirname(db), { recursive: true });
  const words = ["meeting", "notes", "about", "the", "budget", "review", "send", "email", "to", "team",
    "function", "rhino", "model", "schedule", "design", "call", "studio", "invoice", "tomorrow", "report",
    "garden", "release", "checklist", "draft", "client", "numbers", "quarter", "travel", "plan", "answer"];
  const sql = `
    CREATE TABLE transcript_history (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL,
      mode TEXT NOT NULL, language TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')));
    CREATE TEMP TABLE w (i INTEGER PRIMARY KEY, word TEXT);
    INSERT INTO w (i, word) VALUES ${words.map((w, i) => `(${i}, '${w}')`).join(",")};
    BEGIN;
    WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ${rows})
    INSERT INTO transcript_history (text, mode, language, created_at)
      SELECT (SELECT group_concat(word, ' ') FROM (SELECT word FROM w WHERE i IN
                ((k * 7) % 30, (k * 11 + 3) % 30, (k * 13 + 5) % 30, (k * 17 + 1) % 30,
                 (k * 19 + 2) % 30, (k * 23 + 4) % 30, (k * 29 + 6) % 30, (k * 3 + 8) % 30)))
                || ' ' || (SELECT group_concat(word, ' ') FROM (SELECT word FROM w WHERE i IN
                ((k * 5 + 9) % 30, (k * 31 + 7) % 30, (k * 37 + 11) % 30, (k * 41 + 13) % 30,
                 (k * 43 + 10) % 30, (k * 47 + 12) % 30, (k * 53 + 14) % 30, (k + 15) % 30))),
             CASE k % 3 WHEN 0 THEN 'dictate' WHEN 1 THEN 'email' ELSE 'code' END,
             CASE k % 2 WHEN 0 THEN 'en' ELSE 'auto' END,
             datetime('2023-01-01', '+' || (k * 950) || ' seconds')
      FROM n;
    COMMIT;`;
  const run = spawnSync("sqlite3", [db], { input: sql, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`sqlite3: ${run.stderr}`);
  const count = spawnSync("sqlite3", [db, "SELECT COUNT(*) FROM transcript_history"], { encoding: "utf8" });
  return Number(count.stdout.trim());
}

// CPU time in ms of every thread of the given processes, summed by thread name.
function cpuByThread(pids) {
  const out = {};
  for (const t of threadsOf(pids)) {
    const name = t.name.replace(/[0-9]+$/, "");
    out[name] = (out[name] ?? 0) + t.seconds * 1000;
  }
  return out;
}

// In-page probes: the script thread's lateness and the main loop's round trip.
const PROBES = `
if (!window.__bench) {
  const bench = (window.__bench = { stall: 0, roundTrip: 0, inputs: [] });
  let due = performance.now() + 10;
  const tick = () => {
    const now = performance.now();
    bench.stall = Math.max(bench.stall, now - due);
    due = now + 10;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  const ping = async () => {
    const id = window.__e2e.nextId();
    const sent = performance.now();
    const wait = window.__e2e.wait(id, 10000);
    window.webkit.messageHandlers.murvik.postMessage(JSON.stringify({ id, cmd: "plugin:window|is_visible", args: {} }));
    await wait;
    bench.roundTrip = Math.max(bench.roundTrip, performance.now() - sent);
    setTimeout(ping, 50);
  };
  ping();
  document.addEventListener("input", (e) => bench.inputs.push([performance.now(), e.target.value]), true);
  bench.reset = () => { bench.stall = 0; bench.roundTrip = 0; due = performance.now() + 10; };
}`;

// Whether the newest list in the document answers the text given, and has been painted.
const PAINTED = `
  const c = performance.getEntriesByName("murvik-journal-commit").at(-1);
  return c?.detail === arguments[0] &&
    performance.getEntriesByName("murvik-journal-painted").some((p) => p.detail === arguments[0] && p.startTime > c.startTime);`;

const user = freshUser();
writeSettings(user);
const filled = fillHistory(user);
const app = await launch(user);
const page = (script, ...args) => app.driver.executeScript(script, ...args);
const pinger = spawn("/usr/bin/python3", [path.join(path.dirname(fileURLToPath(import.meta.url)), "../dictation/tray_pinger.py"),
  `org.kde.StatusNotifierItem-${app.programPid()}-1`], { env: user.env, stdio: ["pipe", "pipe", "inherit"] });
const pingerLines = readline.createInterface({ input: pinger.stdout })[Symbol.asyncIterator]();
await pingerLines.next(); // "ready"
// The longest the main loop kept a read of the tray item waiting since the previous mark.
const mainLoopMark = async () => {
  pinger.stdin.write("mark\n");
  return JSON.parse((await pingerLines.next()).value);
};
const xdotool = (...args) => {
  const run = spawnSync("xdotool", args, { env: user.env, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${run.stderr}`);
  return run.stdout.trim();
};
try {
  await app.use("main");
  await app.waitFor(() => page("return !!document.querySelector('.app-shell .sidebar')"), "the main window", 60000);
  await page(PROBES);
  if (noBlur) {
    await page(`const s = document.createElement("style");
      s.textContent = ".sidebar, .content-shell { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }";
      document.head.append(s);`);
  }
  const navTo = (index) => `document.querySelectorAll('.sidebar-nav button')[${index}].click()`;

  // Openings: Home, then Journal, timed from the click to the answer's painted frame (the
  // second painted list: the one on entering the view, then the answer).
  // The machine's own noise: the same probes over 3 s of an idle window.
  await page("window.__bench.reset()");
  await mainLoopMark();
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const idleProbes = await page("return { stall: window.__bench.stall, roundTrip: window.__bench.roundTrip }");
  const idleLoop = await mainLoopMark();

  const opened = [];
  const answered = [];
  await page("window.__bench.reset()");
  for (let i = 0; i < openings; i++) {
    await page(navTo(0));
    await app.waitFor(() => page("return !document.querySelector('.journal-view')"), "the home view");
    const t0 = await page(`performance.clearMarks(); const t = performance.now(); ${navTo(1)}; return t;`);
    let painted = [];
    await app.waitFor(async () => {
      painted = await page("return performance.getEntriesByName('murvik-journal-painted').map((m) => m.startTime)");
      return painted.length >= 2;
    }, "the journal's answer painted", 60000);
    const items = await page("return document.querySelectorAll('.journal-item').length");
    if (items === 0) throw new Error("the journal shows no entry");
    opened.push(painted[1] - t0);
    answered.push((await page("return performance.getEntriesByName('murvik-journal-commit')[1].startTime")) - t0);
  }
  const openProbes = await page("return { stall: window.__bench.stall, roundTrip: window.__bench.roundTrip }");
  const openLoop = await mainLoopMark();

  // A search typed key by key into the focused field, about 8 keys a second.
  const target = xdotool("search", "--onlyvisible", "--all", "--pid", String(app.programPid()), "--name", "^Murvik$").split("\n")[0];
  xdotool("windowfocus", "--sync", target);
  const pids = [String(app.programPid()), ...spawnSync("pgrep", ["-P", String(app.programPid())], { encoding: "utf8" }).stdout.split("\n").filter(Boolean)];
  const cpu = {};
  const keystrokes = [];
  let typeProbes = { stall: 0, roundTrip: 0 };
  let typeLoop = { longest_ms: 0, bus_longest_ms: 0 };
  for (const query of queries) {
    await page("const f = document.querySelector('input.journal-search'); f.focus(); f.select();");
    xdotool("key", "BackSpace");
    await app.waitFor(() => page("return document.querySelector('input.journal-search').value === ''"), "an empty field");
    await app.waitFor(
      () => page(PAINTED, ""),
      "the empty search painted",
      60000,
    );
    await page("performance.clearMarks(); window.__bench.inputs.length = 0; window.__bench.reset()");
    await mainLoopMark();
    const cpuBefore = cpuByThread(pids);
    xdotool("type", "--delay", "120", query);
    await app.waitFor(() => page("return document.querySelector('input.journal-search').value === arguments[0]", query), "the typed query", 60000);
    // The last answer painted.
    await app.waitFor(
      () => page(PAINTED, query),
      "the last answer painted",
      60000,
    );
    for (const [name, total] of Object.entries(cpuByThread(pids))) cpu[name] = (cpu[name] ?? 0) + total - (cpuBefore[name] ?? 0);
    const loop = await mainLoopMark();
    typeLoop = { longest_ms: Math.max(typeLoop.longest_ms, loop.longest_ms), bus_longest_ms: Math.max(typeLoop.bus_longest_ms, loop.bus_longest_ms) };
    const seen = await page(`
      const commits = performance.getEntriesByName('murvik-journal-commit').map((m) => [m.startTime, m.detail]);
      const painted = performance.getEntriesByName('murvik-journal-painted').map((m) => [m.startTime, m.detail]);
      const sent = performance.getEntriesByName('murvik-journal-sent').map((m) => [m.startTime, m.detail]);
      const answers = performance.getEntriesByName('murvik-journal-answer').map((m) => [m.startTime, m.detail]);
      return { inputs: window.__bench.inputs, commits, painted, sent, answers, stall: window.__bench.stall, roundTrip: window.__bench.roundTrip };`);
    typeProbes = { stall: Math.max(typeProbes.stall, seen.stall), roundTrip: Math.max(typeProbes.roundTrip, seen.roundTrip) };
    // Keystroke i is answered by the first painted list of its own text or of a later one.
    const order = new Map(seen.inputs.map(([, value], i) => [value, i]));
    for (const [i, [at, value]] of seen.inputs.entries()) {
      const answer = seen.painted.find(([t, detail]) => t >= at && (order.get(detail) ?? -1) >= i);
      if (!answer) throw new Error(`no painted answer for "${value}"`);
      // The pieces of the answer that was painted: its text's input, sending, answer, commit.
      const text = answer[1];
      const typedAt = seen.inputs.find(([, v]) => v === text)?.[0] ?? at;
      const sentAt = seen.sent.find(([t, q]) => q === text && t >= typedAt)?.[0] ?? typedAt;
      const answeredAt = seen.answers.find(([t, q]) => q === text && t >= sentAt)?.[0] ?? sentAt;
      const committedAt = seen.commits.find(([t, q]) => q === text && t >= answeredAt)?.[0] ?? answeredAt;
      keystrokes.push({
        value,
        ms: answer[0] - at,
        pieces: [sentAt - typedAt, answeredAt - sentAt, committedAt - answeredAt, answer[0] - committedAt],
      });
    }
  }

  console.log(`history: ${filled} entries${noBlur ? ", backdrop blur off" : ""}`);
  console.log(`opening (${openings}×): median ${ms(median(opened))}, max ${ms(Math.max(...opened))} [${opened.map((x) => x.toFixed(0)).join(", ")}]`);
  console.log(`  of which to the answer in the document: median ${ms(median(answered))} [${answered.map((x) => x.toFixed(0)).join(", ")}]`);
  for (const k of keystrokes) console.log(`  keystroke "${k.value}": ${ms(k.ms)}`);
  const times = keystrokes.map((k) => k.ms);
  console.log(`keystroke to painted answer (${times.length}): median ${ms(median(times))}, max ${ms(Math.max(...times))}`);
  const piece = (i) => keystrokes.map((k) => k.pieces[i]);
  console.log(`  pieces of the painted answers (median / max): ` +
    ["waiting to be sent", "search", "render", "frames to paint"].map((name, i) => `${name} ${ms(median(piece(i)))} / ${ms(Math.max(...piece(i)))}`).join(", "));
  console.log(`CPU while typing, by thread: ${Object.entries(cpu).filter(([, v]) => v >= 20).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v} ms`).join(", ")}`);
  console.log(`idle window over 3 s: longest stall ${ms(idleProbes.stall)}, longest round trip ${ms(idleProbes.roundTrip)}`);
  console.log(`page script thread, longest stall: opening ${ms(openProbes.stall)}, typing ${ms(typeProbes.stall)}`);
  console.log(`main loop round trip, longest: opening ${ms(openProbes.roundTrip)}, typing ${ms(typeProbes.roundTrip)}`);
  const loopLine = (m) => `${ms(m.longest_ms)} (bus daemon ${ms(m.bus_longest_ms)})`;
  console.log(`program main loop alone (tray reads), longest wait: idle ${loopLine(idleLoop)}, opening ${loopLine(openLoop)}, typing ${loopLine(typeLoop)}`);
} finally {
  pinger.stdin.end();
  await app.stop();
}

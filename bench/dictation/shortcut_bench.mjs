// A dictation through the global shortcut, timed as the user feels it, with the generated
// tiny model on the CPU:
//   (a) from the shortcut's key press to the overlay showing "recording" (capture running);
//   (b) from the second press to the text in the other program's field;
//   (c) stop_recording alone, called straight from the page, for the same speech;
// so that (b) - (c) is the page's, the history reload's and the paste's share.
// Run inside scripts/with-test-env, from tests/e2e after `npm ci` there:
//   MURVIK_BINARY=build-test/murvik node ../../bench/dictation/shortcut_bench.mjs [runs]
import { startDictationDesktop, startSession } from "../../tests/e2e/dictation_session.mjs";

const runs = Number(process.argv[2] ?? 5);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const after = async (session, what, since, ms = 120000) => {
  let found;
  await session.app.waitFor(
    async () => (found = (await session.overlayTimeline()).find(([s, at]) => s === what && at >= since)),
    `the overlay to show ${what}`,
    ms,
  );
  return found[1];
};

const desktop = await startDictationDesktop();
const session = await startSession(desktop, { settings: { recording_mode: "toggle" } });
const timings = { press: [], shortcut: [], stopAlone: [], toStop: [], stopAnswer: [], history: [], paste: [] };
// When the page sent `cmd` last, at or after `since`.
const sent = async (session, cmd, since) =>
  (await session.script("main", "return window.__commandTimes")).find(([c, at]) => c === cmd && at >= since)?.[1];
try {
  const { app } = session;
  await app.driver.manage().setTimeouts({ script: 130000 });
  for (let i = 0; i < runs; i++) {
    const texts = session.target.texts().length;
    const pressed = Date.now();
    session.key("key", "ctrl+shift+space");
    timings.press.push((await after(session, "recording", pressed)) - pressed);
    session.play();
    const second = Date.now();
    session.key("key", "ctrl+shift+space");
    await app.waitFor(() => session.target.texts().length > texts, "the pasted text", 120000);
    const line = session.target.lines.findLastIndex((l) => l.startsWith("text:"));
    timings.shortcut.push(session.target.stamps[line] - second);
    // Where (b) goes: the page's reaction, stop_recording's answer, the history reload, the paste.
    const stopSent = await sent(session, "stop_recording", second);
    const historySent = await sent(session, "get_transcript_history", stopSent);
    const pasteSent = await sent(session, "auto_paste", historySent);
    timings.toStop.push(stopSent - second);
    timings.stopAnswer.push(historySent - stopSent);
    timings.history.push(pasteSent - historySent);
    timings.paste.push(session.target.stamps[line] - pasteSent);
    await session.waitStatus("Pasted", 60000);
    await app.waitFor(async () => !(await app.visible("overlay")), "the overlay to be hidden", 60000);

    const started = Date.now();
    const answer = await app.invoke("main", "start_recording", { lang: "auto", mode: "dictate" });
    if (!answer.ok) throw new Error(`start_recording: ${JSON.stringify(answer)}`);
    await after(session, "recording", started);
    session.play();
    const stopping = Date.now();
    const stopped = await app.post("main", `(id) => JSON.stringify({ id, cmd: "stop_recording", args: {} })`, 120000);
    if (!stopped.ok) throw new Error(`stop_recording: ${JSON.stringify(stopped)}`);
    timings.stopAlone.push(Date.now() - stopping);
    await app.waitFor(async () => !(await app.visible("overlay")), "the overlay to be hidden", 60000);
    console.log(
      `run ${i + 1}: press→recording ${timings.press[i]} ms, second press→text ${timings.shortcut[i]} ms ` +
        `(press→stop sent ${timings.toStop[i]}, stop answered ${timings.stopAnswer[i]}, history ${timings.history[i]}, ` +
        `paste→text ${timings.paste[i]}), stop_recording alone ${timings.stopAlone[i]} ms`,
    );
  }
} finally {
  await session.stop();
  desktop.stop();
}
const a = median(timings.press);
const b = median(timings.shortcut);
const c = median(timings.stopAlone);
console.log(`median of ${runs}: (a) press→recording ${a} ms; (b) second press→text in field ${b} ms ` +
  `(press→stop sent ${median(timings.toStop)}, stop_recording in the page ${median(timings.stopAnswer)}, ` +
  `history ${median(timings.history)}, paste→text ${median(timings.paste)}); ` +
  `(c) stop_recording alone ${c} ms; (b)/(c) ${(b / c).toFixed(2)}, (b)-(c) ${b - c} ms`);

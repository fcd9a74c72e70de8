// A stand-in for src/host.js: records every call, answers from a table, and lets a test
// send events and shortcut reports, or hold an answer back until it chooses to settle it.
//
//   const host = createFakeHost({ get_settings: {...}, list_models: () => [...] });
//   host.answer("stop_recording", async (args) => "text");     // value, function or fail()
//   host.answer("save_settings", fail("disk full"));            // rejects with the text
//   const gate = host.hold("start_recording");                  // next call waits for gate
//   gate.resolve(null) / gate.reject("boom")
//   host.emit("rec-state", "recording"); host.press("Ctrl+Shift+Space", "Pressed");
//   host.calls -> [{ cmd, args }], host.callsTo("save_settings") -> [args, ...]
export function fail(message) {
  return { __fail: String(message) };
}

export function createFakeHost(answers = {}) {
  const table = new Map(Object.entries(answers));
  const held = new Map(); // cmd -> [gate]
  const listeners = new Map(); // event -> Set(handler)
  const shortcuts = new Map(); // shortcut -> handler
  const calls = [];
  let label = "main";

  async function respond(cmd, args) {
    const queue = held.get(cmd);
    if (queue && queue.length > 0) {
      const gate = queue.shift();
      gate.args = args;
      gate.called();
      return gate.promise;
    }
    if (!table.has(cmd)) throw `fake host: no answer for ${cmd}`;
    let value = table.get(cmd);
    if (typeof value === "function") value = await value(args);
    if (value && typeof value === "object" && "__fail" in value) throw value.__fail;
    return value;
  }

  const host = {
    calls,
    callsTo: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    answer(cmd, value) {
      table.set(cmd, value);
    },
    // The next call of cmd stays unanswered until the returned gate settles it.
    // gate.wasCalled resolves when the call has arrived.
    hold(cmd) {
      let resolve, reject, called;
      const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
      });
      const wasCalled = new Promise((res) => (called = res));
      const gate = { promise, resolve, reject: (e) => reject(String(e)), wasCalled, called };
      if (!held.has(cmd)) held.set(cmd, []);
      held.get(cmd).push(gate);
      return gate;
    },
    setLabel(value) {
      label = value;
    },
    windowLabel() {
      if (label === null) throw new Error("window label unavailable");
      return label;
    },
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      return respond(cmd, args);
    },
    async listen(event, handler) {
      calls.push({ cmd: "listen", args: { event } });
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, id: 0, payload });
    },
    async isRegistered(shortcut) {
      calls.push({ cmd: "isRegistered", args: { shortcut } });
      return respond("isRegistered", { shortcut });
    },
    async register(list, handler) {
      for (const shortcut of [list].flat()) {
        calls.push({ cmd: "register", args: { shortcut } });
        await respond("register", { shortcut });
        shortcuts.set(shortcut, handler);
      }
    },
    async unregister(list) {
      for (const shortcut of [list].flat()) {
        calls.push({ cmd: "unregister", args: { shortcut } });
        await respond("unregister", { shortcut });
        shortcuts.delete(shortcut);
      }
    },
    async unregisterAll() {
      calls.push({ cmd: "unregisterAll", args: {} });
      await respond("unregisterAll", {});
      shortcuts.clear();
    },
    registeredShortcuts: () => [...shortcuts.keys()],
    // `time`: the key event's time as the display server stamps it, when the test gives one.
    press(shortcut, state = "Pressed", time) {
      shortcuts.get(shortcut)?.(time === undefined ? { shortcut, state } : { shortcut, state, time });
    },
  };
  // Facility operations succeed unless a test says otherwise.
  for (const cmd of ["isRegistered", "register", "unregister", "unregisterAll"]) {
    if (!table.has(cmd)) table.set(cmd, cmd === "isRegistered" ? false : null);
  }
  return host;
}

// Lets every pending promise callback run (answers of the fake host settle in microtasks).
export async function flush(rounds = 10) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
}

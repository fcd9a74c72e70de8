// Mock timers on every Node.js line the build runs on. Node 20.11 and later take { apis };
// Node 18 (Debian 12's own) takes a list, repeats a mocked setInterval every millisecond
// whatever its delay and runs only one due interval per tick. There the same clock is kept
// here instead, with the later lines' rules: tick(ms) moves the time first, then runs every
// due timer in time order (ties in the order they were made), an interval next at its last
// time plus its delay. A timer made during a tick counts from the moved time.
export function enableTimers(timers, apis) {
  try {
    timers.enable({ apis });
    return;
  } catch (err) {
    if (err?.code !== "ERR_INVALID_ARG_TYPE") throw err;
  }
  const names = { setTimeout: "clearTimeout", setInterval: "clearInterval" };
  const saved = new Map();
  let now = 0;
  let nextId = 1;
  const queue = [];
  const insert = (timer) => {
    const at = queue.findIndex((t) => t.runAt > timer.runAt || (t.runAt === timer.runAt && t.id > timer.id));
    queue.splice(at < 0 ? queue.length : at, 0, timer);
  };
  const clear = (timer) => {
    const at = queue.indexOf(timer);
    if (at >= 0) queue.splice(at, 1);
    if (timer) timer.cleared = true;
  };
  for (const api of apis) {
    if (!(api in names)) throw new Error(`no Node 18 stand-in for mocked ${api}`);
    for (const name of [api, names[api]]) saved.set(name, globalThis[name]);
    const interval = api === "setInterval";
    globalThis[api] = (callback, delay = 0, ...args) => {
      const timer = { id: nextId++, callback, args, runAt: now + delay, interval: interval ? delay : undefined };
      insert(timer);
      return timer;
    };
    globalThis[names[api]] = clear;
  }
  timers.tick = (ms = 1) => {
    now += ms;
    while (queue.length > 0 && queue[0].runAt <= now) {
      const timer = queue.shift();
      timer.callback(...timer.args);
      if (timer.interval !== undefined && !timer.cleared) {
        timer.runAt += timer.interval;
        insert(timer);
      }
    }
  };
  timers.reset = () => {
    for (const [name, fn] of saved) globalThis[name] = fn;
    queue.length = 0;
    delete timers.tick;
    delete timers.reset;
  };
}

// The page's own bindings to the program's host. Calls travel as one JSON text to the
// script-message handler "murvik"; the host answers by calling back into
// window.__murvik_ipc (resolve/reject by id, events, shortcut reports), each tagged with
// the page load it belongs to.

let nextId = 1;
const pending = new Map(); // id -> { resolve, reject }
const eventListeners = new Map(); // event name -> Map(local id -> { handler, hostId })
const shortcutHandlers = new Map(); // shortcut text as registered -> handler
let nextListenerId = 1;

function post(message) {
  const handler = globalThis.window?.webkit?.messageHandlers?.murvik;
  if (!handler) throw new Error("The program's host is not available");
  handler.postMessage(JSON.stringify(message));
}

// Calls a command or a facility operation; resolves with the host's JSON answer and
// rejects with its error text.
export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      post({ id, cmd, args: args ?? {} });
    } catch (error) {
      pending.delete(id);
      reject(String(error?.message ?? error));
    }
  });
}

// The label of this window ("main" or "overlay"), given by the host at document start.
export function windowLabel() {
  const label = globalThis.window?.__MURVIK_LABEL__;
  if (typeof label !== "string" || label === "") throw new Error("window label unavailable");
  return label;
}

// Subscribes to a named event. The handler receives { event, id, payload }. Resolves with
// the function that ends the subscription.
export async function listen(event, handler) {
  const localId = nextListenerId++;
  let forEvent = eventListeners.get(event);
  if (!forEvent) {
    forEvent = new Map();
    eventListeners.set(event, forEvent);
  }
  // Take events from now on, even before the host has confirmed the subscription.
  const entry = { handler, hostId: null };
  forEvent.set(localId, entry);
  try {
    const hostId = await invoke("plugin:event|listen", { event });
    entry.hostId = hostId;
  } catch (error) {
    removeListener(event, localId);
    throw error;
  }
  return () => unlisten(event, localId);
}

function removeListener(event, localId) {
  const forEvent = eventListeners.get(event);
  if (!forEvent) return null;
  const entry = forEvent.get(localId) ?? null;
  forEvent.delete(localId);
  if (forEvent.size === 0) eventListeners.delete(event);
  return entry;
}

// Ends one subscription made by listen; a second call does nothing.
export async function unlisten(event, localId) {
  const entry = removeListener(event, localId);
  if (!entry) return;
  await invoke("plugin:event|unlisten", { event, eventId: entry.hostId ?? null });
}

function dispatchEvent(event, payload) {
  const forEvent = eventListeners.get(event);
  if (!forEvent) return;
  for (const [id, { handler }] of [...forEvent]) {
    try {
      handler({ event, id, payload });
    } catch (error) {
      console.error(`Listener for ${event} failed:`, error);
    }
  }
}

// The global-shortcut facility. Shortcut texts are passed on unchanged; the host parses them.
export function isRegistered(shortcut) {
  return invoke("plugin:global-shortcut|is_registered", { shortcut });
}

// The handler receives { shortcut, state, time } for every press ("Pressed") and release
// ("Released"); `time` is when the key moved, in the display server's milliseconds.
// It is in place before the host grabs the key, so that the first press is not lost, and it is
// gone as soon as the page lets go, so that reports still on their way reach no handler.
export async function register(shortcuts, handler) {
  for (const shortcut of [shortcuts].flat()) {
    const had = shortcutHandlers.has(shortcut);
    const earlier = shortcutHandlers.get(shortcut);
    shortcutHandlers.set(shortcut, handler);
    try {
      await invoke("plugin:global-shortcut|register", { shortcut });
    } catch (error) {
      if (had) shortcutHandlers.set(shortcut, earlier);
      else if (shortcutHandlers.get(shortcut) === handler) shortcutHandlers.delete(shortcut);
      throw error;
    }
  }
}

export async function unregister(shortcuts) {
  for (const shortcut of [shortcuts].flat()) {
    shortcutHandlers.delete(shortcut);
    await invoke("plugin:global-shortcut|unregister", { shortcut });
  }
}

export async function unregisterAll() {
  shortcutHandlers.clear();
  await invoke("plugin:global-shortcut|unregister_all", {});
}

function dispatchShortcut(shortcut, state, time) {
  const handler = shortcutHandlers.get(shortcut);
  if (!handler) return;
  try {
    handler(typeof time === "number" ? { shortcut, state, time } : { shortcut, state });
  } catch (error) {
    console.error("Shortcut handler failed:", error);
  }
}

function settle(id, fn, value) {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  call[fn](value);
}

// The host tags what it sends with the page load it belongs to; what belongs to an earlier
// load of this window (before a crash and reload) is not ours, even when its id matches.
function ours(load) {
  return load === undefined || load === globalThis.window?.__MURVIK_LOAD__;
}

// What the host calls. Defined once, before the first call can be answered.
export function installBridge(target = globalThis.window) {
  if (!target) return;
  if (target.__murvik_ipc) return;
  Object.defineProperty(target, "__murvik_ipc", {
    value: Object.freeze({
      resolve: (id, value, load) => ours(load) && settle(id, "resolve", value),
      reject: (id, error, load) => ours(load) && settle(id, "reject", error),
      event: (event, payload, load) => ours(load) && dispatchEvent(event, payload),
      shortcut: (shortcut, state, time, load) => ours(load) && dispatchShortcut(shortcut, state, time),
    }),
    writable: false,
    configurable: false,
  });
}

installBridge();

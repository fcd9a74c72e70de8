// Drives the real program through WebKitWebDriver: each launch gets its own HOME, XDG
// folders and runtime folder, its own driver process and its own program instance.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

import { Builder } from "selenium-webdriver";

export const binary = process.env.MURVIK_BINARY;
export const uiDist = process.env.MURVIK_UI_DIST;
if (!binary) throw new Error("MURVIK_BINARY must name the program built with MURVIK_TEST_BUILD");

// A fresh set of per-user folders and the environment that points the program at them.
export function freshUser() {
  const base = process.env.MURVIK_TEST_ENV_ROOT ?? os.tmpdir();
  const root = mkdtempSync(path.join(base, "e2e-"));
  const dirs = {
    root,
    home: path.join(root, "home"),
    data: path.join(root, "data"),
    config: path.join(root, "config"),
    cache: path.join(root, "cache"),
    runtime: path.join(root, "run"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
  };
  // The sound server stays where the test session started it.
  if (process.env.XDG_RUNTIME_DIR && !process.env.PULSE_SERVER) {
    env.PULSE_SERVER = `unix:${process.env.XDG_RUNTIME_DIR}/pulse/native`;
  }
  return { dirs, env };
}

// Makes a stand-in the user's mail handler: it writes the link it is opened with to a file.
// Returns what it has received so far ("" before it has run).
export function installMailHandler(user) {
  const out = path.join(user.dirs.root, "mailto.txt");
  const apps = path.join(user.dirs.data, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(apps, "e2e-mail.desktop"),
    "[Desktop Entry]\nType=Application\nName=E2E Mail\nMimeType=x-scheme-handler/mailto;\n" +
      // A literal % in Exec is written %%, or the desktop entry reads it as a field code.
      `Exec=sh -c 'printf %%s "$1" > ${out}' sh %u\n`,
  );
  writeFileSync(path.join(user.dirs.config, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/mailto=e2e-mail.desktop\n");
  return () => (existsSync(out) ? readFileSync(out, "utf8") : "");
}

// The seven required keys, with start_minimized as asked.
export function writeSettings(user, overrides = {}) {
  const folder = path.join(user.dirs.data, "Murvik");
  mkdirSync(folder, { recursive: true });
  const settings = {
    language: "auto",
    mode: "dictate",
    hotkey: "Ctrl+Shift+Space",
    model: "base",
    auto_paste: true,
    theme: "system",
    start_minimized: false,
    ...overrides,
  };
  writeFileSync(path.join(folder, "settings.json"), JSON.stringify(settings, null, 2));
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

async function waitForPort(port, deadline) {
  while (Date.now() < deadline) {
    if (await listening(port)) return;
    await sleep(50);
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

// Answers to raw bridge messages. The page's own bindings settle answers by id through a
// Map of pending calls; ids from 1e9 up are ours, so a lookup of one of them is answered
// with a recorder instead of the page's (absent) entry. Shortcut reports for the texts we
// registered are recorded the same way.
const TAP = `
if (!window.__e2e) {
  const get = Map.prototype.get;
  const has = Map.prototype.has;
  const answers = new Map();
  const waiting = new Map();
  const shortcuts = new Set();
  const reports = [];
  const events = new Set();
  const eventsSeen = [];
  const settle = (id, answer) => {
    const done = get.call(waiting, id);
    if (done) done(answer); else answers.set(id, answer);
  };
  Map.prototype.get = function (key) {
    if (this !== answers && this !== waiting) {
      if (typeof key === "number" && key >= 1e9 && !has.call(this, key)) {
        return {
          resolve: (value) => settle(key, { ok: true, value }),
          reject: (error) => settle(key, { ok: false, error }),
        };
      }
      if (typeof key === "string" && shortcuts.has(key)) {
        return ({ shortcut, state }) => reports.push([shortcut, state]);
      }
      if (typeof key === "string" && events.has(key) && !has.call(this, key)) {
        const handler = ({ event, payload }) => eventsSeen.push([event, payload]);
        return new Map([[0, { handler }]]);
      }
    }
    return get.call(this, key);
  };
  let nextId = 1e9;
  window.__e2e = {
    nextId: () => nextId++,
    shortcuts,
    reports,
    events,
    eventsSeen,
    wait(id, ms) {
      const known = get.call(answers, id);
      if (known) return Promise.resolve(known);
      return new Promise((resolve) => {
        const timer = setTimeout(() => { waiting.delete(id); resolve({ timeout: true }); }, ms);
        waiting.set(id, (answer) => { clearTimeout(timer); waiting.delete(id); resolve(answer); });
      });
    },
  };
}
`;

// X window ids of process `pid`'s top-level windows titled `title` ("*": any). Not xdotool's search:
// it finds nothing when another program's window goes away while it reads the tree, and the
// tests share one X server.
export function xWindowsOf(env, pid, title, { visible = false } = {}) {
  const args = [fileURLToPath(new URL("find_windows.py", import.meta.url)), String(pid), title];
  if (visible) args.push("--visible");
  const run = spawnSync("/usr/bin/python3", args, { env, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`find_windows.py: ${run.stderr}`);
  return run.stdout.split("\n").filter(Boolean);
}

export class App {
  constructor(user, driver, driverProcess, log) {
    this.user = user;
    this.driver = driver;
    this.driverProcess = driverProcess;
    this.log = log;
    this.handles = {};
  }

  // Both windows show up as handles in no fixed order: each is told by its page's label.
  async findWindows(deadline = Date.now() + 20000) {
    while (Date.now() < deadline) {
      const handles = await this.driver.getAllWindowHandles();
      const found = {};
      for (const handle of handles) {
        await this.driver.switchTo().window(handle);
        const label = await this.driver.executeScript(
          "return document.readyState === 'complete' && window.__murvik_ipc ? window.__MURVIK_LABEL__ : null",
        );
        if (label) found[label] = handle;
      }
      if (found.main && found.overlay) {
        this.handles = found;
        return found;
      }
      await sleep(100);
    }
    throw new Error("the windows main and overlay did not both appear");
  }

  // The current window as the screen shows it, a PNG in base64 (as WebDriver's screenshot).
  async screenshot() {
    const { x, y, width, height } = await this.driver.manage().window().getRect();
    const run = spawnSync("/usr/bin/python3", [fileURLToPath(new URL("capture_window.py", import.meta.url)), x, y, width, height].map(String), {
      env: this.user.env,
      maxBuffer: 256 << 20,
    });
    if (run.status !== 0) throw new Error(`capture_window.py: ${run.stderr}`);
    return run.stdout.toString("base64");
  }

  async use(label) {
    await this.driver.switchTo().window(this.handles[label]);
    await this.driver.executeScript(TAP);
  }

  // Posts one raw bridge message text from the window's page and waits for its answer.
  async post(label, makeText, timeoutMs = 10000) {
    await this.use(label);
    // The page's own wait bounds the call; the driver's script limit (30 s by default)
    // must not cut it shorter.
    if ((this.scriptTimeoutMs ?? 30000) < timeoutMs + 5000) {
      this.scriptTimeoutMs = timeoutMs + 5000;
      await this.driver.manage().setTimeouts({ script: this.scriptTimeoutMs });
    }
    return this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const id = window.__e2e.nextId();
       const text = (${makeText})(id);
       window.__e2e.wait(id, ${timeoutMs}).then(done);
       window.webkit.messageHandlers.murvik.postMessage(text);`,
    );
  }

  invoke(label, cmd, args = {}) {
    return this.post(label, `(id) => JSON.stringify({ id, cmd: ${JSON.stringify(cmd)}, args: ${JSON.stringify(args)} })`);
  }

  // The value of a call that must succeed.
  async value(label, cmd, args = {}) {
    const answer = await this.invoke(label, cmd, args);
    if (!answer.ok) throw new Error(`${cmd} failed: ${JSON.stringify(answer)}`);
    return answer.value;
  }

  // Resizes the main window (its page to width x height) and waits until the page has it.
  async resizeMain(width, height) {
    await this.use("main");
    const outer = await this.driver.executeScript("return outerWidth");
    // The main window is the mapped one of ours that is as wide as the page.
    const main = this.xWindows("Murvik", { visible: true }).find((id) =>
      spawnSync("xdotool", ["getwindowgeometry", "--shell", id], { env: this.user.env, encoding: "utf8" }).stdout.includes(`WIDTH=${outer}\n`));
    if (!main) throw new Error(`no mapped window of ours ${outer} wide`);
    const resized = spawnSync("xdotool", ["windowsize", main, String(width), String(height)], { env: this.user.env, encoding: "utf8" });
    if (resized.status !== 0) throw new Error(`xdotool windowsize: ${resized.stderr}`);
    await this.waitFor(
      async () => JSON.stringify(await this.driver.executeScript("return [innerWidth, innerHeight]")) === JSON.stringify([width, height]),
      `the window at ${width}x${height}`,
    );
  }

  async visible(label) {
    return this.value(label, "plugin:window|is_visible");
  }

  async waitFor(fn, what, ms = 10000) {
    const deadline = Date.now() + ms;
    while (Date.now() < deadline) {
      if (await fn()) return;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}\n${this.log.join("")}`);
  }

  // The program's own process: the one the driver started.
  programPid() {
    const out = spawnSync("pgrep", ["-P", String(this.driverProcess.pid)], { encoding: "utf8" }).stdout;
    const pid = Number.parseInt(out.trim().split("\n")[0], 10);
    if (!pid) throw new Error("the program's process is not running");
    return pid;
  }

  // X window ids of this program's windows with the given title.
  xWindows(title, { visible = false } = {}) {
    return xWindowsOf(this.user.env, this.programPid(), title, { visible });
  }

  async stop() {
    let pid = null;
    try {
      pid = this.programPid();
    } catch {
      // already gone
    }
    try {
      await this.driver.quit();
    } catch {
      // the program may already be gone
    }
    // The program must be gone before its folders are: it inherits the driver's output
    // pipes, and its web processes write caches until it ends.
    if (pid) {
      const alive = () => {
        try {
          process.kill(pid, 0);
          return true;
        } catch {
          return false;
        }
      };
      for (let i = 0; i < 30 && alive(); i++) await sleep(100);
      if (alive()) process.kill(pid, "SIGKILL");
      for (let i = 0; i < 30 && alive(); i++) await sleep(100);
    }
    this.driverProcess.stdout.destroy();
    this.driverProcess.stderr.destroy();
    this.driverProcess.kill();
    try {
      rmSync(this.user.dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {
      // A web process still finishing its cache; the session's own folder goes at its end.
    }
  }
}

// A desktop of its own for each test file: a private session bus with an unlocked keyring
// and a panel's tray host (StatusNotifierWatcher) on it, so the program's tray icon is shown
// and a hidden main window can be brought back, and nothing here meets other suites' buses.
let desktop;
let restartKeyringOf;
// Ends the desktop's keyring daemon and starts another on the same keyring files, unlocked
// with the same password, as after a crash of the keyring or a new log-in to it.
export async function restartKeyring() {
  await startDesktop();
  await restartKeyringOf();
}

export function startDesktop() {
  if (desktop) return desktop;
  desktop = (async () => {
    const folder = mkdtempSync(path.join(process.env.MURVIK_TEST_ENV_ROOT ?? os.tmpdir(), "e2e-desktop-"));
    chmodSync(folder, 0o700);
    const pids = [];
    process.once("exit", () => {
      for (const pid of pids) {
        try {
          process.kill(pid);
        } catch {
          // gone already
        }
      }
    });
    const bus = spawnSync("dbus-daemon", ["--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"], {
      encoding: "utf8",
    });
    const [address, pid] = bus.stdout.trim().split("\n");
    if (bus.status !== 0 || !address) throw new Error(`no private session bus: ${bus.stderr}`);
    pids.push(Number(pid));
    // Its own keyring files too: the session's keyring in the same HOME has another
    // password, and a keyring that stays locked makes every store wait for a prompt.
    mkdirSync(path.join(folder, "data"), { recursive: true });
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: folder, XDG_DATA_HOME: path.join(folder, "data") };
    delete env.GNOME_KEYRING_CONTROL;
    const startKeyring = () =>
      spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], {
        env,
        input: `murvik-e2e-${process.pid}`,
        encoding: "utf8",
      });
    restartKeyringOf = async () => {
      const ask = (method, arg) =>
        spawnSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", `org.freedesktop.DBus.${method}`, arg], {
          env,
          encoding: "utf8",
        }).stdout;
      const pid = Number(/uint32 (\d+)/.exec(ask("GetConnectionUnixProcessID", "string:org.freedesktop.secrets"))?.[1]);
      if (!pid) throw new Error("no keyring daemon on the desktop's bus");
      process.kill(pid);
      const deadline = Date.now() + 10000;
      while (/boolean true/.test(ask("NameHasOwner", "string:org.freedesktop.secrets"))) {
        if (Date.now() > deadline) throw new Error("the keyring daemon did not end");
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      const started = startKeyring();
      if (started.status !== 0) throw new Error(`the keyring daemon did not start again: ${started.stderr}`);
    };
    const keyring = startKeyring();
    const vars = Object.fromEntries(
      keyring.stdout.split("\n").filter((l) => l.includes("=")).map((l) => l.split(/=(.*)/s).slice(0, 2)),
    );
    if (vars.GNOME_KEYRING_PID) pids.push(Number(vars.GNOME_KEYRING_PID));
    await new Promise((resolve, reject) => {
      const watcher = spawn("/usr/bin/python3", [fileURLToPath(new URL("tray_watcher.py", import.meta.url))], {
        env,
        stdio: ["ignore", "pipe", "inherit"],
      });
      pids.push(watcher.pid);
      watcher.once("error", reject);
      watcher.once("exit", (code) => reject(new Error(`tray watcher exited with ${code}`)));
      watcher.stdout.on("data", (d) => {
        if (!d.toString().includes("ready")) return;
        // Serving from now on; it must not keep the test process alive.
        watcher.stdout.destroy();
        watcher.unref();
        resolve();
      });
    });
    return { DBUS_SESSION_BUS_ADDRESS: address, ...(vars.GNOME_KEYRING_CONTROL ? { GNOME_KEYRING_CONTROL: vars.GNOME_KEYRING_CONTROL } : {}) };
  })();
  return desktop;
}

// How long a new session may take on the most loaded machine the suite runs on.
const SESSION_MS = 180000;

// Starts the program under a fresh user through its own WebKitWebDriver.
export async function launch(user = freshUser()) {
  Object.assign(user.env, await startDesktop());
  const port = await freePort();
  const log = [];
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: user.env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  driverProcess.stdout.on("data", (d) => log.push(d.toString()));
  driverProcess.stderr.on("data", (d) => log.push(d.toString()));
  await waitForPort(port, Date.now() + 10000);
  const starting = new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: "Murvik",
      "webkitgtk:browserOptions": { binary, args: [] },
    })
    .build();
  // The driver answers a new session only once the program has reached it; one that never
  // does would hold the suite to its timeout with nothing said. It is told here instead,
  // with what the driver and the program wrote and whether the program still runs.
  let timer;
  const unanswered = new Promise((resolve) => {
    timer = setTimeout(resolve, SESSION_MS);
  }).then(() => {
    const running = spawnSync("pgrep", ["-a", "-P", String(driverProcess.pid)], { encoding: "utf8" }).stdout;
    throw new Error(`no session after ${SESSION_MS / 1000} s; under the driver: ${running.trim() || "nothing"}\n${log.join("")}`);
  });
  Promise.resolve(starting).catch(() => {}); // what it says once the driver is gone is said above
  let driver;
  try {
    driver = await Promise.race([starting, unanswered]);
  } catch (error) {
    // Refused or unanswered: a driver left running holds the test process open until its
    // suite's timeout.
    driverProcess.kill();
    throw error;
  } finally {
    clearTimeout(timer);
  }
  const app = new App(user, driver, driverProcess, log);
  try {
    await app.findWindows();
  } catch (error) {
    await app.stop();
    throw new Error(`${error.message}\n${log.join("")}`);
  }
  return app;
}

// The real program started by the test itself, with WebDriver sessions attached to it
// through WebKit's inspector server. A session ends when a page's web process ends; the
// program goes on, and a new session can be attached to it.
import { spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

import { Builder } from "selenium-webdriver";

import { App, binary, freePort, freshUser, listening, startDesktop } from "./harness.mjs";

async function waitListening(port, what, log) {
  for (let i = 0; i < 300; i++) {
    if (await listening(port)) return;
    await sleep(50);
  }
  throw new Error(`${what} did not listen on ${port}\n${log.join("")}`);
}

export class AttachedApp extends App {
  programPid() {
    return this.program.pid;
  }

  async stop() {
    this.program.kill("SIGTERM");
    await super.stop();
  }

  // A new WebDriver session on the running program, in place of the one before.
  async attach() {
    if (this.driverProcess) this.driverProcess.kill();
    const port = await freePort();
    const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${this.inspector}`], {
      env: this.user.env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    driverProcess.stdout.on("data", (d) => this.log.push(d.toString()));
    driverProcess.stderr.on("data", (d) => this.log.push(d.toString()));
    await waitListening(port, "WebKitWebDriver", this.log);
    this.driverProcess = driverProcess;
    this.driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({ browserName: "Murvik" }).build();
    await this.findWindows();
  }
}

export async function launchAttached(user = freshUser()) {
  Object.assign(user.env, await startDesktop());
  const inspector = await freePort();
  const log = [];
  const program = spawn(binary, [], {
    env: { ...user.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
    stdio: ["ignore", "pipe", "pipe"],
  });
  program.stdout.on("data", (d) => log.push(d.toString()));
  program.stderr.on("data", (d) => log.push(d.toString()));
  const app = new AttachedApp(user, null, null, log);
  app.program = program;
  app.inspector = inspector;
  try {
    await waitListening(inspector, "the program's inspector server", log);
    await app.attach();
  } catch (error) {
    program.kill("SIGKILL");
    throw error;
  }
  return app;
}

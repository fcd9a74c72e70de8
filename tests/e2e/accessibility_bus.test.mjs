// An accessibility bus that has hung, on a display of the test's own: GTK's bridge waits on it
// without end while it starts, so the program must find out first and start without the
// bridge. Found the two ways the bridge looks for it: the bus launcher that never answers on
// the session bus, and a bus named on the display that takes connections and never answers.
// Either way both pages load and answer, and the program says why it runs without
// accessibility.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import net from "node:net";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { freshUser, launch, startDesktop } from "./harness.mjs";
import { privateDisplay } from "./private_display.mjs";

const WITHOUT = "[murvik] the accessibility bus did not answer within 5000 ms; this run goes without accessibility\n";

// Both pages loaded and the bridge answering a command.
async function started(user) {
  const app = await launch(user);
  try {
    const settings = await app.value("main", "get_settings");
    assert.equal(typeof settings, "object");
    assert.ok(app.log.join("").includes(WITHOUT), app.log.join(""));
  } finally {
    await app.stop();
  }
}

// The bus launcher's name is taken before anything on this file's desktop bus could start the
// real one, so this case goes first.
test("a bus launcher on the session bus that never answers: the program starts without the bridge", async () => {
  const x = await privateDisplay(); // no bus named on it
  const desktop = await startDesktop();
  const launcher = spawn("/usr/bin/python3", [fileURLToPath(new URL("hung_a11y_launcher.py", import.meta.url))], {
    env: { ...process.env, ...desktop },
    stdio: ["ignore", "pipe", "inherit"],
  });
  try {
    const said = await new Promise((resolve, reject) => {
      launcher.once("exit", (code) => reject(new Error(`the launcher exited with ${code}`)));
      launcher.stdout.on("data", (d) => resolve(d.toString()));
    });
    assert.equal(said.trim(), "ready");
    const user = freshUser();
    delete user.env.AT_SPI_BUS_ADDRESS;
    user.env.DISPLAY = x.display;
    await started(user);
  } finally {
    launcher.kill();
    x.stop();
  }
});

test("a bus named on the display that takes connections and never answers: the program starts without the bridge", async () => {
  const x = await privateDisplay();
  const user = freshUser();
  const socket = path.join(user.dirs.root, "a11y-bus");
  const held = [];
  const server = net.createServer((connection) => held.push(connection)); // never a word
  await new Promise((resolve) => server.listen(socket, resolve));
  // Xvfb resets the display, and with it the root window's properties, when its last client
  // goes: one that stays keeps the bus named there, as the launcher's own connection does.
  const holder = spawn("xprop", ["-display", x.display, "-root", "-spy", "AT_SPI_BUS"], { stdio: "ignore" });
  try {
    await new Promise((resolve, reject) => {
      holder.once("spawn", resolve);
      holder.once("error", reject);
    });
    const set = spawnSync("xprop", ["-display", x.display, "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", `unix:path=${socket}`], {
      encoding: "utf8",
    });
    assert.equal(set.status, 0, set.stderr);
    const named = spawnSync("xprop", ["-display", x.display, "-root", "AT_SPI_BUS"], { encoding: "utf8" }).stdout;
    assert.ok(named.includes(socket), named);
    delete user.env.AT_SPI_BUS_ADDRESS;
    user.env.DISPLAY = x.display;
    await started(user);
  } finally {
    for (const c of held) c.destroy();
    server.close();
    holder.kill();
    x.stop();
  }
});

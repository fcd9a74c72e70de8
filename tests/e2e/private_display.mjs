// An X display of a test's own, for what is one per display: the CLIPBOARD owner, the
// system tray. Other suites on the shared display never see it.
import { spawn, spawnSync } from "node:child_process";

export async function privateDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.once("error", reject);
    xvfb.once("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
    // Xvfb writes the display number and a newline once it accepts clients.
    xvfb.stdio[3].on("data", (d) => {
      text += d.toString();
      if (text.includes("\n")) resolve(text.trim());
    });
  });
  xvfb.stdio[3].destroy();
  process.once("exit", () => xvfb.kill());
  return {
    display: `:${number}`,
    stop() {
      xvfb.kill();
    },
  };
}

// A session bus of a test's own with an unlocked keyring and no tray host on it.
export function privateBus(root) {
  const pids = [];
  const bus = spawnSync("dbus-daemon", ["--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"], {
    encoding: "utf8",
  });
  const [address, pid] = bus.stdout.trim().split("\n");
  if (bus.status !== 0 || !address) throw new Error(`no private session bus: ${bus.stderr}`);
  pids.push(Number(pid));
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], {
    env: { ...process.env, ...env, XDG_RUNTIME_DIR: root },
    input: `murvik-e2e-${process.pid}`,
    encoding: "utf8",
  });
  for (const line of keyring.stdout.split("\n")) {
    const [key, value] = line.split(/=(.*)/s);
    if (key === "GNOME_KEYRING_PID") pids.push(Number(value));
    if (key === "GNOME_KEYRING_CONTROL") env.GNOME_KEYRING_CONTROL = value;
  }
  const stop = () => {
    for (const p of pids) {
      try {
        process.kill(p);
      } catch {
        // gone already
      }
    }
  };
  process.once("exit", stop);
  return { env, stop };
}

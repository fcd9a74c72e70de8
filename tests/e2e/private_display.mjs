// An X display of a test's own, for what is one per display: the CLIPBOARD owner, the
// system tray. Other suites on the shared display never see it.
import { spawn } from "node:child_process";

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

// A private X display whose desktop theme can be switched while the program runs: an
// XSETTINGS daemon (xsettingsd) on its own Xvfb, re-reading its file on SIGHUP. WebKitGTK
// answers "(prefers-color-scheme: dark)" from the GTK theme name ("-dark" suffix).
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

function waitForOutput(stream, pattern, what) {
  return new Promise((resolve, reject) => {
    let seen = "";
    const onData = (chunk) => {
      seen += chunk.toString();
      if (pattern.test(seen)) {
        stream.off("data", onData);
        resolve(seen);
      }
    };
    stream.on("data", onData);
    stream.once("end", () => reject(new Error(`${what} ended before it was ready: ${seen}`)));
  });
}

export async function startThemedDisplay() {
  const folder = mkdtempSync(path.join(process.env.MURVIK_TEST_ENV_ROOT ?? os.tmpdir(), "e2e-theme-"));
  const config = path.join(folder, "xsettingsd.conf");
  const procs = [];
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  procs.push(xvfb);
  const number = (await waitForOutput(xvfb.stdio[3], /\d+\n/, "Xvfb")).trim();
  const display = `:${number}`;

  let xsettings = null;
  let reloads = 0;
  const write = (dark) => writeFileSync(config, `Net/ThemeName "${dark ? "Adwaita-dark" : "Adwaita"}"\n`);
  write(false);
  xsettings = spawn("xsettingsd", ["-c", config], {
    env: { ...process.env, DISPLAY: display },
    stdio: ["ignore", "ignore", "pipe"],
  });
  procs.push(xsettings);
  let log = "";
  xsettings.stderr.on("data", (d) => (log += d.toString()));
  await waitForOutput(xsettings.stderr, /Loaded \d+ setting/, "xsettingsd");

  const stop = () => {
    for (const p of procs.reverse()) {
      try {
        p.kill();
      } catch {
        // gone already
      }
    }
  };
  process.once("exit", stop);

  return {
    display,
    // Switches the desktop to the dark or the light theme; resolves once the daemon has
    // re-read its file and announced the new settings on the display.
    async setDark(dark) {
      write(dark);
      reloads++;
      const want = reloads;
      const reloaded = new Promise((resolve, reject) => {
        const check = () => {
          const count = (log.match(/Reloading configuration[\s\S]*?Loaded \d+ setting/g) ?? []).length;
          if (count >= want) {
            xsettings.stderr.off("data", check);
            resolve();
          }
        };
        xsettings.stderr.on("data", check);
        xsettings.once("exit", () => reject(new Error(`xsettingsd ended: ${log}`)));
        check();
      });
      xsettings.kill("SIGHUP");
      await reloaded;
    },
    stop,
  };
}

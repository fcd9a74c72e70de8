// The main window of a dictation session, hidden as by its close button and shown as by a
// click on the tray icon, for the benchmarks that compare the two. The other program gets
// the focus back either way, as the paste needs it.
import { spawnSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const closeWindow = path.join(path.dirname(fileURLToPath(import.meta.url)), "../tests/e2e/close_window.py");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function trayItem(session) {
  const out = spawnSync(
    "gdbus",
    ["call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
      "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"],
    { env: session.env, encoding: "utf8" },
  ).stdout;
  const items = [...out.matchAll(/'([^']+)'/g)].map((m) => m[1]);
  if (!items.length) throw new Error(`no tray item: ${out}`);
  return items[items.length - 1];
}

// targetWindow: the X id of the other program's window, which must have the focus after.
export async function setMainShown(session, shown, targetWindow) {
  const { app } = session;
  if (shown) {
    const r = spawnSync(
      "gdbus",
      ["call", "--session", "--dest", trayItem(session), "--object-path", "/StatusNotifierItem",
        "--method", "org.kde.StatusNotifierItem.Activate", "0", "0"],
      { env: session.env, encoding: "utf8" },
    );
    if (r.status !== 0) throw new Error(`Activate: ${r.stderr}`);
  } else {
    for (const id of app.xWindows("Murvik", { visible: true })) {
      spawnSync("/usr/bin/python3", [closeWindow, id], { env: session.env });
    }
  }
  await app.waitFor(async () => (await app.visible("main")) === shown, `main ${shown ? "shown" : "hidden"}`);
  // Let the page settle in its new state (visibility change, first frames).
  await sleep(500);
  if (session.focus() !== targetWindow) session.key("windowfocus", targetWindow);
  await app.waitFor(() => session.focus() === targetWindow, "the other program to have the focus");
}

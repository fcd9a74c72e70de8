// The built page boots by its window label. Runs the built bundle in a small DOM.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseHTML } from "linkedom";

const dist = resolve(process.env.MURVIK_UI_DIST ?? fileURLToPath(new URL("../dist", import.meta.url)));
const pageText = readFileSync(join(dist, "index.html"), "utf8");
const scriptPath = pageText.match(/<script type="module" crossorigin src="\/([^"]+)"/)[1];
const scriptText = readFileSync(join(dist, scriptPath), "utf8");

let loads = 0;
async function bootWith(label, posted = []) {
  const { window, document } = parseHTML(pageText);
  if (label !== undefined) window.__MURVIK_LABEL__ = label;
  window.webkit = { messageHandlers: { murvik: { postMessage: (text) => posted.push(JSON.parse(text)) } } };
  globalThis.window = window;
  globalThis.document = document;
  // A fresh module instance per boot, evaluated as a module wherever the build folder is.
  const source = `${scriptText}\n//# boot=${++loads}`;
  await import(`data:text/javascript;base64,${Buffer.from(source).toString("base64")}`);
  return { window, document };
}

test("overlay window: overlay-mode on the root element and the overlay root", async () => {
  const { window, document } = await bootWith("overlay");
  assert.ok(document.documentElement.classList.contains("overlay-mode"));
  const app = document.getElementById("app");
  assert.ok(app.querySelector(".overlay-root"));
  assert.equal(app.textContent.includes("Murvik"), false);
  assert.equal(typeof window.__murvik_ipc.resolve, "function");
});

test("main window, and a page without a label, get the main root, which starts up", async () => {
  for (const label of ["main", undefined]) {
    const posted = [];
    const { document } = await bootWith(label, posted);
    assert.equal(document.documentElement.classList.contains("overlay-mode"), false, String(label));
    const app = document.getElementById("app");
    const shell = app.querySelector(".app.app-shell");
    assert.ok(shell, String(label));
    assert.ok(shell.querySelector(".sidebar .sidebar-nav"), String(label));
    assert.equal(shell.querySelector(".content-topbar .view-kicker")?.textContent, "Murvik");
    assert.equal(shell.querySelector(".status-pill .status-text")?.textContent, "Loading...");
    assert.equal(shell.querySelector(".view-panel .setup-title")?.textContent, "Loading...");
    assert.equal(app.querySelector(".overlay-root"), null);
    // The start-up's first call: the first model event subscription.
    assert.deepEqual(posted[0], { id: posted[0].id, cmd: "plugin:event|listen", args: { event: "download-progress" } });
  }
});

// Launch to first paint of the main window's set-up view (no model) and home view (a model
// on disk), beside a bare WebKitGTK window showing an empty page (the floor), median of
// several launches; and the size of the front-end files.
//
// Run inside the test session, with the test build:
//   scripts/with-test-env env MURVIK_BINARY=build-test/murvik \
//     MURVIK_BARE_WEBVIEW=build-test/murvik_bare_webview MURVIK_UI_DIST=build-test/ui/dist \
//     MURVIK_BENCH_MODEL=build-test/fixtures/models/base-eot25.bin node bench/ui/first_paint.mjs
// RUNS (default 7) sets the number of launches per case.
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import zlib from "node:zlib";

const here = import.meta.dirname;
const e2e = path.join(here, "..", "..", "tests", "e2e");
const { Builder } = createRequire(path.join(e2e, "package.json"))("selenium-webdriver");
const { freePort, freshUser, listening } = await import(path.join(e2e, "harness.mjs"));

const binary = process.env.MURVIK_BINARY;
const bare = process.env.MURVIK_BARE_WEBVIEW;
const dist = process.env.MURVIK_UI_DIST;
const model = process.env.MURVIK_BENCH_MODEL;
const runs = Number(process.env.RUNS ?? 7);

async function waitForPort(port) {
  while (!(await listening(port))) await sleep(20);
}

// Milliseconds from the launch to the paint of `view` in the main window.
async function launchToView(view, withModel) {
  const user = freshUser();
  if (withModel) {
    const models = path.join(user.dirs.data, "Murvik", "models");
    mkdirSync(models, { recursive: true });
    copyFileSync(model, path.join(models, "ggml-base.bin"));
  }
  const port = await freePort();
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env: user.env, stdio: "ignore" });
  await waitForPort(port);
  const launched = Date.now();
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: "Murvik", "webkitgtk:browserOptions": { binary, args: [] } })
    .build();
  try {
    for (;;) {
      for (const handle of await driver.getAllWindowHandles()) {
        await driver.switchTo().window(handle);
        const painted = await driver.executeScript(
          `if (window.__MURVIK_LABEL__ !== "main") return null;
           const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
           const mark = at("murvik-view-" + arguments[0]);
           return mark === null ? null : [performance.timeOrigin, at("murvik-commit-" + arguments[0]), mark];`,
          view,
        );
        if (painted) {
          const [origin, committed, at] = painted;
          if (process.env.VERBOSE) {
            console.log(
              `  page started at ${(origin - launched).toFixed(0)} ms; view in the document ` +
                `${committed.toFixed(0)} ms later, painted ${at.toFixed(0)} ms later`,
            );
          }
          return origin + at - launched;
        }
      }
      await sleep(20);
    }
  } finally {
    await driver.quit().catch(() => {});
    driverProcess.kill();
  }
}

async function launchBare() {
  const launched = Date.now();
  const child = spawn(bare, [], { stdio: ["ignore", "pipe", "ignore"] });
  let out = "";
  for await (const chunk of child.stdout) {
    out += chunk;
    const m = out.match(/painted ([\d.]+)/);
    if (m) {
      child.kill();
      return Number(m[1]) - launched;
    }
  }
  throw new Error("the bare window ended without painting");
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function measure(name, fn) {
  const times = [];
  for (let i = 0; i < runs; i++) times.push(await fn());
  console.log(`${name}: median ${median(times).toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(", ")})`);
}

await measure("bare WebKitGTK window, empty page (floor)", launchBare);
await measure("main window, set-up view (no model)", () => launchToView("setup", false));
if (model) {
  const mb = (statSync(model).size / 1048576).toFixed(0);
  await measure(`main window, home view (a ${mb} MB model on disk)`, () => launchToView("main", true));
}

if (dist) {
  const files = (dir) =>
    readdirSync(dir).flatMap((n) => {
      const p = path.join(dir, n);
      return statSync(p).isDirectory() ? files(p) : [p];
    });
  let raw = 0;
  let packed = 0;
  for (const file of files(dist)) {
    const bytes = readFileSync(file);
    const br = zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    raw += bytes.length;
    packed += br;
    console.log(`  ${path.relative(dist, file)}: ${bytes.length} bytes, ${br} Brotli`);
  }
  console.log(`front end: ${raw} bytes, ${packed} Brotli`);
}

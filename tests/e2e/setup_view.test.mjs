// The main window's first run in the real program: the set-up view, a model download from a
// local server (through the test build's MURVIK_TEST_MODEL_BASE_URL), a broken download and
// its retry, the interface language, and the theme with the desktop's colour scheme.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, describe, test } from "node:test";

import { By } from "selenium-webdriver";

import { freshUser, launch, writeSettings } from "./harness.mjs";
import { modelServer } from "./model_server.mjs";
import { startThemedDisplay } from "./desktop_theme.mjs";
import { fileURLToPath } from "node:url";

const tinyModel = process.env.MURVIK_E2E_TINY_MODEL;
const shotsDir = process.env.MURVIK_SHOTS_DIR;

async function onMain(app) {
  await app.driver.switchTo().window(app.handles.main);
}

function page(app, script, ...args) {
  return app.driver.executeScript(script, ...args);
}

const textOf = (app, selector) =>
  page(app, "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector);

async function waitText(app, selector, want, what = selector, ms = 20000) {
  const matches = (t) => (want instanceof RegExp ? want.test(t ?? "") : t === want);
  await app.waitFor(async () => matches(await textOf(app, selector)), `${what} to read ${want}`, ms);
  return textOf(app, selector);
}

async function click(app, selector) {
  await app.driver.findElement(By.css(selector)).click();
}

// Resolves once the page has painted what it holds now. The first frame of a page can take
// seconds on a loaded machine with software GL, and until it is done the page also gets no
// colour-scheme change events (media queries are evaluated as part of a rendering update).
async function painted(app) {
  await app.driver.manage().setTimeouts({ script: 120000 });
  await app.driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
}

async function shot(app, name) {
  if (!shotsDir) return;
  mkdirSync(shotsDir, { recursive: true });
  // A screenshot shows the last painted frame.
  await painted(app);
  writeFileSync(path.join(shotsDir, `${name}.png`), await app.screenshot(), "base64");
}

// Replaces the stored settings and starts the page again, as a new start of the window.
async function restartWith(app, overrides) {
  const current = await app.value("main", "get_settings");
  assert.equal(await app.value("main", "save_settings", { newSettings: { ...current, ...overrides } }), null);
  await onMain(app);
  await app.driver.navigate().refresh();
  await app.waitFor(
    async () => (await page(app, "return document.readyState === 'complete' && !!document.querySelector('.app-shell')")) === true,
    "the page after the restart",
  );
  await painted(app);
}

describe("first run and the model download", () => {
  let app;
  let server;
  after(async () => {
    await app?.stop();
    await server?.close();
  });

  test("set-up view, a download cut off mid-body, its retry, and the home view", async () => {
    assert.ok(tinyModel && existsSync(tinyModel), "MURVIK_E2E_TINY_MODEL names the generated model");
    server = await modelServer(tinyModel);
    const user = freshUser();
    user.env.MURVIK_TEST_MODEL_BASE_URL = server.base;
    app = await launch(user);
    await onMain(app);

    await waitText(app, ".setup-status", "Model not downloaded");
    assert.equal(await textOf(app, ".status-pill .status-text"), "Model not downloaded");
    assert.equal(await textOf(app, ".content-topbar h1"), "First run setup");
    const radios = await page(app, "return [...document.querySelectorAll('.model-option input')].map((r) => [r.value, r.checked])");
    assert.deepEqual(radios, [
      ["base", true],
      ["small", false],
      ["large-v3-turbo-q5", false],
      ["large-v3-turbo", false],
    ]);
    assert.equal(await textOf(app, ".btn-primary"), "Download and start");
    assert.equal(await page(app, "return document.querySelector('.icon-btn')"), null);
    await shot(app, "setup-first-run");

    // The fill's drawn width, taken in the same task as each change of the progress box:
    // it must already be the percentage the box reads, not on its way there.
    await page(app, `
      window.__fills = [];
      new MutationObserver(() => {
        const fill = document.querySelector(".progress-fill");
        if (!fill) return;
        const bar = fill.parentElement.getBoundingClientRect().width;
        window.__fills.push([parseFloat(fill.style.width), (100 * fill.getBoundingClientRect().width) / bar]);
      }).observe(document.querySelector(".setup-card"), { subtree: true, childList: true, attributes: true, characterData: true });`);

    // The first attempt: half the body, then the connection drops.
    await click(app, ".btn-primary");
    const first = await server.request();
    await waitText(app, ".progress-text", /^\d+ \/ \d+ MB \((49|50)%\) $/, "the progress text at half");
    const fills = await page(app, "return window.__fills");
    assert.ok(fills.some(([percent]) => percent >= 49), JSON.stringify(fills));
    for (const [percent, drawn] of fills) assert.ok(Math.abs(percent - drawn) < 0.5, `fill drawn at ${drawn}% for ${percent}%`);
    const total = Math.round(server.size / 1048576);
    assert.match(await textOf(app, ".progress-text"), new RegExp(` / ${total} MB \\(`));
    assert.match(await page(app, "return document.querySelector('.progress-fill').style.width"), /^(49|50)%$/);
    assert.equal(await textOf(app, ".btn-primary"), "Downloading...");
    assert.equal(await page(app, "return document.querySelector('.btn-primary').disabled"), true);
    await shot(app, "setup-downloading");
    first.cut();

    const failed = await waitText(app, ".setup-status", /^Download failed: /);
    assert.match(failed, /^Download failed: Download stream error: /);
    assert.equal(await textOf(app, ".btn-primary"), "Retry download");
    assert.equal(await page(app, "return document.querySelector('.progress-bar-container')"), null);
    assert.equal(await page(app, "return document.querySelector('.status-pill').classList.contains('error')"), true);
    const models = path.join(user.dirs.data, "Murvik", "models");
    assert.equal(existsSync(path.join(models, "ggml-base.bin")), false);
    await shot(app, "setup-download-failed");

    // A long status in a narrow window: the heading stays whole, the pill cuts its text
    // with an ellipsis inside the top bar and shows the whole text on hover.
    // The main window is the mapped one of ours that is as wide as the page.
    const width = await page(app, "return outerWidth");
    const ours = app.xWindows("Murvik", { visible: true });
    const main = ours.find((id) =>
      spawnSync("xdotool", ["getwindowgeometry", "--shell", id], { env: user.env, encoding: "utf8" }).stdout.includes(`WIDTH=${width}\n`));
    assert.ok(main, `no mapped window of ours ${width} wide among ${JSON.stringify(ours)}`);
    const resized = spawnSync("xdotool", ["windowsize", main, "860", "680"], { env: user.env, encoding: "utf8" });
    assert.equal(resized.status, 0, resized.stderr);
    await app.waitFor(async () => (await page(app, "return innerWidth")) === 860, "the narrower window");
    const bar = await page(app, `
      const rect = (s) => document.querySelector(s).getBoundingClientRect();
      const h1 = document.querySelector(".content-topbar h1");
      const text = document.querySelector(".status-pill .status-text");
      return { heading: h1.textContent, headingCut: h1.scrollWidth > h1.clientWidth, textCut: text.scrollWidth > text.clientWidth,
        overflow: getComputedStyle(text).textOverflow, title: text.title, full: text.textContent,
        pillRight: rect(".status-pill").right, headingRight: rect(".content-topbar h1").right, pillLeft: rect(".status-pill").left,
        barRight: rect(".content-topbar").right, back: rect(".topbar-actions").right };`);
    assert.equal(bar.heading, "First run setup");
    assert.equal(bar.headingCut, false, "the heading is whole");
    assert.equal(bar.textCut, true, "the status is cut");
    assert.equal(bar.overflow, "ellipsis");
    assert.equal(bar.title, bar.full);
    assert.match(bar.title, /^Download failed: Download stream error: /);
    assert.ok(bar.pillRight <= bar.barRight - 20 && bar.pillLeft > bar.headingRight, JSON.stringify(bar));
    await shot(app, "setup-download-failed-narrow");

    // The retry gets the whole file, loads it and opens the home view.
    await click(app, ".btn-primary");
    (await server.request()).finish();
    // The whole file is checked and loaded first: on a loaded machine that takes a while.
    await waitText(app, ".content-topbar h1", "Home", undefined, 180000);
    await waitText(app, ".status-pill .status-text", "Ready");
    assert.equal(await page(app, "return document.querySelector('.status-pill').className"), "status-pill ready");
    assert.equal(statSync(path.join(models, "ggml-base.bin")).size, server.size);
    assert.equal(await app.value("main", "is_transcription_ready"), true);
    const stored = JSON.parse(readFileSync(path.join(user.dirs.data, "Murvik", "settings.json"), "utf8"));
    assert.equal(stored.model, "base");
  });
});

describe("a start-up that fails", () => {
  let app;
  after(async () => {
    await app?.stop();
  });

  test("an unreadable history: the set-up view with Error:, and the console line on standard error", async () => {
    const user = freshUser();
    // A folder where the database file belongs: every store call fails.
    mkdirSync(path.join(user.dirs.data, "Murvik", "murvik.db"), { recursive: true });
    app = await launch(user);
    await onMain(app);
    const status = await waitText(app, ".setup-status", /^Error: /);
    assert.equal(await textOf(app, ".status-pill .status-text"), status);
    assert.equal(await page(app, "return document.querySelector('.status-pill').classList.contains('error')"), true);
    // Settings, modes and the catalogue were read before the failure.
    assert.equal(await page(app, "return document.querySelectorAll('.model-option').length"), 4);
    const line = `[murvik] console: main error: Init error: ${status.slice("Error: ".length)}`;
    await app.waitFor(() => app.log.join("").split("\n").includes(line), `the line ${line}`);
  });
});

describe("interface language", () => {
  let app;
  after(async () => {
    await app?.stop();
  });

  test("ui_language tr shows the Turkish sidebar and set-up view", async () => {
    const user = freshUser();
    writeSettings(user, { ui_language: "tr", theme: "light" });
    app = await launch(user);
    await onMain(app);
    await waitText(app, ".setup-status", "Model indirilmedi");
    const labels = await page(app, "return [...document.querySelectorAll('.sidebar-nav > *')].map((e) => e.textContent)");
    assert.deepEqual(labels, ["Ana sayfa", "Günlük", "Sözlük", "Intelligence", "Insights", "Snippets", "Style", "Calendar", "Ayarlar"]);
    assert.equal(await textOf(app, ".btn-primary"), "İndir ve başla");
    assert.equal(await page(app, "return document.documentElement.getAttribute('data-theme')"), "light");
    await shot(app, "setup-tr-light");
    await click(app, ".sidebar-nav button:nth-of-type(4)");
    await waitText(app, ".content-topbar h1", "Insights");
    assert.equal(await page(app, "return document.querySelector('.coming-soon-icon').naturalWidth > 0"), true);
    await shot(app, "module-tr-light");
  });
});

describe("theme and the desktop's colour scheme", () => {
  let app;
  let desktop;
  after(async () => {
    await app?.stop();
    desktop?.stop();
  });

  const dataTheme = () => page(app, "return document.documentElement.getAttribute('data-theme')");
  const desktopDark = () => page(app, "return matchMedia('(prefers-color-scheme: dark)').matches");

  async function desktopTo(dark) {
    await desktop.setDark(dark);
    await app.waitFor(async () => (await desktopDark()) === dark, `the page to see the desktop ${dark ? "dark" : "light"}`, 20000);
  }

  test("system follows the desktop while it is chosen; light and dark stay put", async () => {
    desktop = await startThemedDisplay();
    const user = freshUser();
    user.env.DISPLAY = desktop.display;
    app = await launch(user);
    await onMain(app);
    await waitText(app, ".setup-status", "Model not downloaded");
    assert.equal(await dataTheme(), "light");
    await painted(app);

    await desktop.setDark(true);
    await app.waitFor(async () => (await dataTheme()) === "dark", "data-theme to follow the desktop to dark", 20000);
    await shot(app, "setup-en-dark");
    await click(app, ".sidebar-nav button:nth-of-type(5)");
    await waitText(app, ".content-topbar h1", "Snippets");
    await shot(app, "module-en-dark");
    await desktop.setDark(false);
    await app.waitFor(async () => (await dataTheme()) === "light", "data-theme to follow the desktop to light", 20000);
    await shot(app, "module-en-light");

    for (const theme of ["dark", "light"]) {
      await restartWith(app, { theme });
      await app.waitFor(async () => (await dataTheme()) === theme, `data-theme ${theme}`);
      for (const dark of [true, false]) {
        await desktopTo(dark);
        assert.equal(await dataTheme(), theme, `${theme} with the desktop ${dark ? "dark" : "light"}`);
      }
    }

    // Back to system: followed again, from the next start on.
    await restartWith(app, { theme: "system", ui_language: "tr" });
    await app.waitFor(async () => (await dataTheme()) === "light", "system after the restart");
    await waitText(app, ".setup-status", "Model indirilmedi");
    await desktop.setDark(true);
    await app.waitFor(async () => (await dataTheme()) === "dark", "data-theme to follow the desktop again", 20000);
    await shot(app, "setup-tr-dark");
    await click(app, ".sidebar-nav button:nth-of-type(7)");
    await waitText(app, ".content-topbar h1", "Calendar");
    await shot(app, "module-tr-dark");
  });
});

describe("the theme of a window that draws no frame", () => {
  let app;
  let desktop;
  after(async () => {
    await app?.stop();
    desktop?.stop();
  });

  // A hidden window draws no frame at all: WebKit's media-query change event, which waits
  // for the page's next rendering update, never comes. The switch must come all the same,
  // and before any frame: an animation-frame callback asked for before it has not run.
  test("with system, a hidden main window follows the desktop without waiting for a frame", async () => {
    desktop = await startThemedDisplay();
    const user = freshUser();
    user.env.DISPLAY = desktop.display;
    writeSettings(user, { theme: "system" });
    app = await launch(user);
    await onMain(app);
    await waitText(app, ".setup-status", "Model not downloaded");
    await painted(app);
    const mapped = app.xWindows("Murvik", { visible: true });
    assert.equal(mapped.length, 1);
    assert.equal(spawnSync("python3", [path.join(path.dirname(fileURLToPath(import.meta.url)), "close_window.py"), mapped[0]], { env: user.env }).status, 0);
    await app.waitFor(async () => !(await app.visible("main")), "the main window to be hidden");
    await onMain(app);
    for (const dark of [true, false]) {
      await page(app, "window.__frames = 0; requestAnimationFrame(() => window.__frames++);");
      await desktop.setDark(dark);
      const want = dark ? "dark" : "light";
      await app.waitFor(
        async () => (await page(app, "return document.documentElement.getAttribute('data-theme')")) === want,
        `data-theme ${want} in the hidden window`,
        20000,
      );
      assert.equal(await page(app, "return window.__frames"), 0, "no frame was drawn before the switch");
      assert.equal(await page(app, "return matchMedia('(prefers-color-scheme: dark)').matches"), dark);
    }
  });
});

// The style sheet as the real window's WebKit draws it: palette layers per theme, the
// status pill's state order, cut-off long texts, the overlay's transparent page and
// reduced motion from the desktop's animation setting.
import assert from "node:assert/strict";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { By } from "selenium-webdriver";

import { freshUser, launch, writeSettings } from "./harness.mjs";

// In-page helpers: a colour resolved to 8-bit sRGB through a canvas, and a token's colour
// as seen inside the shell or on the page outside it.
const HELPERS = `
window.__style = {
  rgb(color) {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const g = canvas.getContext("2d", { willReadFrequently: true });
    g.clearRect(0, 0, 1, 1);
    g.fillStyle = color;
    g.fillRect(0, 0, 1, 1);
    const d = g.getImageData(0, 0, 1, 1).data;
    return "#" + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, "0")).join("");
  },
  token(name, where) {
    const host = where === "shell" ? document.querySelector(".app-shell") : document.body;
    const probe = document.createElement("i");
    probe.style.color = "var(" + name + ")";
    host.appendChild(probe);
    const color = getComputedStyle(probe).color;
    probe.remove();
    return this.rgb(color);
  },
};`;

async function mainWindow(user) {
  const app = await launch(user);
  await app.use("main");
  await app.waitFor(
    () => app.driver.executeScript("return !!document.querySelector('.app-shell .sidebar')"),
    "the main window's frame",
  );
  await app.driver.executeScript(HELPERS);
  return app;
}

// Opaque tokens with the sRGB values they must come out as; page dark, page light,
// shell light, shell dark.
const palette = [
  ["--bg", "#040508", "#f4f5f9", "#fdfcf9", "#191714"],
  ["--bg-elev", "#0a0d14", "#ffffff", "#ffffff", "#23201e"],
  ["--surface-elev", null, null, "#ffffff", "#23201e"],
  ["--ink", "#f4f6fb", "#0c1019", "#23232a", "#ecebe8"],
  ["--ink-muted", "#a4adc4", "#4f5670", "#60636c", "#aeaaa5"],
  ["--ink-subtle", "#6f7891", "#7c8497", "#83868e", "#837f7b"],
  ["--brand", "#8ba4ff", "#5b6ad9", "#3f60a7", "#7f9edd"],
  ["--brand-bright", "#c7d2ff", "#6478ff", "#476dc3", "#94b7fe"],
  ["--brand-dim", "#5b6ad9", "#3a48a8", "#304b83", "#657fb6"],
  ["--mint", "#63f7bd", "#2fa97b", "#089868", "#47be8b"],
  ["--recording", "#ef4444", "#d73b3b", "#d73337", "#f75d59"],
  ["--cyan", "#78f2ff", "#78f2ff", "#78f2ff", "#78f2ff"],
];

// Channels within one step of 8-bit rounding.
function close(a, b) {
  const channels = (hex) => [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
  return channels(a).every((v, i) => Math.abs(v - channels(b)[i]) <= 1);
}

test("each theme: the page layer behind the shell, the shell layer inside it", async () => {
  const user = freshUser();
  writeSettings(user, { theme: "light" });
  const app = await mainWindow(user);
  try {
    // No attribute stands for the moment before the shell has set one.
    for (const theme of [null, "light", "dark"]) {
      await app.driver.executeScript(
        "const t = arguments[0]; if (t) document.documentElement.setAttribute('data-theme', t); else document.documentElement.removeAttribute('data-theme');",
        theme,
      );
      const seen = await app.driver.executeScript(
        `const names = arguments[0];
         const s = window.__style;
         return {
           page: names.map((n) => s.token(n, "page")),
           shell: names.map((n) => s.token(n, "shell")),
           body: s.rgb(getComputedStyle(document.body).backgroundColor),
           shellInk: s.rgb(getComputedStyle(document.querySelector(".app-shell")).color),
           heading: s.rgb(getComputedStyle(document.querySelector(".content-topbar h1")).color),
         };`,
        palette.map(([name]) => name),
      );
      const pageColumn = theme === "light" ? 2 : 1;
      const shellColumn = theme === "dark" ? 4 : 3;
      palette.forEach((row, i) => {
        const [name] = row;
        if (row[pageColumn]) assert.ok(close(seen.page[i], row[pageColumn]), `${theme} page ${name}: ${seen.page[i]} vs ${row[pageColumn]}`);
        assert.ok(close(seen.shell[i], row[shellColumn]), `${theme} shell ${name}: ${seen.shell[i]} vs ${row[shellColumn]}`);
      });
      assert.equal(seen.body, palette[0][pageColumn], `${theme}: page background`);
      assert.ok(close(seen.shellInk, palette[3][shellColumn]), `${theme}: shell text ${seen.shellInk}`);
      assert.ok(close(seen.heading, palette[3][shellColumn]), `${theme}: heading ${seen.heading}`);
    }
  } finally {
    await app.stop();
  }
});

test("status pill: recording and processing outrank error, ready outranks all; long texts are cut", async () => {
  const app = await mainWindow(freshUser());
  try {
    const pills = await app.driver.executeScript(`
      const shell = document.querySelector(".content-topbar");
      const look = (classes) => {
        const pill = document.createElement("div");
        pill.className = "status-pill " + classes;
        pill.innerHTML = '<span class="status-dot"></span><span class="status-text">x</span>';
        shell.appendChild(pill);
        const cs = getComputedStyle(pill);
        const out = {
          color: window.__style.rgb(cs.color),
          background: cs.backgroundColor,
          border: cs.borderTopColor,
          font: cs.fontFamily,
        };
        pill.remove();
        return out;
      };
      const sets = ["", "error", "recording", "processing", "ready", "recording error",
        "processing error", "error ready"];
      return Object.fromEntries(sets.map((s) => [s, look(s)]));`);
    assert.deepEqual(pills["recording error"], pills.recording);
    assert.deepEqual(pills["processing error"], pills.processing);
    assert.deepEqual(pills["error ready"], pills.ready);
    const recording = await app.driver.executeScript("return window.__style.token('--recording', 'shell')");
    assert.equal(pills.error.color, recording);
    assert.equal(pills.recording.color, recording);
    assert.match(pills.recording.font, /JetBrains Mono/);
    assert.doesNotMatch(pills.ready.font, /JetBrains Mono/);
    // Each state looks different from the plain pill and from the others.
    const looks = ["", "error", "recording", "processing", "ready"].map((s) => JSON.stringify(pills[s]));
    assert.equal(new Set(looks).size, looks.length);

    const cut = await app.driver.executeScript(`
      const long = "a very long text that cannot possibly fit into the sidebar of this window";
      const parts = [".brand-tagline", ".sidebar-footer-mode", ".sidebar-nav button span:not(.nav-icon)"];
      const report = {};
      for (const selector of parts) {
        const el = document.querySelector(selector);
        el.textContent = long;
        report[selector] = { clipped: el.scrollWidth > el.clientWidth, overflow: getComputedStyle(el).textOverflow };
      }
      report.sidebar = document.querySelector(".sidebar").getBoundingClientRect().width;
      report.shellMin = getComputedStyle(document.querySelector(".app-shell")).minWidth;
      return report;`);
    assert.equal(cut.sidebar, 200);
    assert.equal(cut.shellMin, "820px");
    for (const selector of [".brand-tagline", ".sidebar-footer-mode", ".sidebar-nav button span:not(.nav-icon)"]) {
      assert.deepEqual(cut[selector], { clipped: true, overflow: "ellipsis" }, selector);
    }
  } finally {
    await app.stop();
  }
});

test("the overlay page has no background anywhere but its pill", async () => {
  const app = await launch(freshUser());
  try {
    await app.use("overlay");
    const seen = await app.driver.executeScript(`
      const bg = (el) => getComputedStyle(el).backgroundColor;
      const root = document.querySelector(".overlay-root");
      const pill = document.querySelector(".overlay-pill");
      return {
        mode: document.documentElement.classList.contains("overlay-mode"),
        html: bg(document.documentElement), body: bg(document.body),
        app: bg(document.getElementById("app")), root: root && bg(root),
        pill: pill && bg(pill),
        size: root && [root.getBoundingClientRect().width, root.getBoundingClientRect().height],
        viewport: [innerWidth, innerHeight],
      };`);
    assert.equal(seen.mode, true);
    for (const part of ["html", "body", "app", "root"]) assert.equal(seen[part], "rgba(0, 0, 0, 0)", part);
    assert.deepEqual(seen.size, seen.viewport);
    assert.equal(seen.pill, "rgba(10, 13, 20, 0.92)");
  } finally {
    await app.stop();
  }
});

test("reduced motion from the desktop setting: the page is told, and transitions end at once", async () => {
  const look = `
    const shell = document.querySelector(".app-shell");
    const box = document.createElement("div");
    box.innerHTML = '<button class="record-btn active"><span class="record-icon"></span></button>' +
      '<div class="status-pill recording"><span class="status-dot"></span></div>';
    shell.appendChild(box);
    const out = {
      reduced: matchMedia("(prefers-reduced-motion: reduce)").matches,
      icon: getComputedStyle(box.querySelector(".record-icon")).transitionDuration,
      button: getComputedStyle(box.querySelector(".record-btn")).transitionDuration,
    };
    box.remove();
    return out;`;
  const plain = await mainWindow(freshUser());
  let normal;
  try {
    normal = await plain.driver.executeScript(look);
  } finally {
    await plain.stop();
  }
  assert.deepEqual(normal, {
    reduced: false,
    icon: "0.26s, 0.26s, 0.26s, 0.26s",
    button: "0.16s, 0.26s, 0.26s",
  });

  const user = freshUser();
  mkdirSync(path.join(user.dirs.config, "gtk-3.0"), { recursive: true });
  writeFileSync(path.join(user.dirs.config, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
  const still = await mainWindow(user);
  try {
    const reduced = await still.driver.executeScript(look);
    assert.equal(reduced.reduced, true);
    assert.match(reduced.icon, /^0\.000001s(, 0\.000001s)*$/);
    assert.match(reduced.button, /^0\.000001s(, 0\.000001s)*$/);
  } finally {
    await still.stop();
  }
});

test("text in capitals follows the interface language's rules, and a saved change of language", { skip: !process.env.MURVIK_E2E_TINY_MODEL && "no generated model" }, async () => {
  const user = freshUser();
  // A shortcut of its own: tests beside it on the same display hold the default one.
  writeSettings(user, { model: "base", ui_language: "en", hotkey: "Ctrl+Alt+Shift+F7" });
  const models = path.join(user.dirs.data, "Murvik", "models");
  mkdirSync(models, { recursive: true });
  symlinkSync(process.env.MURVIK_E2E_TINY_MODEL, path.join(models, "ggml-base.bin"));
  const app = await mainWindow(user);
  // innerText is the text as drawn, after text-transform.
  const shown = () =>
    app.driver.executeScript(`
      const title = document.querySelector(".history-header > span");
      return { title: title?.innerText ?? null, transform: title ? getComputedStyle(title.parentElement).textTransform : null,
               root: document.documentElement.lang, mount: document.getElementById("app").lang };`);
  try {
    await app.waitFor(async () => (await shown()).title !== null, "the home view", 60000);
    assert.deepEqual(await shown(), { title: "RECENT LOCAL TRANSCRIPTS", transform: "uppercase", root: "en", mount: "en" });

    await app.driver.findElement(By.css(".sidebar-footer-link")).click();
    await app.driver.findElement(By.css('#setting-ui-language option[value="tr"]')).click();
    await app.driver.findElement(By.css(".save-close")).click();
    await app.waitFor(async () => (await shown()).mount === "tr" && (await shown()).title !== null, "the home view in Turkish", 20000);
    // Turkish capitals: i gives İ (English rules give I).
    assert.deepEqual(await shown(), { title: "SON LOKAL TRANSKRİPTLER", transform: "uppercase", root: "en", mount: "tr" });
  } finally {
    await app.stop();
  }
});

// The settings view in the real window: every setting changed through the view and saved
// lands in settings.json, the AI key in the Secret Service only, autostart writes and
// removes its entry, the theme and the interface language apply, the GPU list and the AI
// test talk to the real back end (the AI providers answered by a server on 127.0.0.1).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { test } from "node:test";

import { By, Key } from "selenium-webdriver";

import { freshUser, installMailHandler, launch, restartKeyring, writeSettings } from "./harness.mjs";

const lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
const shotsDir = process.env.MURVIK_SHOTS_DIR;

function settingsFile(user) {
  return path.join(user.dirs.data, "Murvik", "settings.json");
}

function autostartEntry(user) {
  return path.join(user.dirs.config, "autostart", "com.murvik.murvik.desktop");
}

// Only the software Vulkan device, which ggml lists when asked for it.
function withLavapipe(user) {
  Object.assign(user.env, {
    VK_ICD_FILENAMES: lavapipe,
    VK_DRIVER_FILES: lavapipe,
    GGML_VK_VISIBLE_DEVICES: "0",
  });
  return user;
}

class SettingsWindow {
  constructor(app) {
    this.app = app;
    this.driver = app.driver;
  }

  $(css) {
    return this.driver.findElement(By.css(css));
  }

  async count(css) {
    return (await this.driver.findElements(By.css(css))).length;
  }

  // The element's whole text, laid out or not (WebDriver's getText leaves some out).
  async text(css) {
    const text = await this.driver.executeScript(
      "return document.querySelector(arguments[0])?.textContent ?? null",
      css,
    );
    return text === null ? null : text.replace(/\s+/g, " ").trim();
  }

  // Past the start-up, then into the settings view through the sidebar footer's link.
  async open() {
    await this.app.use("main");
    await this.app.waitFor(async () => (await this.count(".sidebar-footer-link")) === 1, "the window's frame");
    // Start-up ends by setting a status other than its first one and choosing a view.
    await this.app.waitFor(
      async () =>
        (await this.driver.executeScript("return document.querySelector('.status-text')?.textContent ?? 'Loading...'")) !==
        "Loading...",
      "the end of the start-up",
    );
    await this.$(".sidebar-footer-link").click();
    await this.app.waitFor(async () => (await this.count("main.settings-view")) === 1, "the settings view");
  }

  async pick(id, value) {
    await this.$(`#${id} option[value="${value}"]`).click();
    await this.app.waitFor(
      async () => (await this.$(`#${id}`).getAttribute("value")) === String(value),
      `${id} to read ${value}`,
    );
  }

  async check(id, on) {
    const box = this.$(`#${id}`);
    if ((await box.isSelected()) !== on) await box.click();
    await this.app.waitFor(async () => (await this.$(`#${id}`).isSelected()) === on, `${id} ${on ? "on" : "off"}`);
  }

  async type(id, text) {
    const field = this.$(`#${id}`);
    await field.click();
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    if (text) await field.sendKeys(text);
    await this.app.waitFor(async () => (await this.$(`#${id}`).getAttribute("value")) === text, `${id} to read ${text}`);
  }

  async saveAndClose() {
    await this.$(".save-close").click();
    await this.app.waitFor(async () => (await this.count("main.settings-view")) === 0, "the settings view to close");
  }

  theme() {
    return this.driver.executeScript("return document.documentElement.getAttribute('data-theme')");
  }

  async shot(name) {
    if (!shotsDir) return;
    mkdirSync(shotsDir, { recursive: true });
    // The snapshot is the last painted frame: let the page paint what it now shows.
    await this.driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    writeFileSync(path.join(shotsDir, `${name}.png`), await this.app.screenshot(), "base64");
  }
}

function secretToolLookup(user) {
  return spawnSync("secret-tool", ["lookup", "account", "ai_api_key"], { env: user.env, encoding: "utf8" });
}

test("every setting changed in the view and saved lands in settings.json; the AI key only in the Secret Service", async () => {
  const user = withLavapipe(freshUser());
  writeSettings(user);
  const app = await launch(user);
  const view = new SettingsWindow(app);
  const secret = `sk-e2e-${process.pid}-secret`;
  try {
    await view.open();
    const themeBefore = await view.theme();

    // The capture field: a chord becomes its shortcut text; Escape and a lone modifier change nothing.
    const hotkey = view.$("#setting-hotkey");
    await hotkey.click();
    await hotkey.sendKeys(Key.chord(Key.CONTROL, Key.ALT, "k"));
    await app.waitFor(async () => (await view.$("#setting-hotkey").getAttribute("value")) === "Ctrl+Alt+K", "Ctrl+Alt+K");
    await hotkey.sendKeys(Key.ESCAPE);
    await hotkey.sendKeys(Key.SHIFT);
    assert.equal(await hotkey.getAttribute("value"), "Ctrl+Alt+K");
    assert.equal(await hotkey.getAttribute("spellcheck"), "false");
    // Space alone is refused: the error line and a disabled save, until a valid chord.
    await hotkey.sendKeys(Key.SPACE);
    await app.waitFor(async () => (await view.count(".settings-error")) === 1, "the validation line");
    assert.equal(await view.$(".save-close").isEnabled(), false);
    await hotkey.sendKeys(Key.chord(Key.CONTROL, Key.ALT, "k"));
    await app.waitFor(async () => (await view.count(".settings-error")) === 0, "the validation line to go");
    assert.equal(await view.$(".save-close").isEnabled(), true);

    await view.pick("setting-recording-mode", "hold");
    await view.check("setting-auto-paste", false);
    await view.pick("setting-language", "de");
    const modes = await app.driver.findElements(By.css("#setting-mode option"));
    assert.ok(modes.length > 1, "get_modes answered the modes");
    const mode = await modes[modes.length - 1].getAttribute("value");
    await view.pick("setting-mode", mode);
    await view.pick("setting-theme", "dark");
    // The theme waits for the save.
    assert.equal(await view.theme(), themeBefore);
    await view.check("setting-gpu-enabled", false);
    assert.equal(await view.count("#setting-gpu-device"), 0);
    await view.check("setting-ai-enabled", true);
    await view.pick("setting-ai-provider", "anthropic");
    await view.type("setting-ai-model", "claude-e2e");
    await view.type("setting-ai-api-key", secret);
    assert.equal(await view.$("#setting-ai-api-key").getAttribute("type"), "password");
    await view.check("setting-start-minimized", true);
    await view.check("setting-autostart", true);
    // The interface language shows in this view at once, and nowhere else before saving.
    const homeEntry = await view.text(".sidebar-nav");
    assert.match(homeEntry, /Home/);
    await view.pick("setting-ui-language", "tr");
    await app.waitFor(async () => (await view.text(".save-close")) === "Kaydet ve kapat", "the Turkish texts");
    assert.equal(await view.text(".sidebar-nav"), homeEntry);
    assert.equal(existsSync(autostartEntry(user)), false);

    await view.saveAndClose();
    const saved = JSON.parse(readFileSync(settingsFile(user), "utf8"));
    assert.deepEqual(
      {
        hotkey: saved.hotkey,
        recording_mode: saved.recording_mode,
        auto_paste: saved.auto_paste,
        language: saved.language,
        mode: saved.mode,
        ui_language: saved.ui_language,
        theme: saved.theme,
        gpu_enabled: saved.gpu_enabled,
        ai_polish_enabled: saved.ai_polish_enabled,
        ai_provider: saved.ai_provider,
        ai_model: saved.ai_model,
        ai_api_key: saved.ai_api_key,
        start_minimized: saved.start_minimized,
        autostart: saved.autostart,
      },
      {
        hotkey: "Ctrl+Alt+K",
        recording_mode: "hold",
        auto_paste: false,
        language: "de",
        mode,
        ui_language: "tr",
        theme: "dark",
        gpu_enabled: false,
        ai_polish_enabled: true,
        ai_provider: "anthropic",
        ai_model: "claude-e2e",
        ai_api_key: "",
        start_minimized: true,
        autostart: true,
      },
    );
    assert.equal(readFileSync(settingsFile(user), "utf8").includes(secret), false);
    const lookup = secretToolLookup(user);
    assert.equal(lookup.status, 0, lookup.stderr);
    assert.equal(lookup.stdout.trim(), secret);
    assert.equal(await view.theme(), "dark");
    assert.ok(existsSync(autostartEntry(user)), "the autostart entry");
    assert.match(readFileSync(autostartEntry(user), "utf8"), /^Exec=/m);
    // The whole window is Turkish now, and the status says so in Turkish.
    assert.match(await view.text(".sidebar-nav"), /Ana sayfa/);
    await app.waitFor(async () => (await view.text(".status-text")) === "Hazır", "the status Hazır");

    // Again: autostart off removes the entry; an untouched key stays in the keyring.
    await view.open();
    assert.equal(await view.$("#setting-ai-api-key").getAttribute("value"), secret);
    await view.check("setting-autostart", false);
    await view.pick("setting-theme", "light");
    await view.saveAndClose();
    assert.equal(existsSync(autostartEntry(user)), false);
    assert.equal(JSON.parse(readFileSync(settingsFile(user), "utf8")).autostart, false);
    assert.equal(await view.theme(), "light");
    assert.equal(secretToolLookup(user).stdout.trim(), secret);
  } finally {
    await app.stop();
  }
});

// The keyring restarts while the program runs (a crash, a new log-in to it): the program's
// connection and session belong to the old daemon, and saves must reach the new one.
test("after the keyring restarts, saves carry the key to the new keyring, and clearing it removes it", async () => {
  const user = freshUser();
  writeSettings(user, { ai_polish_enabled: true });
  const app = await launch(user);
  const view = new SettingsWindow(app);
  const secret = `sk-restart-${process.pid}`;
  try {
    await view.open();
    await view.type("setting-ai-api-key", secret);
    await view.saveAndClose();
    assert.equal(secretToolLookup(user).stdout, secret);

    await restartKeyring();
    await view.open();
    await view.pick("setting-theme", "dark");
    await view.saveAndClose();
    assert.equal(await view.theme(), "dark");
    assert.equal(secretToolLookup(user).stdout, secret, "the key in the new keyring");

    await restartKeyring();
    await view.open();
    await view.type("setting-ai-api-key", "");
    await view.saveAndClose();
    assert.equal(secretToolLookup(user).stdout, "", "the key is still in the keyring");
    await restartKeyring();
    assert.equal(secretToolLookup(user).stdout, "", "the key came back with the keyring");
  } finally {
    await app.stop();
  }
});

test("the GPU list shows the software Vulkan device as name (MB)", { skip: !existsSync(lavapipe) && "no lavapipe" }, async () => {
  const user = withLavapipe(freshUser());
  writeSettings(user, { gpu_enabled: true });
  const app = await launch(user);
  const view = new SettingsWindow(app);
  try {
    await view.open();
    await app.waitFor(async () => (await view.count("#setting-gpu-device option")) > 0, "the device list");
    const options = await app.driver.findElements(By.css("#setting-gpu-device option"));
    assert.equal(options.length, 1);
    assert.match(await app.driver.executeScript("return arguments[0].textContent", options[0]), /^llvmpipe.* \(\d+ MB\)$/);
    assert.equal(await options[0].getAttribute("value"), "0");
    await view.check("setting-gpu-enabled", false);
    assert.equal(await view.count("#setting-gpu-device"), 0);
  } finally {
    await app.stop();
  }
});

// Answers for the three providers on 127.0.0.1; a request can be held until released.
function fakeProviders() {
  const seen = [];
  let hold = null;
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", async () => {
      seen.push({ path: req.url, headers: req.headers, body: JSON.parse(body) });
      if (hold) await hold.promise;
      const key = req.headers.authorization ?? req.headers["x-api-key"];
      res.setHeader("Content-Type", "application/json");
      if (key !== "Bearer good-key" && key !== "good-key") {
        res.statusCode = 401;
        res.end(JSON.stringify({ error: { message: "Invalid API Key", code: "invalid_api_key" } }));
      } else if (req.url === "/v1/messages") {
        res.end(JSON.stringify({ content: [{ type: "text", text: "OK" }] }));
      } else {
        res.end(JSON.stringify({ choices: [{ message: { content: `OK ${"x".repeat(60)}` } }] }));
      }
    });
  });
  return {
    seen,
    holdNext() {
      let release;
      hold = { promise: new Promise((r) => (release = r)) };
      return () => {
        hold = null;
        release();
      };
    },
    listen: () => new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port))),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

test("the AI test reaches the provider with the pending values: 'OK · ' and 40 characters, or the provider's error; Back drops the edits", async () => {
  const providers = fakeProviders();
  const port = await providers.listen();
  const user = freshUser();
  user.env.MURVIK_TEST_AI_BASE_URL = `http://127.0.0.1:${port}`;
  user.env.no_proxy = user.env.NO_PROXY = "127.0.0.1,localhost";
  writeSettings(user);
  const app = await launch(user);
  const view = new SettingsWindow(app);
  try {
    await view.open();
    await view.check("setting-ai-enabled", true);
    assert.equal(await view.count(".ai-test-status"), 0);
    await view.pick("setting-ai-provider", "openai");
    await view.type("setting-ai-model", "gpt-e2e");
    await view.type("setting-ai-api-key", "good-key");

    const release = providers.holdNext();
    await view.$(".ai-test").click();
    await app.waitFor(async () => (await view.count(".ai-test-status")) === 1, "the test line");
    assert.equal(await view.text(".ai-test-status"), "...");
    release();
    await app.waitFor(async () => (await view.text(".ai-test-status")) !== "...", "the answer");
    assert.equal(await view.text(".ai-test-status"), `OK · OK ${"x".repeat(37)}`);
    const [first] = providers.seen;
    assert.equal(first.path, "/v1/chat/completions");
    assert.equal(first.headers.authorization, "Bearer good-key");
    assert.equal(first.body.model, "gpt-e2e");
    assert.deepEqual(first.body.messages, [
      { content: "You are a connectivity test. Reply with exactly: OK", role: "system" },
      { content: "ping", role: "user" },
    ]);

    await view.pick("setting-ai-provider", "anthropic");
    // The line stays until the next test.
    assert.equal(await view.text(".ai-test-status"), `OK · OK ${"x".repeat(37)}`);
    await view.$(".ai-test").click();
    await app.waitFor(async () => (await view.text(".ai-test-status")) === "OK · OK", "the Anthropic answer");
    assert.equal(providers.seen[1].path, "/v1/messages");

    await view.type("setting-ai-api-key", "wrong-key");
    await view.$(".ai-test").click();
    await app.waitFor(async () => /^AI provider error/.test(await view.text(".ai-test-status")), "the provider's error");
    assert.equal(
      await view.text(".ai-test-status"),
      'AI provider error (401 Unauthorized): {"error":{"code":"invalid_api_key","message":"Invalid API Key"}}',
    );
    // Back drops every edit: the next opening is English again, without the AI rows and the line.
    await view.pick("setting-ui-language", "tr");
    await app.waitFor(async () => (await view.text(".save-close")) === "Kaydet ve kapat", "the Turkish texts");
    await view.$(".icon-btn").click();
    await app.waitFor(async () => (await view.count("main.settings-view")) === 0, "Back to leave the view");
    await view.open();
    assert.equal(await view.text(".save-close"), "Save and close");
    assert.equal(await view.$("#setting-ai-enabled").isSelected(), false);
    assert.equal(await view.count(".ai-test-status"), 0);
    // Nothing of it was saved.
    assert.equal(JSON.parse(readFileSync(settingsFile(user), "utf8")).ai_polish_enabled ?? false, false);
  } finally {
    await app.stop();
    await providers.close();
  }
});

test("the Feedback link opens a new e-mail in the desktop's mail handler and the view stays", async () => {
  const user = freshUser();
  const received = installMailHandler(user);
  writeSettings(user);
  const app = await launch(user);
  const view = new SettingsWindow(app);
  try {
    await view.open();
    const link = view.$(".feedback-link");
    const address = (await view.text(".feedback-link")).replace(/^Email /, "");
    assert.match(address, /^[^@\s]+@[^@\s]+$/);
    await link.click();
    await app.waitFor(() => received().length > 0, "the mail handler to run");
    assert.equal(received(), `mailto:${address}?subject=Murvik%20feedback`);
    assert.equal(await view.count("main.settings-view"), 1);
    assert.match(await app.driver.getCurrentUrl(), /^murvik:\/\/localhost\//);
  } finally {
    await app.stop();
  }
});

// Light and dark, English and Turkish, the top of the view and its end.
test("screenshots of the settings view", { skip: !shotsDir && "MURVIK_SHOTS_DIR not set" }, async () => {
  for (const [theme, language] of [["light", "en"], ["dark", "en"], ["light", "tr"], ["dark", "tr"]]) {
    const user = withLavapipe(freshUser());
    writeSettings(user, { theme, ui_language: language, ai_polish_enabled: true, ai_api_key: "" });
    const app = await launch(user);
    const view = new SettingsWindow(app);
    try {
      await view.open();
      await app.waitFor(async () => (await view.count(".diagnostics-grid")) === 1, "the diagnostics");
      assert.equal(await view.theme(), theme);
      await view.shot(`F-settings-${theme}-${language}-top`);
      // The shortcut field while it captures: a chord, then one the validation refuses.
      const hotkey = view.$("#setting-hotkey");
      await hotkey.click();
      await hotkey.sendKeys(Key.chord(Key.META, Key.F9));
      await app.waitFor(async () => (await view.$("#setting-hotkey").getAttribute("value")) === "Command+F9", "Command+F9");
      await view.shot(`F-settings-${theme}-${language}-hotkey`);
      await hotkey.sendKeys(Key.SPACE);
      await app.waitFor(async () => (await view.count(".settings-error")) === 1, "the validation line");
      await view.shot(`F-settings-${theme}-${language}-hotkey-error`);
      for (const [part, css] of [["gpu", "#setting-gpu-enabled"], ["ai", ".ai-test"], ["end", ".save-close"]]) {
        await app.driver.executeScript(`document.querySelector(${JSON.stringify(css)}).scrollIntoView({ block: "center" })`);
        await view.shot(`F-settings-${theme}-${language}-${part}`);
      }
    } finally {
      await app.stop();
    }
  }
});

test("Save and close over a settings.json cut short keeps that file beside the new one and says so", async () => {
  const user = freshUser();
  const file = settingsFile(user);
  mkdirSync(path.dirname(file), { recursive: true });
  const cut = '{"language":"auto"';
  writeFileSync(file, cut);
  const app = await launch(user);
  const view = new SettingsWindow(app);
  try {
    await view.open();
    // A shortcut of its own: tests beside it on the same display hold the default one.
    const hotkey = view.$("#setting-hotkey");
    await hotkey.click();
    await hotkey.sendKeys(Key.chord(Key.CONTROL, Key.ALT, "j"));
    await app.waitFor(async () => (await view.$("#setting-hotkey").getAttribute("value")) === "Ctrl+Alt+J", "Ctrl+Alt+J");
    await view.saveAndClose();
    const kept = path.join(path.dirname(file), "settings.unreadable.json");
    assert.equal(readFileSync(kept, "utf8"), cut);
    assert.equal(JSON.parse(readFileSync(file, "utf8")).language, "auto");
    await app.waitFor(
      async () => (await view.text(".status-text")) === `The settings file could not be read; it was kept as ${kept}`,
      "the status naming the kept file",
    );
  } finally {
    await app.stop();
  }
});

// The main window's shell against the fake host: the frame, navigation, status pill, back
// button, theme, the delayed save of home-view picks, and what unmounting stops.
import { test, afterEach, mock } from "node:test";
import { enableTimers } from "./timers.js";
import assert from "node:assert/strict";
import { fail } from "./fake_host.js";
import {
  mountShell,
  makeHost,
  storedSettings,
  flush,
  click,
  withConsoleErrors,
  fakeColourScheme,
  dom,
} from "./shell_harness.js";
import { uiTexts } from "../texts/index.js";
import { pillClasses, backVisible, viewTitle, MODULE_IDS } from "../src/app.jsx";
import { createHotkeyRegistrar } from "../src/hotkey.js";

let shell;
afterEach(() => {
  mock.timers.reset();
  shell?.unmount();
  shell = null;
});

async function start(answers, options) {
  shell = mountShell(makeHost(answers), options);
  await flush();
  return shell;
}

const navLabels = () => shell.$$(".sidebar-nav > *").map((e) => e.textContent);

test("sidebar: brand, entries in order in both languages, footer with the saved hotkey and mode", async () => {
  const expected = {
    en: ["Home", "Journal", "Dictionary", "Intelligence", "Insights", "Snippets", "Style", "Calendar", "Settings"],
    tr: ["Ana sayfa", "Günlük", "Sözlük", "Intelligence", "Insights", "Snippets", "Style", "Calendar", uiTexts.tr.nav.settings],
  };
  for (const language of ["en", "tr"]) {
    await start({ get_settings: storedSettings({ ui_language: language }), is_transcription_ready: true });
    const t = uiTexts[language];
    assert.deepEqual(navLabels(), expected[language], language);
    assert.equal(shell.$(".sidebar-nav").getAttribute("aria-label"), "Primary");
    assert.equal(shell.text(".sidebar-section-label"), t.intelligenceLabel);
    assert.deepEqual(
      shell.$$(".sidebar-nav .nav-icon-img").map((i) => [i.getAttribute("src"), i.getAttribute("alt"), i.getAttribute("width")]),
      ["dictionary", ...MODULE_IDS].map((id) => [`/icons/icon-${id}.svg`, "", "22"]),
    );
    assert.equal(shell.text(".sidebar-brand strong"), "Murvik");
    assert.ok(shell.text(".sidebar-brand").includes(t.brandTagline));
    assert.equal(shell.$(".sidebar-brand .logo-mark svg").getAttribute("width"), "26");
    assert.equal(shell.text(".sidebar-footer-key"), "Ctrl+Alt+K");
    assert.equal(shell.text(".sidebar-footer-link"), t.sidebarHint);
    assert.ok(shell.text(".sidebar-footer").endsWith("email"), "the mode id itself");
    assert.equal(shell.text(".content-topbar .view-kicker"), "Murvik");
    assert.equal(shell.text(".content-topbar h1"), t.header.home);
    assert.equal(shell.$(".status-pill").getAttribute("aria-label"), t.header.status);
    shell.unmount();
  }
});

test("navigation: each entry opens its view, marks itself active and titles the top bar", async () => {
  await start({ is_transcription_ready: true });
  const { ctx } = shell;
  const buttons = () => shell.$$(".sidebar-nav button");
  const entries = [
    [1, "journal", "Journal"],
    [2, "vocabulary", "Custom vocabulary"],
    [3, "insights", "Insights"],
    [4, "snippets", "Snippets"],
    [5, "style", "Style"],
    [6, "calendar", "Calendar"],
    [7, "settings", "Settings"],
    [0, "main", "Home"],
  ];
  for (const [index, view, title] of entries) {
    click(buttons()[index]);
    await flush();
    assert.equal(ctx.view.value, view);
    assert.deepEqual(shell.$$(".sidebar-nav .active").map((b) => b.textContent), [buttons()[index].textContent], view);
    assert.equal(shell.text(".content-topbar h1"), title, view);
  }
  click(shell.$(".sidebar-footer-link"));
  await flush();
  assert.equal(ctx.view.value, "settings");
});

test("the mount element carries the language of the texts shown, the page's root stays en", async () => {
  await start({ get_settings: storedSettings({ ui_language: "tr" }) });
  const { ctx, root } = shell;
  dom.document.documentElement.setAttribute("lang", "en");
  assert.equal(root.getAttribute("lang"), "tr");
  for (const [language, shown] of [["en", "en"], ["tr", "tr"], ["de", "en"], [undefined, "en"]]) {
    ctx.settings.value = { ...ctx.settings.value, ui_language: language };
    await flush();
    assert.equal(root.getAttribute("lang"), shown, String(language));
  }
  assert.equal(dom.document.documentElement.getAttribute("lang"), "en");
});

test("module pages: icon, title and description of each module, titles English in Turkish", async () => {
  for (const language of ["en", "tr"]) {
    await start({ get_settings: storedSettings({ ui_language: language }), is_transcription_ready: true });
    for (const id of MODULE_IDS) {
      shell.ctx.view.value = id;
      await flush();
      const entry = uiTexts[language].comingSoon.modules[id];
      const page = shell.$(".view-panel main.main.coming-soon-view");
      assert.ok(page, id);
      const card = page.querySelector(".coming-soon-card");
      assert.deepEqual([...card.children].map((c) => c.tagName.toLowerCase()), ["img", "h2", "p"]);
      const icon = card.querySelector("img.coming-soon-icon");
      assert.deepEqual(
        ["src", "alt", "width", "height"].map((a) => icon.getAttribute(a)),
        [`/icons/icon-${id}.svg`, "", "48", "48"],
      );
      assert.equal(card.querySelector("h2").textContent, entry.title);
      assert.equal(card.querySelector("p.coming-soon-desc").textContent, entry.description);
      assert.equal(entry.title, uiTexts.en.comingSoon.modules[id].title);
      assert.equal(shell.text(".content-topbar h1"), entry.title);
    }
    assert.notEqual(uiTexts.tr.comingSoon.modules.style.description, uiTexts.en.comingSoon.modules.style.description);
    click(shell.$(".icon-btn"));
    await flush();
    assert.equal(shell.ctx.view.value, "main");
    shell.unmount();
  }
});

test("status pill classes, each decided on its own", () => {
  const cases = [
    [{ status: "Ready", modelReady: true }, "ready"],
    [{ status: "Model not downloaded", modelReady: false }, ""],
    [{ status: "Error: db locked", modelReady: true }, "error ready"],
    [{ status: "Model error: bad magic", modelReady: false }, "error"],
    [{ status: "Download failed: HTTP 404", modelReady: false }, "error"],
    [{ status: "Hotkey registration FAILED", modelReady: true }, "error ready"],
    [{ status: uiTexts.tr.status.hotkeyRegistrationFailed, modelReady: true }, "ready"],
    [{ status: "Error: x", modelReady: true, isRecording: true }, "recording error"],
    [{ status: "Transcribing locally...", modelReady: true, isProcessing: true }, "processing"],
    [{ status: "Error: x", modelReady: true, isRecording: true, isProcessing: true }, "recording processing error"],
  ];
  assert.equal(uiTexts.tr.status.hotkeyRegistrationFailed.toLowerCase().includes("failed"), false);
  for (const [state, classes] of cases) {
    const got = pillClasses({ isRecording: false, isProcessing: false, ...state });
    assert.equal(got, ["status-pill", classes].filter(Boolean).join(" "), state.status);
  }
});

test("status pill in the window: the status, or the recording time while recording", async () => {
  await start({ is_transcription_ready: true });
  const { ctx } = shell;
  assert.equal(shell.$(".status-pill").getAttribute("class"), "status-pill ready");
  assert.equal(shell.$(".status-pill").getAttribute("role"), "status");
  assert.equal(shell.text(".status-pill .status-text"), "Ready");
  assert.ok(shell.$(".status-pill .status-dot"));
  ctx.recorder.isRecording.value = true;
  await flush();
  assert.equal(shell.text(".status-text"), ctx.recorder.formattedDuration.value);
  assert.equal(shell.$(".status-pill").getAttribute("class"), "status-pill recording");
  ctx.recorder.isRecording.value = false;
  ctx.status.value = "Error: Not recording";
  await flush();
  assert.equal(shell.text(".status-text"), "Error: Not recording");
  assert.equal(shell.$(".status-pill").getAttribute("class"), "status-pill error ready");
});

test("back button: shown on the secondary views and on set-up with a model", async () => {
  for (const view of ["loading", "main", "setup", "settings", "vocabulary", "journal", ...MODULE_IDS]) {
    for (const modelReady of [false, true]) {
      const shown = !["loading", "main", "setup"].includes(view) || (view === "setup" && modelReady);
      assert.equal(backVisible(view, modelReady), shown, `${view} ${modelReady}`);
    }
  }
  await start();
  const { ctx } = shell;
  assert.equal(shell.$(".icon-btn"), null);
  ctx.modelReady.value = true;
  await flush();
  const back = shell.$(".icon-btn");
  assert.equal(back.getAttribute("title"), "Back");
  assert.equal(back.getAttribute("aria-label"), "Back");
  assert.equal(back.querySelector("svg path").getAttribute("d"), "M19 12H5M12 19l-7-7 7-7");
  assert.equal(back.querySelector("svg").getAttribute("width"), "15");
  click(back);
  await flush();
  assert.equal(ctx.view.value, "main");
  assert.equal(shell.$(".icon-btn"), null);
});

test("view titles for every view", () => {
  const t = uiTexts.tr;
  assert.deepEqual(
    ["settings", "journal", "vocabulary", "setup", "loading", "style", "main", "elsewhere"].map((v) => viewTitle(v, t)),
    [t.header.settings, t.journal.title, t.vocabulary.title, t.setup.kicker, t.setup.kicker, "Style", t.header.home, t.header.home],
  );
});

test("home-view picks: one save 250 ms after the last, carrying all of them", async () => {
  enableTimers(mock.timers, ["setTimeout"]);
  await start({ is_transcription_ready: true });
  const { ctx, host } = shell;
  ctx.pickMode("dictate");
  mock.timers.tick(200);
  ctx.pickLanguage("de");
  mock.timers.tick(249);
  await flush();
  assert.equal(host.callsTo("save_settings").length, 0);
  mock.timers.tick(1);
  await flush();
  const saves = host.callsTo("save_settings");
  assert.equal(saves.length, 1);
  assert.equal(saves[0].newSettings.mode, "dictate");
  assert.equal(saves[0].newSettings.language, "de");
  assert.equal(saves[0].newSettings.ai_api_key, "sk-stored");
  assert.equal(shell.text(".sidebar-footer-mode"), "dictate");
  mock.timers.tick(1000);
  await flush();
  assert.equal(host.callsTo("save_settings").length, 1);
});

test("picks before persistence is armed start no save", async () => {
  enableTimers(mock.timers, ["setTimeout"]);
  const host = makeHost({ is_transcription_ready: true });
  const settingsGate = host.hold("get_settings");
  const modesGate = host.hold("get_modes");
  shell = mountShell(host);
  await settingsGate.wasCalled;
  // Before the settings arrive: replaced by the loaded record.
  shell.ctx.pickMode("code");
  settingsGate.resolve(storedSettings());
  await modesGate.wasCalled;
  assert.equal(shell.ctx.settings.value.mode, "email");
  // After they arrived but before arming: kept in the window, not saved.
  shell.ctx.pickLanguage("fr");
  mock.timers.tick(1000);
  modesGate.resolve([]);
  await flush();
  assert.equal(shell.ctx.persistArmed.value, true);
  mock.timers.tick(1000);
  await flush();
  assert.equal(host.callsTo("save_settings").length, 0);
  // It goes out with the next save.
  shell.ctx.pickMode("dictate");
  mock.timers.tick(250);
  await flush();
  const saves = host.callsTo("save_settings");
  assert.equal(saves.length, 1);
  assert.equal(saves[0].newSettings.language, "fr");
  assert.equal(saves[0].newSettings.mode, "dictate");
});

test("a failed save is logged only; the window keeps the pick and its status", async () => {
  enableTimers(mock.timers, ["setTimeout"]);
  await start({ is_transcription_ready: true, save_settings: fail("disk full") });
  const { ctx } = shell;
  const errors = await withConsoleErrors(async () => {
    ctx.pickMode("dictate");
    mock.timers.tick(250);
    await flush();
  });
  assert.deepEqual(errors, [["Failed to persist settings:", "disk full"]]);
  assert.equal(ctx.status.value, "Ready");
  assert.equal(ctx.settings.value.mode, "dictate");
});

test("unmount: a pending save is dropped, events and the shortcut are let go", async () => {
  enableTimers(mock.timers, ["setTimeout"]);
  await start({ is_transcription_ready: true });
  const { ctx, host, hotkey } = shell;
  let timerCleared = 0;
  const clear = ctx.recorder.clearRecordingTimer;
  ctx.recorder.clearRecordingTimer = () => {
    timerCleared++;
    clear();
  };
  for (const event of ["download-progress", "model-loaded", "model-missing", "model-error", "history-error", "settings-file-kept"]) {
    assert.equal(host.listenerCount(event), 1, event);
  }
  ctx.pickMode("dictate");
  shell.unmount();
  shell = null;
  mock.timers.tick(1000);
  await flush();
  assert.equal(host.callsTo("save_settings").length, 0);
  for (const event of ["download-progress", "model-loaded", "model-missing", "model-error", "history-error", "settings-file-kept"]) {
    assert.equal(host.listenerCount(event), 0, event);
  }
  assert.equal(hotkey.unregistered, 1);
  assert.equal(timerCleared, 1);
});

test("a window that goes away during start-up lets go of subscriptions made after", async () => {
  const host = makeHost();
  const original = host.listen;
  let release;
  const held = new Promise((r) => (release = r));
  host.listen = async (event, handler) => {
    if (event === "model-error") await held;
    return original(event, handler);
  };
  shell = mountShell(host);
  await flush();
  shell.unmount();
  shell = null;
  release();
  await flush();
  for (const event of ["download-progress", "model-loaded", "model-missing", "model-error", "history-error", "settings-file-kept"]) {
    assert.equal(host.listenerCount(event), 0, event);
  }
});

test("theme: each saved value sets data-theme; only system follows the desktop", async () => {
  const cases = [
    ["dark", false, "dark", false],
    ["light", true, "light", false],
    ["system", true, "dark", true],
    ["system", false, "light", true],
    ["sepia", true, "dark", false],
  ];
  for (const [theme, dark, applied, follows] of cases) {
    const scheme = fakeColourScheme(dark);
    await start({ get_settings: storedSettings({ theme }), is_transcription_ready: true }, { win: scheme.win });
    assert.equal(shell.theme(), applied, theme);
    assert.equal(scheme.listeners.size, follows ? 1 : 0, theme);
    scheme.set(!dark);
    assert.equal(shell.theme(), follows ? (dark ? "light" : "dark") : applied, `${theme} after the switch`);
    shell.unmount();
    assert.equal(scheme.listeners.size, 0, `${theme} after unmount`);
  }
  // No colour-scheme facility: light, and nothing to follow.
  await start({ get_settings: storedSettings({ theme: "system" }), is_transcription_ready: true }, { win: { document: dom.document } });
  assert.equal(shell.theme(), "light");
});

test("theme follow and unfollow: at most one listener, none once a fixed theme is applied", async () => {
  const scheme = fakeColourScheme(false);
  await start({ get_settings: storedSettings({ theme: "system" }), is_transcription_ready: true }, { win: scheme.win });
  const { ctx } = shell;
  ctx.followSystemTheme("system");
  ctx.followSystemTheme("system");
  assert.equal(scheme.listeners.size, 1);
  ctx.applyTheme("dark");
  ctx.followSystemTheme("dark");
  assert.equal(scheme.listeners.size, 0);
  scheme.set(false);
  assert.equal(shell.theme(), "dark");
});

test("theme: the host's desktop-theme event switches a following window before any media-query event", async () => {
  for (const [theme, applied] of [["system", "dark"], ["light", "light"], ["dark", "dark"]]) {
    const scheme = fakeColourScheme(false);
    const host = makeHost({ get_settings: storedSettings({ theme }), is_transcription_ready: true });
    shell = mountShell(host, { win: scheme.win });
    await flush();
    scheme.setQuietly(true);
    assert.equal(shell.theme(), theme === "dark" ? "dark" : "light", `${theme} before the event`);
    host.emit("desktop-theme-changed", null);
    assert.equal(shell.theme(), applied, theme);
    // Saved as a fixed theme later: the event no longer moves it.
    shell.ctx.applyTheme("light");
    shell.ctx.followSystemTheme("light");
    scheme.setQuietly(false);
    host.emit("desktop-theme-changed", null);
    scheme.setQuietly(true);
    host.emit("desktop-theme-changed", null);
    assert.equal(shell.theme(), "light", `${theme} then light`);
    shell.unmount();
    shell = null;
    await flush();
    assert.equal(host.listenerCount("desktop-theme-changed"), 0, `${theme} after unmount`);
  }
});

test("Back from the settings view drops the edits and re-applies the saved theme", async () => {
  const scheme = fakeColourScheme(true);
  await start({ get_settings: storedSettings({ theme: "system" }), is_transcription_ready: true }, { win: scheme.win });
  const { ctx } = shell;
  click(shell.$$(".sidebar-nav button")[7]);
  await flush();
  assert.equal(ctx.view.value, "settings");
  ctx.setPendingSetting("theme", "light");
  ctx.setPendingSetting("hotkey", "F9");
  ctx.applyTheme("light");
  ctx.followSystemTheme("light");
  assert.equal(ctx.pendingSettings.value.theme, "light");
  assert.equal(ctx.settings.value.theme, "system");
  // The footer shows the saved values while the settings are edited.
  assert.equal(shell.text(".sidebar-footer-key"), "Ctrl+Alt+K");
  click(shell.$(".icon-btn"));
  await flush();
  assert.equal(ctx.view.value, "main");
  assert.equal(shell.theme(), "dark");
  assert.equal(scheme.listeners.size, 1);
  assert.deepEqual(ctx.pendingSettings.value, ctx.settings.value);
  assert.notEqual(ctx.pendingSettings.value, ctx.settings.value);
  // From elsewhere Back only goes home.
  ctx.view.value = "journal";
  ctx.setPendingSetting("hotkey", "F10");
  ctx.goBack();
  assert.equal(ctx.view.value, "main");
  assert.equal(ctx.pendingSettings.value.hotkey, "F10");
});

test("enterMain shows Ready and home before the shortcut answers; enterSetup keeps the shortcut", async () => {
  await start();
  const { ctx, hotkey } = shell;
  let answer;
  ctx.registrar.registerHotkey = () => new Promise((r) => (answer = r));
  const entering = ctx.enterMain();
  assert.equal(ctx.view.value, "main");
  assert.equal(ctx.status.value, "Ready");
  assert.equal(ctx.modelReady.value, true);
  answer(false);
  await entering;
  assert.equal(ctx.status.value, "Ready (hotkey disabled)");
  ctx.enterSetup();
  assert.equal(ctx.status.value, "Model not downloaded");
  assert.equal(ctx.view.value, "setup");
  assert.equal(ctx.modelReady.value, false);
  ctx.enterSetup("Model error: x");
  assert.equal(ctx.status.value, "Model error: x");
  assert.equal(hotkey.unregistered, 0);
});

test("the logo mark: 24 pixels by default, the given size otherwise, hidden from assistive technology", async () => {
  const { render } = await import("preact");
  const { jsx } = await import("preact/jsx-runtime");
  const { LogoMark } = await import("../views/LogoMark.jsx");
  for (const [props, size] of [[{}, "24"], [{ size: 26 }, "26"]]) {
    render(jsx(LogoMark, props), dom.mount);
    const svg = dom.mount.querySelector("svg");
    assert.equal(svg.getAttribute("width"), size);
    assert.equal(svg.getAttribute("height"), size);
    assert.equal(svg.getAttribute("viewBox"), "0 0 24 24");
    assert.equal(svg.getAttribute("aria-hidden"), "true");
    assert.equal(svg.getAttribute("focusable"), "false");
    assert.equal(svg.getAttribute("stroke"), "currentColor");
    assert.equal(svg.getAttribute("fill"), "none");
    assert.equal(svg.querySelectorAll("path").length, 3);
    render(null, dom.mount);
  }
});

test("the shortcut field holds the registered shortcut's keys while focused, in the view's whole life", async () => {
  await start({
    get_settings: storedSettings(),
    is_transcription_ready: true,
    list_gpu_devices: [],
    get_diagnostics: fail("none"),
    get_vocabulary: [],
    start_recording: null,
  });
  const { ctx, host } = shell;
  // The real registrar, on the fake host's facility.
  ctx.registrar = createHotkeyRegistrar(ctx);
  assert.equal(await ctx.registrar.registerHotkey(), true);
  const hotkey = ctx.settings.value.hotkey;
  await withConsoleErrors(async () => {
    click(shell.$(".sidebar-footer-link"));
    await flush();
    const field = () => shell.$("#setting-hotkey");
    field().dispatchEvent(new dom.window.Event("focus"));
    await flush();
    assert.deepEqual(host.registeredShortcuts(), []);
    field().dispatchEvent(new dom.window.Event("blur"));
    await flush();
    assert.deepEqual(host.registeredShortcuts(), [hotkey]);

    // Leaving the view with the field focused gives it back too.
    field().dispatchEvent(new dom.window.Event("focus"));
    await flush();
    assert.deepEqual(host.registeredShortcuts(), []);
    click(shell.$(".sidebar-nav button"));
    await flush();
    assert.equal(ctx.view.value, "main");
    assert.deepEqual(host.registeredShortcuts(), [hotkey]);
    host.press(hotkey);
    assert.deepEqual(host.callsTo("start_recording").length, 1);
  });
});

test("a shortcut that cannot be taken back after the capture says so in the status", async () => {
  await start({ get_settings: storedSettings(), is_transcription_ready: true, list_gpu_devices: [], get_diagnostics: fail("none"), get_vocabulary: [] });
  shell.hotkey.captureEnds = false;
  click(shell.$(".sidebar-footer-link"));
  await flush();
  shell.$("#setting-hotkey").dispatchEvent(new dom.window.Event("focus"));
  shell.$("#setting-hotkey").dispatchEvent(new dom.window.Event("blur"));
  await flush();
  assert.deepEqual(shell.hotkey.captures, ["begin", "end"]);
  assert.equal(shell.text(".status-text"), "Hotkey registration failed");
});

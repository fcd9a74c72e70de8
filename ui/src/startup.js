// The main window's start: model events, settings, modes, catalogue, recent history and
// the model state, then the home view or the set-up view. And the set-up view's download.
import { errorText } from "./errors.js";

// Shown while the stored settings could not be read: nothing is saved over them then,
// since a save of the window's defaults would replace them (and delete the stored AI key).
export function settingsNotLoadedText(ctx) {
  return ctx.texts.value.status.settingsNotLoaded;
}

// Shown when a save found a settings file it could not read and kept it under a new name.
function listenForKeptSettings(ctx) {
  return ctx.host.listen("settings-file-kept", ({ payload }) => {
    ctx.settingsNotice = `${ctx.texts.value.status.settingsKept} ${payload}`;
    ctx.status.value = ctx.settingsNotice;
  });
}

export async function startUp(ctx) {
  const model = ctx.modelState;
  // The view and the shortcut follow the stored settings: a model event that comes before
  // start-up has read them and decided waits until then.
  model.holdModelEvents();
  // Outside the guard: a failure here leaves the window on "loading".
  const stops = await model.registerModelEvents({
    onReady: () => ctx.enterMain(),
    onMissing: () => ctx.enterSetup(ctx.texts.value.status.modelMissing),
    onError: (payload) => ctx.enterSetup(`Model error: ${payload}`),
  });
  ctx.keepModelEventStops(stops);
  ctx.keepModelEventStops([await ctx.recorder.listenForHistoryErrors()]);
  ctx.keepModelEventStops([await listenForKeptSettings(ctx)]);

  let step = "get_settings";
  try {
    ctx.settings.value = await ctx.host.invoke("get_settings", {});
    ctx.settingsLoaded.value = true;
    ctx.applyTheme(ctx.settings.value.theme);
    ctx.followSystemTheme(ctx.settings.value.theme);
    step = "";
    ctx.modes.value = await ctx.host.invoke("get_modes", {});
    await model.loadAvailableModels();
    await ctx.recorder.loadTranscriptHistory();
    const loaded = (await ctx.host.invoke("is_transcription_ready", {})) === true;
    const downloaded = await model.isModelDownloaded(ctx.settings.value.model);
    ctx.persistArmed.value = true;
    if (loaded) {
      await ctx.enterMain();
    } else if (downloaded) {
      await model.loadModel(ctx.settings.value.model);
      await ctx.enterMain();
    } else {
      ctx.enterSetup();
    }
  } catch (error) {
    ctx.persistArmed.value = true;
    console.error("Init error:", error);
    const note = step === "get_settings" ? ` — ${settingsNotLoadedText(ctx)}` : "";
    ctx.enterSetup(`Error: ${errorText(error)}${note}`);
  } finally {
    // A held "model-loaded" says nothing new once start-up has opened the home view.
    model.releaseModelEvents((kind) => !(kind === "loaded" && ctx.view.value === "main"));
  }
}

// The set-up view's download: download and load, save the settings with the new model,
// then the home view, wherever the window is by then.
export async function startDownload(ctx) {
  try {
    await ctx.modelState.downloadSelectedModel();
    if (ctx.settingsLoaded.value) {
      await ctx.host.invoke("save_settings", { newSettings: ctx.settings.value });
    }
    await ctx.enterMain();
    if (!ctx.settingsLoaded.value) {
      ctx.status.value = `${ctx.status.value} — ${settingsNotLoadedText(ctx)}`;
    }
  } catch {
    // The download's own failure has set the status; a failed save leaves "Ready".
  }
}

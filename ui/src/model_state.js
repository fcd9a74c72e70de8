// The speech model as the main window sees it: the catalogue, the model chosen for
// download, the running download's progress, and the calls that download and load a model.
// createModelState(ctx) -> { availableModels, selectedDownloadModel, isDownloading,
//   downloadProgress, loadAvailableModels, isModelDownloaded, loadModel,
//   downloadSelectedModel, registerModelEvents, holdModelEvents, releaseModelEvents }
import { signal } from "@preact/signals";
import { errorText } from "./errors.js";

export function createModelState(ctx) {
  const availableModels = signal([]);
  const selectedDownloadModel = signal("base");
  const isDownloading = signal(false);
  const downloadProgress = signal(null);
  // Read when a text is needed, so a language saved meanwhile is used.
  const statusTexts = () => ctx.texts.value.status;

  async function loadAvailableModels() {
    availableModels.value = await ctx.host.invoke("get_available_models", {});
    selectedDownloadModel.value = ctx.settings.value.model;
  }

  async function isModelDownloaded(name) {
    return (await ctx.host.invoke("is_model_downloaded", { name })) === true;
  }

  async function loadModel(name) {
    await ctx.host.invoke("load_model", { name });
    ctx.settings.value = { ...ctx.settings.value, model: name };
    ctx.modelReady.value = true;
    ctx.status.value = statusTexts().ready;
  }

  async function downloadSelectedModel() {
    isDownloading.value = true;
    // The progress box shows at once, before the first event.
    downloadProgress.value = { percent: 0, downloaded_mb: 0, total_mb: 0 };
    const name = selectedDownloadModel.value;
    try {
      await ctx.host.invoke("download_model", { name });
      await loadModel(name);
    } catch (error) {
      ctx.status.value = `${statusTexts().downloadFailed}: ${errorText(error)}`;
      throw error;
    } finally {
      isDownloading.value = false;
      downloadProgress.value = null;
    }
  }

  // While held (start-up has not read the settings yet), a model event only records what it
  // says, the last one winning; the release handles it then. Handled at once, a
  // "model-loaded" would open the home view and register the shortcut of the defaults.
  let held = null;

  function holdModelEvents() {
    held = { kind: null, run: null };
  }

  // keep(kind) tells whether the recorded event still needs handling ("loaded", "missing",
  // "error").
  function releaseModelEvents(keep = () => true) {
    const { kind, run } = held ?? {};
    held = null;
    if (run && keep(kind)) run();
  }

  function handle(kind, run) {
    if (held) Object.assign(held, { kind, run });
    else run();
  }

  // Subscribes one after the other; answers the four unsubscribe functions in that order.
  async function registerModelEvents({ onReady, onMissing, onError }) {
    const stops = [];
    stops.push(
      await ctx.host.listen("download-progress", ({ payload }) => {
        downloadProgress.value = payload;
      }),
    );
    stops.push(
      await ctx.host.listen("model-loaded", () =>
        handle("loaded", () => {
          ctx.modelReady.value = true;
          ctx.status.value = statusTexts().ready;
          onReady();
        }),
      ),
    );
    stops.push(
      await ctx.host.listen("model-missing", ({ payload }) => handle("missing", () => onMissing(payload))),
    );
    stops.push(await ctx.host.listen("model-error", ({ payload }) => handle("error", () => onError(payload))));
    return stops;
  }

  return {
    availableModels,
    selectedDownloadModel,
    isDownloading,
    downloadProgress,
    loadAvailableModels,
    isModelDownloaded,
    loadModel,
    downloadSelectedModel,
    registerModelEvents,
    holdModelEvents,
    releaseModelEvents,
  };
}

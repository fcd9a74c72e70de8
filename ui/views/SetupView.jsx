// The set-up view: pick a catalogue model and download it, with the download's progress.
import { uiTexts } from "../texts/index.js";

// The status of a failed download starts with this text in either language.
function isDownloadFailure(status) {
  return Object.values(uiTexts).some((t) => {
    const prefix = t?.status?.downloadFailed;
    return typeof prefix === "string" && prefix !== "" && status.startsWith(prefix);
  });
}

export function progressText(progress, copy) {
  const downloaded = Math.round(progress.downloaded_mb);
  if (progress.total_mb > 0) {
    return `${downloaded} / ${Math.round(progress.total_mb)} MB (${progress.percent}%) `;
  }
  return `${downloaded} ${copy.downloaded}`;
}

export function SetupView({
  view,
  status,
  availableModels,
  selectedDownloadModel,
  isDownloading,
  downloadProgress,
  copy,
  onSelectModel,
  onDownload,
}) {
  if (view === "loading") {
    return (
      <main class="main center-content">
        <div class="setup-card">
          <h2 class="setup-title">{copy.loadingTitle}</h2>
        </div>
      </main>
    );
  }
  let label = copy.start;
  if (isDownloading) label = copy.downloading;
  else if (isDownloadFailure(status ?? "")) label = copy.retry;
  return (
    <main class="main center-content">
      <div class="setup-card">
        <div class="setup-kicker">{copy.kicker}</div>
        <h2 class="setup-title">{copy.title}</h2>
        <p class="setup-desc">{copy.description}</p>
        {status ? <div class="setup-status">{status}</div> : null}
        <div class="model-list">
          {availableModels.map((model) => {
            const chosen = model.name === selectedDownloadModel;
            return (
              <label key={model.name} class={chosen ? "model-option selected" : "model-option"}>
                <input
                  type="radio"
                  name="setup-model"
                  value={model.name}
                  checked={chosen}
                  disabled={isDownloading}
                  onChange={() => onSelectModel?.(model.name)}
                />
                <span class="model-info">
                  <span class="model-name">{model.display_name}</span>
                </span>
              </label>
            );
          })}
        </div>
        {downloadProgress ? (
          <div class="progress-bar-container">
            <div class="progress-bar">
              <div class="progress-fill" style={{ width: `${downloadProgress.percent}%` }} />
            </div>
            <div class="progress-text">{progressText(downloadProgress, copy)}</div>
          </div>
        ) : null}
        <button type="button" class="btn-primary" disabled={isDownloading} onClick={() => onDownload?.()}>
          {label}
        </button>
      </div>
    </main>
  );
}

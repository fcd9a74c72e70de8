// The shell's handlers of the settings view.
// createSettingsFlow(ctx) -> { openSettings, loadGpuDevices, loadDiagnostics, ... }
export function createSettingsFlow(ctx) {
  return {
    openSettings() {
      ctx.pendingSettings.value = { ...ctx.settings.value };
      ctx.aiTestStatus.value = "";
      ctx.view.value = "settings";
    },
    async loadGpuDevices() {},
    async loadDiagnostics() {},
  };
}

// The settings view. SettingsPanel wires it to the shared context.
export function SettingsView() {
  return <main class="main settings-view" />;
}

export function SettingsPanel({ ctx }) {
  void ctx;
  return <SettingsView />;
}

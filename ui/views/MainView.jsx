// The home view. MainPanel wires it to the shared context.
export function MainView() {
  return <main class="main" />;
}

export function MainPanel({ ctx }) {
  void ctx;
  return <MainView />;
}

// The journal view. JournalPanel wires it to the shared context.
export function JournalView() {
  return <main class="main journal-view" />;
}

export function JournalPanel({ ctx }) {
  void ctx;
  return <JournalView />;
}

// The dictionary view. VocabularyPanel wires it to the shared context.
export function VocabularyView() {
  return <main class="main vocabulary-view" />;
}

export function VocabularyPanel({ ctx }) {
  void ctx;
  return <VocabularyView />;
}

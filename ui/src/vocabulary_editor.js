// The dictionary's state and operations, created once by the shell.
// createVocabularyEditor(ctx) -> { entries, ..., loadVocabulary, openVocabulary }
import { signal } from "@preact/signals";

export function createVocabularyEditor(ctx) {
  return {
    entries: signal([]),
    async loadVocabulary() {},
    openVocabulary() {
      ctx.view.value = "vocabulary";
    },
  };
}

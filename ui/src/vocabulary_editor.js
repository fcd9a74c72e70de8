// The dictionary's state and operations, created once by the shell and kept for the life
// of the window, so a half-typed entry survives leaving the view.
// createVocabularyEditor(ctx) -> { vocabEntries, newVocabWrong, newVocabCorrect,
//   newVocabMode, vocabError, loadVocabulary, addVocab, removeVocab, openVocabulary, ... }
import { signal } from "@preact/signals";
import { errorText } from "./errors.js";

export function createVocabularyEditor(ctx) {
  const vocabEntries = signal([]);
  const newVocabWrong = signal("");
  const newVocabCorrect = signal("");
  const newVocabMode = signal(null);
  const vocabError = signal(null);

  async function loadVocabulary() {
    try {
      const entries = await ctx.host.invoke("get_vocabulary", { mode: null });
      vocabEntries.value = Array.isArray(entries) ? entries : [];
      vocabError.value = null;
    } catch (error) {
      vocabError.value = `Failed to load vocabulary: ${errorText(error)}`;
    }
  }

  async function addVocab() {
    const wrong = newVocabWrong.value.trim();
    const correct = newVocabCorrect.value.trim();
    if (wrong === "" || correct === "") return;
    try {
      await ctx.host.invoke("add_vocabulary", { wrong, correct, mode: newVocabMode.value || null });
    } catch (error) {
      vocabError.value = errorText(error);
      return;
    }
    newVocabWrong.value = "";
    newVocabCorrect.value = "";
    vocabError.value = null;
    await loadVocabulary();
  }

  async function removeVocab(id) {
    try {
      await ctx.host.invoke("remove_vocabulary", { id });
    } catch (error) {
      vocabError.value = errorText(error);
      return;
    }
    vocabError.value = null;
    await loadVocabulary();
  }

  return {
    vocabEntries,
    newVocabWrong,
    newVocabCorrect,
    newVocabMode,
    vocabError,
    loadVocabulary,
    addVocab,
    removeVocab,
    updateWrong: (text) => (newVocabWrong.value = text),
    updateCorrect: (text) => (newVocabCorrect.value = text),
    updateMode: (id) => (newVocabMode.value = id || null),
    openVocabulary() {
      ctx.view.value = "vocabulary";
      return loadVocabulary();
    },
  };
}

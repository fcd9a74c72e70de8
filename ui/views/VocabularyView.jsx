// The dictionary view: the vocabulary corrections, an add line and a remove button per
// entry. VocabularyPanel wires it to the shared context and the vocabulary editor.

// One of the add line's two words, labelled by its placeholder.
function WordInput({ value, label, onValue }) {
  return (
    <input
      type="text"
      class="setting-input"
      value={value}
      placeholder={label}
      aria-label={label}
      autocomplete="off"
      spellcheck={false}
      onInput={(event) => onValue(event.currentTarget.value)}
    />
  );
}

export function VocabularyView({
  entries = [],
  newWrong = "",
  newCorrect = "",
  newMode = null,
  error = null,
  modes = [],
  copy = {},
  onUpdateWrong = () => {},
  onUpdateCorrect = () => {},
  onUpdateMode = () => {},
  onAdd = () => {},
  onRemove = () => {},
}) {
  const selected = newMode ?? "";
  return (
    <main class="main settings-view">
      <h2 class="settings-heading">{copy.title}</h2>
      {error !== null && <p class="settings-error vocab-error">{error}</p>}
      <div class="vocab-add">
        <WordInput value={newWrong} label={copy.wrong} onValue={onUpdateWrong} />
        <WordInput value={newCorrect} label={copy.correct} onValue={onUpdateCorrect} />
        <select
          class="setting-select vocab-mode-select"
          value={selected}
          onChange={(event) => onUpdateMode(event.currentTarget.value || null)}
        >
          <option value="" selected={selected === ""}>
            {copy.allModes}
          </option>
          {modes.map((mode) => (
            <option key={mode.id} value={mode.id} selected={selected === mode.id}>
              {mode.label}
            </option>
          ))}
        </select>
        <button type="button" class="btn-small" onClick={() => onAdd()}>
          {copy.add}
        </button>
      </div>
      <div class="vocab-list">
        {entries.map((entry) => (
          <div class="vocab-item" key={entry.id}>
            <span class="vocab-wrong">{entry.wrong}</span>
            <span class="vocab-arrow">→</span>
            <span class="vocab-correct">{entry.correct}</span>
            {entry.mode == null ? (
              <span class="vocab-mode global">{copy.global}</span>
            ) : (
              <span class="vocab-mode">{entry.mode}</span>
            )}
            <button
              type="button"
              class="vocab-remove"
              aria-label={copy.remove}
              title={copy.remove}
              onClick={() => onRemove(entry.id)}
            >
              ×
            </button>
          </div>
        ))}
        {entries.length === 0 && <p class="placeholder">{copy.empty}</p>}
      </div>
    </main>
  );
}

export function VocabularyPanel({ ctx }) {
  const editor = ctx.vocabulary;
  return (
    <VocabularyView
      entries={editor.vocabEntries.value}
      newWrong={editor.newVocabWrong.value}
      newCorrect={editor.newVocabCorrect.value}
      newMode={editor.newVocabMode.value}
      error={editor.vocabError.value}
      modes={ctx.modes.value}
      copy={ctx.texts.value.vocabulary ?? {}}
      onUpdateWrong={editor.updateWrong}
      onUpdateCorrect={editor.updateCorrect}
      onUpdateMode={editor.updateMode}
      onAdd={() => editor.addVocab()}
      onRemove={(id) => editor.removeVocab(id)}
    />
  );
}

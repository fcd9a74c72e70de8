// The journal view: the whole history by day, searched as the user types, exported to
// Markdown. JournalPanel wires it to the shared context.
import { languageOptions as speechLanguages } from "../texts/index.js";
import { groupByDay } from "../src/journal_flow.js";

function modeLabel(modes, id) {
  return modes.find((mode) => mode.id === id)?.label ?? id;
}

function languageLabel(options, code) {
  return options.find((option) => option.value === code)?.label ?? code;
}

export function JournalView({
  entries = [],
  modes = [],
  languageOptions = [],
  copy = {},
  searchQuery = "",
  exportStatus = "",
  onSearch = () => {},
  onExportDay = () => {},
  onExportAll = () => {},
}) {
  const days = groupByDay(entries);
  return (
    <main class="main journal-view">
      <div class="journal-toolbar">
        <input
          type="text"
          class="setting-input journal-search"
          value={searchQuery}
          placeholder={copy.search}
          autocomplete="off"
          autocorrect="off"
          autocapitalize="off"
          spellcheck={false}
          onInput={(event) => onSearch(event.currentTarget.value)}
        />
        <button type="button" class="btn-secondary journal-export-all" onClick={() => onExportAll()}>
          {copy.exportAll}
        </button>
      </div>
      {exportStatus !== "" && <p class="journal-status">{exportStatus}</p>}
      {entries.length === 0 && (
        <p class="journal-empty">{searchQuery === "" ? copy.empty : copy.noResults}</p>
      )}
      {days.map(({ day, entries: items }) => (
        <section class="journal-day" key={day}>
          <header class="journal-day-header">
            <span class="journal-day-label">{day}</span>
            <span class="journal-day-meta">{`${items.length} ${copy.entries}`}</span>
            <button type="button" class="link-button" onClick={() => onExportDay(day)}>
              {copy.exportDay}
            </button>
          </header>
          {items.map((entry) => (
            <article class="journal-item" key={entry.id}>
              <div class="journal-item-meta">
                {`${String(entry.created_at ?? "").slice(11, 16)} · ${modeLabel(modes, entry.mode)} / ${languageLabel(languageOptions, entry.language)}`}
              </div>
              <p class="journal-item-text">{entry.text}</p>
            </article>
          ))}
        </section>
      ))}
    </main>
  );
}

export function JournalPanel({ ctx }) {
  const flow = ctx.journalFlow;
  return (
    <JournalView
      entries={ctx.journalEntries.value}
      modes={ctx.modes.value}
      languageOptions={speechLanguages}
      copy={ctx.texts.value.journal ?? {}}
      searchQuery={ctx.searchQuery.value}
      exportStatus={ctx.exportStatus.value}
      onSearch={(text) => flow.updateSearch(text)}
      onExportDay={(day) => flow.exportJournal(day)}
      onExportAll={() => flow.exportJournal(null)}
    />
  );
}

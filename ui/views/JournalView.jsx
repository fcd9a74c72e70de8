// The journal view: the whole history by day, searched as the user types, exported to
// Markdown. JournalPanel wires it to the shared context.
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { languageOptions as speechLanguages } from "../texts/index.js";
import { groupByDay } from "../src/journal_flow.js";

// A list answer holds up to 500 entries; drawing them all at once is most of the cost of
// opening the journal and of every keystroke in its search. The entries are drawn a page
// at a time instead: enough for a few screens first, more as the list nears the bottom.
export const journalFirstPage = 40;
export const journalNextPage = 80;

function modeLabel(modes, id) {
  return modes.find((mode) => mode.id === id)?.label ?? id;
}

function languageLabel(options, code) {
  return options.find((option) => option.value === code)?.label ?? code;
}

// The first `count` entries, still grouped by day; a day cut short keeps its full count.
function visibleDays(days, count) {
  const shown = [];
  let left = count;
  for (const day of days) {
    if (left <= 0) break;
    shown.push(day.entries.length <= left ? { ...day, items: day.entries } : { ...day, items: day.entries.slice(0, left) });
    left -= day.entries.length;
  }
  return shown;
}

// Close to the end: less than a screen and a half of list left below the view.
function nearBottom(el) {
  return el.clientHeight > 0 && el.scrollHeight - el.scrollTop - el.clientHeight < el.clientHeight * 1.5;
}

// Marks when a list is in the document and once it has been painted (the second animation
// frame after), with the search text it answers, so that a benchmark can time the journal
// as the user sees it.
function markPainted(query) {
  const frame = globalThis.requestAnimationFrame;
  if (typeof frame !== "function" || typeof globalThis.performance?.mark !== "function") return;
  performance.mark("murvik-journal-commit", { detail: query });
  frame(() => frame(() => performance.mark("murvik-journal-painted", { detail: query })));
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
  const days = useMemo(() => groupByDay(entries), [entries]);
  // Every new answer starts again from its first page.
  const [page, setPage] = useState({ entries, count: journalFirstPage });
  const count = page.entries === entries ? page.count : journalFirstPage;
  const scroller = useRef(null);
  const more = () => {
    const el = scroller.current;
    if (el && count < entries.length && nearBottom(el)) setPage({ entries, count: count + journalNextPage });
  };
  // A first page shorter than the view (a tall window) grows until it fills it.
  useLayoutEffect(more, [entries, count]);
  useLayoutEffect(() => markPainted(searchQuery), [entries]);
  const shown = visibleDays(days, count);
  return (
    <main class="main journal-view" ref={scroller} onScroll={more}>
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
      {shown.map(({ day, entries: all, items }) => (
        <section class="journal-day" key={day}>
          <header class="journal-day-header">
            <span class="journal-day-label">{day}</span>
            <span class="journal-day-meta">{`${all.length} ${copy.entries}`}</span>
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

// The shell's handlers of the journal view: the search list and the Markdown export.
// createJournalFlow(ctx) -> { openJournal, updateSearch, searchJournal, exportJournal }
export const journalSearchLimit = 500;

export function createJournalFlow(ctx) {
  // Only the answer to the newest search may fill the list.
  let latestSearch = 0;

  async function searchJournal(query) {
    const ticket = ++latestSearch;
    let entries;
    try {
      entries = await ctx.host.invoke("search_transcript_history", { query, limit: journalSearchLimit });
    } catch (error) {
      console.error("Failed to load journal:", error);
      entries = [];
    }
    if (ticket !== latestSearch) return;
    ctx.journalEntries.value = Array.isArray(entries) ? entries : [];
  }

  async function exportJournal(day) {
    try {
      const path = await ctx.host.invoke("export_transcript_history", { day: day ?? null });
      ctx.exportStatus.value = `${ctx.texts.value.journal?.exportedTo ?? ""} ${path}`;
    } catch (error) {
      console.error("Export failed:", error);
      ctx.exportStatus.value = ctx.texts.value.journal?.exportFailed ?? "";
    }
  }

  return {
    openJournal() {
      ctx.searchQuery.value = "";
      ctx.exportStatus.value = "";
      ctx.view.value = "journal";
      return searchJournal("");
    },
    // Every input of the search field searches at once, untrimmed.
    updateSearch(text) {
      ctx.searchQuery.value = text;
      return searchJournal(text);
    },
    searchJournal,
    exportJournal,
  };
}

// Day groups in the order their first entry appears; each keeps its entries in list order.
export function groupByDay(entries) {
  const groups = new Map();
  for (const entry of entries) {
    const day = String(entry.created_at ?? "").slice(0, 10);
    if (!groups.has(day)) groups.set(day, []);
    groups.get(day).push(entry);
  }
  return [...groups].map(([day, items]) => ({ day, entries: items }));
}

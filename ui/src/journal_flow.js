// The shell's handlers of the journal view: the search list and the Markdown export.
// createJournalFlow(ctx) -> { openJournal, updateSearch, searchJournal, exportJournal }
export const journalSearchLimit = 500;

export function createJournalFlow(ctx) {
  // One search at a time: a text typed while one runs waits for its answer, and only the
  // newest such text is sent then. Every keystroke searching at once would queue full scans
  // of a long history behind each other on the back end, and the answer to the last text
  // typed would come last of all. An answer that a newer text is already waiting behind is
  // not shown.
  let running = null;
  let wanted = null;

  async function drain() {
    while (wanted) {
      const { query } = wanted;
      wanted = null;
      let entries;
      try {
        entries = await ctx.host.invoke("search_transcript_history", { query, limit: journalSearchLimit });
      } catch (error) {
        console.error("Failed to load journal:", error);
        entries = [];
      }
      if (!wanted) ctx.journalEntries.value = Array.isArray(entries) ? entries : [];
    }
    running = null;
  }

  // Settles once the list shows the answer to this text or to a newer one.
  function searchJournal(query) {
    wanted = { query };
    running ??= drain();
    return running;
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
    // Every input of the search field searches, untrimmed: at once, or as soon as the
    // search running then has answered.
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

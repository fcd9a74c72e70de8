// The shell's handlers of the journal view: the search list and the Markdown export.
// createJournalFlow(ctx) -> { openJournal, updateSearch, searchJournal, exportJournal }
export const journalSearchLimit = 500;

// When a search goes out and when the answer that is shown came back, with its text, so
// that a benchmark can tell the back end's share of a keystroke from the page's.
function mark(name, query) {
  if (typeof globalThis.performance?.mark === "function") performance.mark(name, { detail: query });
}

export function createJournalFlow(ctx) {
  // Each text typed goes out at once, with at most two searches in flight: a keystroke does
  // not wait for the scan of the text before it, and fast typing does not pile full scans
  // of a long history up on the back end (a text typed while two run waits for a free slot,
  // and only the newest such text is sent). Only the answer to the newest text typed is
  // shown, whatever order the answers come back in.
  const maxInFlight = 2;
  let typed = 0; // the number of the newest text
  let inFlight = 0;
  let waiting = null; // { query, seq } for a free slot
  const settles = []; // [seq, resolve]: each settles once the list shows its text or a newer one

  function show(seq, entries) {
    ctx.journalEntries.value = entries;
    for (let i = settles.length - 1; i >= 0; i--) {
      if (settles[i][0] <= seq) settles.splice(i, 1)[0][1]();
    }
  }

  async function send(query, seq) {
    inFlight += 1;
    let entries;
    mark("murvik-journal-sent", query);
    try {
      entries = await ctx.host.invoke("search_transcript_history", { query, limit: journalSearchLimit });
    } catch (error) {
      console.error("Failed to load journal:", error);
      entries = [];
    }
    inFlight -= 1;
    if (seq === typed) {
      mark("murvik-journal-answer", query);
      show(seq, Array.isArray(entries) ? entries : []);
    }
    if (waiting) {
      const next = waiting;
      waiting = null;
      send(next.query, next.seq);
    }
  }

  // Settles once the list shows the answer to this text or to a newer one.
  function searchJournal(query) {
    const seq = ++typed;
    const shown = new Promise((resolve) => settles.push([seq, resolve]));
    if (inFlight < maxInFlight) send(query, seq);
    else waiting = { query, seq };
    return shown;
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

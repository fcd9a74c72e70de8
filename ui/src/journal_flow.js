// The shell's handlers of the journal view.
// createJournalFlow(ctx) -> { openJournal, searchJournal, ... }
export function createJournalFlow(ctx) {
  return {
    openJournal() {
      ctx.searchQuery.value = "";
      ctx.exportStatus.value = "";
      ctx.view.value = "journal";
    },
  };
}

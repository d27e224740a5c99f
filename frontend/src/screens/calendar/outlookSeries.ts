// One date of a linked Outlook series: when the user may change or delete the whole series
// from it ("All events"), and which command each choice of the series dialog sends. The
// whole series goes to Outlook first; "This event" stays the calendar's single-entry path.
import { draftToInput, type CalendarEntry, type CommandCall, type EditScope, type EntryDraft, type EntryInput, type ScopeMode } from "../../model/calendar/logic";

// A date of an Outlook series without guests that the user organises or that was made here.
// `accountEmail` is the linked account's address, which is no guest.
export function offersWholeOutlookSeries(e: CalendarEntry, accountEmail?: string | null): boolean {
  if (e.externalProvider !== "ms" || !e.seriesMaster) return false;
  const me = (accountEmail ?? "").trim().toLowerCase();
  const guests = (e.attendeeEmails ?? []).some((a) => {
    const address = a.trim().toLowerCase();
    return address !== "" && address !== me && !address.startsWith("(");
  });
  if (guests) return false;
  return e.isOrganizer === true || e.externalOrigin === "local";
}

// Only what the edit changed: the title when its trimmed text differs, the notes when they
// differ, and the new start and end when the start moved.
export function seriesChangeArgs(d: EntryDraft, source: CalendarEntry, input: EntryInput = draftToInput(d)): Record<string, unknown> {
  const args: Record<string, unknown> = { entryId: source.id };
  const title = d.title.trim();
  if (title !== source.title.trim()) args.title = title;
  if (d.notes !== (source.notes ?? "")) args.notes = d.notes;
  if (input.startUnix != null && input.endUnix != null && input.startUnix !== source.startUnix) {
    args.startUnix = input.startUnix;
    args.endUnix = input.endUnix;
  }
  return args;
}

// What a choice sends for a date of such a series.
export function outlookScopeCall(mode: ScopeMode, scope: EditScope, d: EntryDraft, input?: EntryInput): CommandCall {
  const source = d.source!;
  const id = d.id ?? source.id;
  if (scope === "all") {
    if (mode === "delete") return { name: "extcal_series_delete", args: { entryId: id } };
    if (mode === "move") return { name: "extcal_series_change", args: { entryId: id, startUnix: input?.startUnix, endUnix: input?.endUnix } };
    return { name: "extcal_series_change", args: seriesChangeArgs(d, source, input ?? draftToInput(d)) };
  }
  if (mode === "delete") return { name: "delete_entry", args: { id } };
  if (mode === "move") return { name: "move_entry", args: { id, startUnix: input?.startUnix, endUnix: input?.endUnix, occurrenceUnix: null } };
  return { name: "update_entry", args: { id, input: input ?? draftToInput(d) } };
}

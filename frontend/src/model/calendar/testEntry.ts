// One calendar entry with every key, for the tests; fields given replace the defaults.
import type { CalendarEntry } from "./logic";

export function entry(over: Partial<CalendarEntry> = {}): CalendarEntry {
  return {
    id: "e1", workspaceId: null, type: "task", title: "T", notes: null, categoryId: null, projectId: null,
    statusId: null, assigneeUserId: null, startUnix: null, endUnix: null, allDay: false, away: false,
    bufferBeforeMinutes: null, bufferAfterMinutes: null, attachments: null, colour: null, createdBy: null,
    attendees: null, attendeeEmails: null, estimateMinutes: null, plannedDate: null, dueUnix: null,
    remindOffsetMinutes: null, completedAt: null, startedAtUnix: null, sortOrder: 0, tz: null, recurrenceRule: null,
    priority: 1, firstPlannedDate: null, deferCount: 0, isMilestone: false, masterId: null, occurrenceUnix: null,
    tagIds: [], externalOrigin: null, externalProvider: null, isOrganizer: null, seriesMaster: null, ...over,
  };
}

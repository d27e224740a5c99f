// What the calendar's badges say (the rail's title, the due-now banner, the counts), apart
// from the calendar's logic so that the home screen's first script carries only these.

export const DUE_BANNER_MS = 6000;

export interface DueCount {
  workspaceId: string | null;
  count: number;
}
export const personalDue = (counts: readonly DueCount[]) => counts.find((c) => c.workspaceId === null)?.count ?? 0;
export function railTitle(personal: number): string {
  return personal > 0 ? `All Calendars - ${personal} personal item${personal > 1 ? "s" : ""} due` : "All Calendars";
}
export function dueBanner(items: readonly { title: string }[]): string | null {
  if (items.length === 0) return null;
  return items.length === 1 ? `Due now: ${items[0].title}` : `${items.length} items due now`;
}
export function dueSummary(n: number): string {
  return `${n} ${n === 1 ? "item is" : "items are"} due or overdue`;
}

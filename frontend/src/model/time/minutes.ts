// Tracked time in whole minutes, as every screen reads it: the seconds of the figure itself
// (an entry, a task's entries, a day) divided by 60, the remainder dropped, so a minute is
// counted once it is complete. A figure made of others is counted from its seconds, never
// from their minutes, so one day's time is one figure on home's card, the toolbar and the
// timesheet alike (628 s is 10 minutes everywhere, whether one entry or two).
export function trackedMinutes(seconds: number): number {
  return seconds > 0 ? Math.floor(seconds / 60) : 0;
}

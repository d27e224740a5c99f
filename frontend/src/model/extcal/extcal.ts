// A workspace's link to a Google or Outlook calendar as the backend reports it, and the
// texts the screens build from it.

export type Provider = "google" | "ms";

export interface ExtcalStatus {
  provider: string | null;
  status: string | null;
  accountEmail: string | null;
  calendarId: string | null;
  calendarName: string | null;
  blocksTime: boolean;
  roamingPending: boolean;
  firstPullInFlight: boolean;
  writeback: "ask" | "always" | "never";
  exportLocal: boolean;
  readOnlyRefused: string | null;
  // How many imported events a disconnect takes away.
  importedCount: number;
}

export interface ExtcalConnection {
  workspaceId: string;
  workspaceName: string;
  provider: string | null;
  status: string;
  accountEmail: string | null;
  calendarName: string | null;
  syncedAt: number | null;
  // The last pull failed, when and why; null once a pull came through.
  failedAt: number | null;
  failedWhy: string | null;
}

export interface ProviderCalendar {
  id: string;
  name: string;
  primary: boolean;
  readOnly: boolean;
}

export const UNLINKED: ExtcalStatus = {
  provider: null,
  status: null,
  accountEmail: null,
  calendarId: null,
  calendarName: null,
  blocksTime: true,
  roamingPending: false,
  firstPullInFlight: false,
  writeback: "ask",
  exportLocal: true,
  readOnlyRefused: null,
  importedCount: 0,
};

// "Google" / "Outlook" in lists; any other text as it is; "-" for none.
export function providerLabel(provider: string | null): string {
  if (provider === null) return "-";
  if (provider === "google") return "Google";
  if (provider === "ms") return "Outlook";
  return provider;
}

// The chip's and the read-only notice's provider name.
export function chipProvider(provider: string | null): string {
  if (provider === "ms") return "Outlook";
  if (provider === "google") return "Google";
  return "your calendar";
}

export interface Badge {
  text: string;
  tone: "green" | "red" | "amber";
  // Why, under the badge (a failed pull's reason).
  detail?: string;
}

// How long ago, in the badges' words: "just now" under 90 seconds, then minutes, hours, days.
function agoText(seconds: number): string {
  const age = Math.max(0, seconds);
  if (age < 90) return "just now";
  if (age < 3600) return `${Math.round(age / 60)} min ago`;
  if (age < 86400) return `${Math.round(age / 3600)}h ago`;
  return `${Math.round(age / 86400)}d ago`;
}

// The state label of one row of the connections list, `now` in Unix seconds.
export function connectionBadge(c: Pick<ExtcalConnection, "status" | "syncedAt"> & Partial<Pick<ExtcalConnection, "failedAt" | "failedWhy">>, now: number): Badge {
  if (c.status === "needs_reauth") return { text: "Needs reconnecting", tone: "red" };
  if (c.status !== "connected") return { text: "Setup not finished", tone: "amber" };
  if (c.failedAt) {
    const failed: Badge = { text: `Last sync failed ${agoText(now - c.failedAt)}`, tone: "red" };
    return c.failedWhy ? { ...failed, detail: c.failedWhy } : failed;
  }
  if (!c.syncedAt) return { text: "Connected", tone: "green" };
  return { text: `synced ${agoText(now - c.syncedAt)}`, tone: "green" };
}

// What the chip menu's blocking switch reports once it flipped from `wasBlocking`.
export function blockingReport(wasBlocking: boolean, count: number): string {
  const head = wasBlocking ? "Now for information only" : "Now blocks your time";
  if (count <= 0) return `${head}.`;
  const events = `${count} event${count === 1 ? "" : "s"}`;
  return `${head} - ${events}${wasBlocking ? " no longer block your time" : " updated"}.`;
}

export type DialogContent = "list" | "loading" | "waiting" | "choose";
export type Stage = "none" | "browser" | "calendars" | "syncing";

// First match wins: a list, then loading, then the wait for the browser, then the choice.
export function dialogContent(s: { calendars: ProviderCalendar[] | null; stage: Stage; starting: boolean }): DialogContent {
  if (s.calendars) return "list";
  if (s.stage === "calendars") return "loading";
  if (s.starting || s.stage === "browser") return "waiting";
  return "choose";
}

export function dialogTitle(status: string | null): string {
  return status === "connected" ? "Change calendar" : "Connect a calendar";
}

export function switchQuestion(pickedName: string, currentName: string | null): { title: string; text: string } {
  const current = currentName || "the calendar it uses now";
  return {
    title: `Switch this Workspace to ${pickedName}?`,
    text:
      `It is connected to ${current} now. Events imported from ${current} that you have not added anything to will be ` +
      "removed from Zorvane. Events you added something to - a Project, a done tick, tags - are kept.",
  };
}

export function disconnectQuestion(provider: string | null, count: number, calendarName: string | null): { title: string; text: string } {
  const name = provider === "ms" ? "Outlook" : provider === "google" ? "Google Calendar" : "this calendar";
  const from = calendarName || "it";
  const events = count === 1 ? `The 1 event that came from ${from} leaves` : `The ${count} events that came from ${from} leave`;
  return {
    title: `Disconnect ${name}?`,
    text: `${events} this Workspace's calendar; entries made here stay.`,
  };
}

export function previousOwnerQuestion(calendarName: string, owner: string): { title: string; text: string } {
  return {
    title: `This calendar was connected to ${owner}`,
    text:
      `Connecting ${calendarName} here will bring in everything already on it - including the events that belong to ${owner}. ` +
      "That's right if you're moving the calendar across, and wrong if you just want a fresh one for this Workspace.",
  };
}

// The workspace dialog's names for the linked calendar.
export function calendarLabel(provider: string | null): string {
  return provider === "google" ? "Google Calendar" : "Outlook";
}
export function readsFrom(provider: string | null): string {
  return provider === "google" ? "Google Calendar" : "Outlook calendar";
}
// The workspace dialog shows its Calendar block only for a link that is in place.
export function showsCalendarBlock(s: ExtcalStatus | null): boolean {
  return !!s && !!s.provider && (s.status === "connected" || s.status === "needs_reauth");
}

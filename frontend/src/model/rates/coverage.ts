// The time-entry dialog's check that a rate covers an entry's day, and the notice it shows
// when none does.

export interface Coverage {
  covered: boolean;
  backdatedFrom: string | null;
}

export interface CoverageNotice {
  lead: string;
  body: string;
  action: "Backdate the rate and save" | "Save anyway";
}

// A "YYYY-MM-DD" day as a long local date (1 March 2025).
export function longDay(day: string): string {
  const [y, m, d] = day.split("-").map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric" });
}

/** What `ensure_rate_covers` answered, read safely: anything unreadable counts as covered. */
export function readCoverage(raw: unknown): Coverage {
  const o = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  return { covered: o.covered !== false, backdatedFrom: typeof o.backdatedFrom === "string" ? o.backdatedFrom : null };
}

/** The notice for time nobody's rate covers; `person` is "you", or the teammate's name.
 *  `setsRates`: whether the user can open this workspace's Billing Rates; a member, who
 *  cannot, is pointed to whoever can rather than to a page their rail does not have. */
export function coverageNotice(person: string, day: string, backdatedFrom: string | null, setsRates = true): CoverageNotice {
  const lead = `No rate is set for ${person} on ${longDay(day)}.`;
  return backdatedFrom
    ? {
        lead,
        body: `The rate starts on ${longDay(backdatedFrom)}, so this time would be worth nothing. Zorvane can move that rate back to cover the work. ${
          setsRates ? "If the rate really was different back then, set the bands by hand in Billing Rates instead." : "If the rate really was different back then, ask an owner or admin of this workspace to set it."
        }`,
        action: "Backdate the rate and save",
      }
    : {
        lead,
        body: setsRates
          ? "No rate has been set here at all, so this time will be worth nothing until one is. Set it in Billing Rates and the value follows on its own."
          : "No rate has been set here at all, so this time will be worth nothing until one is. An owner or admin of this workspace can set it, and the value follows on its own.",
        action: "Save anyway",
      };
}

/** Who the notice names for an entry recorded under `account`: the signed-in user's own
 *  entry, one recorded while nobody was signed in, and any entry while it is not yet known
 *  who is signed in are "you"; only another account's entry names a teammate. */
export function entryPerson(account: string | null, me: string | null, roster: readonly { accountId: string; name?: string | null; email?: string | null }[]): string {
  const teammate = account !== null && me !== null && account !== me;
  return coveredPerson(teammate ? roster.find((r) => r.accountId === account) : null, teammate);
}

/** Who the notice names: you, or the teammate by name, e-mail or "this teammate". */
export const coveredPerson = (teammate: { name?: string | null; email?: string | null } | null | undefined, isTeammate: boolean): string =>
  !isTeammate ? "you" : teammate?.name || teammate?.email || "this teammate";

// The month's workbook of every workspace that is not archived, loaded only when the user
// asks for it. It reads its own data rather than the dashboard's, which covers only the
// workspaces shown in detail.
import { invoke } from "../../bridge/index";
import { has } from "../../model/browsing/backend";
import { readBillingSettings, summariseByCategory, valueEntry, type BillingSettings, type PeriodChoice, type TimeEntry } from "../../model/time/billing";
import { personLabel, readRoster, type RosterMember } from "../../model/time/timesheet";
import { buildBusinessWorkbook, buildTimesheetLines, businessWorkbookFileName, dateText, type BusinessPart } from "../../model/time/workbook";
import { asEarnings, isOwn, monthLabel } from "./logic";
import { leftWorkspaces, readMemberships, readWorkspaces, runs, sources, type Membership } from "./sources";

export async function monthWorkbookParts(month: Pick<PeriodChoice, "startUnix" | "endUnix">): Promise<{ parts: BusinessPart[]; email: string }> {
  const [all, memberships, session, projectList] = await Promise.all([
    invoke<unknown>("list_workspaces").then(readWorkspaces),
    invoke<unknown>("team_memberships").then(readMemberships, () => [] as Membership[]),
    invoke<{ accountId?: unknown; email?: unknown } | null>("sync_session").catch(() => null),
    has("list_projects") ? invoke<unknown>("list_projects", { includeArchived: true }).catch(() => []) : Promise.resolve([]),
  ]);
  // The user's own time in workspaces the user lost goes in as in one the user only belonged to.
  const left = await leftWorkspaces(new Set(all.map((w) => w.id)));
  const leftIds = new Set(left.map((w) => w.id));
  const me = typeof session?.accountId === "string" && session.accountId !== "" ? session.accountId : null;
  const email = typeof session?.email === "string" ? session.email : "";
  const names = new Map<string, string>();
  if (Array.isArray(projectList)) for (const p of projectList as Record<string, unknown>[]) if (typeof p?.id === "string") names.set(p.id, typeof p.name === "string" ? p.name : "");
  const byWs = new Map(memberships.map((m) => [m.workspaceId, m]));
  const byId = new Map(all.map((w) => [w.id, w]));
  const rosters = new Map<string, Promise<RosterMember[]>>();
  const roster = (id: string) => {
    let r = rosters.get(id);
    if (!r) rosters.set(id, (r = invoke<unknown>("team_roster", { workspaceId: id }).then(readRoster, () => [])));
    return r;
  };
  const teamRun = (id: string) => {
    const m = byWs.get(id);
    return runs(m) && m!.memberCount > 1;
  };
  const parts: BusinessPart[] = [];
  await Promise.all(
    [...all.filter((w) => w.archivedAt === null), ...left]
      .map(async (w) => {
        const memberOnly = me !== null && ((!runs(byWs.get(w.id)) && byWs.has(w.id)) || leftIds.has(w.id));
        let entries: TimeEntry[] = await sources.entries(w.id, month.startUnix, month.endUnix);
        if (memberOnly) entries = entries.filter((e) => isOwn(e, me));
        if (entries.length === 0) return;
        const [settings, rates, team] = await Promise.all([
          invoke<unknown>("get_billing_settings", { workspaceId: w.id }).then(readBillingSettings),
          sources.rates(w.id, entries, memberOnly ? me : null),
          teamRun(w.id) || (w.parentId !== null && teamRun(w.parentId)) ? roster(w.parentId ?? w.id) : Promise.resolve([] as RosterMember[]),
        ]);
        const parent = w.parentId !== null ? byId.get(w.parentId) : undefined;
        const label = parent ? `${parent.name} · ${w.name}` : w.name;
        const value = (e: TimeEntry) => {
          const v = valueEntry(e, rates, settings);
          return memberOnly ? { costMinor: 0, billableMinor: v.costMinor, costRateMinor: null, billRateMinor: v.costRateMinor } : v;
        };
        const lines = buildTimesheetLines(entries, value, (e) => personLabel(e.account, me, team), label, names);
        let s = summariseByCategory(entries, settings, rates);
        if (memberOnly) s = asEarnings(s);
        parts.push(partOf(settings, lines, s));
      }),
  );
  return { parts, email };
}

function partOf(settings: BillingSettings, lines: BusinessPart["lines"], s: ReturnType<typeof summariseByCategory>): BusinessPart {
  return {
    currency: settings.currency || "GBP",
    lines,
    totals: { workedSeconds: s.totalWorkedSeconds, costMinor: s.totalCostMinor, billableMinor: s.totalBillableMinor, plMinor: s.totalPlMinor },
    billing: { incrementMinutes: settings.incrementMinutes, mode: settings.billingMode },
  };
}

export async function exportBusinessMonth(month: PeriodChoice): Promise<void> {
  const { parts, email } = await monthWorkbookParts(month);
  const label = monthLabel(month);
  const dataBase64 = buildBusinessWorkbook({ generatedBy: email, periodLabel: label, startDate: dateText(month.startUnix), endDate: dateText(month.endUnix - 1), parts });
  await invoke("save_timesheet_xlsx", { defaultName: businessWorkbookFileName(label), dataBase64 });
}

// What the overview and its export read from the backend, and how they read it.
import { invoke } from "../../bridge/index";
import { has } from "../../model/browsing/backend";
import { bandsThrough, lookupEntryRates, type ResolveRate } from "../../model/time/billing";
import { readEntries, timesheetWorkspaces } from "../../model/time/timesheet";
import type { DashWorkspace, MonthSources } from "./logic";

export const resolver: ResolveRate | null = has("resolve_rate") ? (args) => invoke("resolve_rate", args) : null;

export const sources: MonthSources = {
  entries: (workspaceId, startUnix, endUnix) => invoke<unknown>("list_time_entries", { workspaceId, startUnix, endUnix }).then(readEntries),
  rates: (workspaceId, entries, person) => lookupEntryRates(workspaceId, entries, person, resolver, has("list_workspace_rates_all") ? bandsThrough(invoke) : null),
};

// Workspaces the user lost whose own time stays on this computer, under the name the user knew
// them by, marked as no longer in that workspace; one that is a workspace here again is not
// among them. A failed read counts as none.
export async function leftWorkspaces(known: ReadonlySet<string>): Promise<(DashWorkspace & { archivedAt: null })[]> {
  if (!has("time_left_workspaces")) return [];
  const raw = await invoke<unknown>("time_left_workspaces").catch(() => []);
  const here = [...known].map((id) => ({ id, name: "" }));
  return timesheetWorkspaces(here, raw)
    .filter((w) => w.left)
    .map((w) => ({ id: w.id, name: w.name, colour: "#888", parentId: null, archivedAt: null }));
}

export interface Membership {
  workspaceId: string;
  role: string;
  memberCount: number;
}

export function readWorkspaces(raw: unknown): (DashWorkspace & { archivedAt: unknown })[] {
  if (!Array.isArray(raw)) throw new Error("workspaces");
  return raw
    .filter((w): w is Record<string, unknown> => !!w && typeof w === "object" && typeof (w as { id?: unknown }).id === "string")
    .map((w) => ({
      id: w.id as string,
      name: typeof w.name === "string" ? w.name : "",
      colour: typeof w.colour === "string" ? w.colour : "#888",
      parentId: typeof w.parentId === "string" && w.parentId !== "" ? w.parentId : null,
      archivedAt: w.archivedAt ?? null,
    }));
}

export function readMemberships(raw: unknown): Membership[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((m): m is Record<string, unknown> => !!m && typeof m === "object" && typeof (m as { workspaceId?: unknown }).workspaceId === "string")
    .map((m) => ({ workspaceId: m.workspaceId as string, role: typeof m.role === "string" ? m.role : "", memberCount: typeof m.memberCount === "number" ? m.memberCount : 0 }));
}

export const runs = (m: Membership | undefined) => !!m && (m.role === "owner" || m.role === "admin");


// The main window's rail: one entry per section, "Workspaces" first. Sections add their
// entry at the end of the list and never reorder another's. The rail stays out of the
// way while only "Workspaces" would show. Entries that come and go while the program runs
// (a team forms or ends, a role or a grant changes) are shown after every fixed one, and
// those that follow a team last of all, so that no other entry moves under the pointer when
// a team forms or ends.
import { useEffect, useState, type ReactNode } from "react";
import type { Backend } from "../bridge/commands";
import { useShell } from "../model/session/shell";
import type { MembershipRecord } from "../model/teams/logic";
import { useMemberships } from "../model/teams/memberships";
import { liveBackend } from "../bridge/backend";
import { useDueCounts } from "../model/calendar/dueCounts";
import { DueNowNotice, HomeInvites } from "./shellParts";
import { personalDue, railTitle } from "../model/calendar/badges";
import { navigate, type RouteName } from "../ui/navigate";
import { routeOfHash } from "./router";
import { badgeText } from "../model/chat/unread";
import { useChatUnread } from "../model/chat/useChatUnread";
import { useDefaultWorkspace } from "../model/workspaces/defaultWorkspace";
import { useOverdueCount } from "../model/invoicing/overdueCount";
import { useWorkspaceIds } from "../model/workspaces/workspaceIds";

export interface RailContext {
  has(name: string): boolean;
  memberships: readonly MembershipRecord[];
  // Unread direct and group chat messages.
  chatUnread?: number;
  // The account's default workspace, whose pipeline the Funnel shows.
  defaultWorkspace?: string | null;
  // Invoices the screens show as overdue.
  invoicesOverdue?: number;
  // The workspaces on this computer; one that no membership names is the user's own.
  workspaceIds?: readonly string[];
}

export interface RailEntry {
  key: string;
  label: string;
  route: RouteName;
  // Other routes the entry stands for (the timesheet the business overview opens).
  alsoOn?: readonly RouteName[];
  shown(c: RailContext): boolean;
  // Shown or not by what changes while the program runs, not only by the build's commands:
  // the user's role, a grant or the default workspace ("access"), or a team forming or
  // ending ("team"), which happens far more often.
  comesAndGoes?: "access" | "team";
  // A count shown on the entry; nothing at 0.
  badge?(c: RailContext): number;
}

// Whether the user runs a team: owner or admin of a workspace with more than one member.
export const runsATeam = (ms: readonly MembershipRecord[]): boolean => ms.some((m) => (m.role === "owner" || m.role === "admin") && m.memberCount > 1);

export const RAIL_ENTRIES: readonly RailEntry[] = [
  { key: "workspaces", label: "Workspaces", route: "home", shown: () => true },
  { key: "teams", label: "Manage Teams", route: "teams", shown: (c) => c.has("team_memberships") && c.has("team_roster") },
  { key: "capacity", label: "Team Capacity", route: "capacity", comesAndGoes: "team", shown: (c) => c.has("team_freebusy") && runsATeam(c.memberships) },
  { key: "files", label: "Files", route: "files", shown: (c) => c.has("cfm_list") && c.has("cfm_ensure_root") },
  { key: "calendar", label: "Calendar", route: "calendar", shown: (c) => c.has("list_entries") },
  { key: "chat", label: "Chat", route: "chat", shown: (c) => c.has("chat_conversations") && c.has("chat_messages"), badge: (c) => c.chatUnread ?? 0 },
  { key: "contacts", label: "Contacts Hub", route: "contacts", shown: (c) => c.has("contacts_list_all") },
  { key: "projects", label: "Projects", route: "projects", shown: (c) => c.has("list_projects") && c.has("list_workspaces") },
  { key: "business", label: "Business Overview", route: "business", alsoOn: ["timesheets"], shown: (c) => c.has("list_time_entries") },
  { key: "funnel", label: "Funnel", route: "pipeline", comesAndGoes: "access", shown: (c) => c.has("deals_list") && !!c.defaultWorkspace && funnelOpen(c) },
  { key: "passwords", label: "Passwords", route: "passwords", shown: (c) => c.has("vault_status") },
  { key: "rates", label: "Billing Rates", route: "rates", comesAndGoes: "access", shown: (c) => c.has("list_rates") && c.has("set_rate") && c.has("list_categories") && setsRates(c) },
  { key: "invoices", label: "Invoices", route: "invoices", shown: (c) => c.has("list_all_invoices") && c.has("list_workspaces"), badge: (c) => c.invoicesOverdue ?? 0 },
];

// Rates are set by the owner or an admin of a workspace; a workspace without a membership
// record is the user's own, and the global sheet is always the user's. The memberships alone
// decide it for someone in no team or with a role that sets rates.
const ratesByRole = (ms: readonly MembershipRecord[]): boolean => ms.length === 0 || ms.some((m) => m.role === "owner" || m.role === "admin");

function setsRates(c: RailContext): boolean {
  if (ratesByRole(c.memberships)) return true;
  const named = new Set(c.memberships.map((m) => m.workspaceId));
  return (c.workspaceIds ?? []).some((id) => !named.has(id));
}

// The Funnel follows the default workspace's access: a member needs the funnel grant.
function funnelOpen(c: RailContext): boolean {
  const m = c.memberships.find((x) => x.workspaceId === c.defaultWorkspace);
  if (!m || m.role === "owner" || m.role === "admin") return true;
  const p = m.permissions as Record<string, unknown> | null | undefined;
  return typeof p === "object" && p !== null && p.funnel === true;
}

export function railEntries(c: RailContext): RailEntry[] {
  const shown = RAIL_ENTRIES.filter((e) => e.shown(c));
  return [...shown.filter((e) => !e.comesAndGoes), ...shown.filter((e) => e.comesAndGoes === "access"), ...shown.filter((e) => e.comesAndGoes === "team")];
}

export function HomeRailFrame({ children, be = liveBackend }: { children: ReactNode; be?: Backend }) {
  const { account } = useShell();
  const { list } = useMemberships(be, account?.accountId ?? null);
  const dueCounts = useDueCounts(be);
  const chat = useChatUnread(be, account !== null);
  const defaultWorkspace = useDefaultWorkspace(be);
  const invoicesOverdue = useOverdueCount(be, account !== null);
  // Only a member of other people's teams with no role that sets rates needs to know whether a
  // workspace of their own is here too.
  const ms = list ?? [];
  const workspaceIds = useWorkspaceIds(be, !ratesByRole(ms));
  const context: RailContext = { has: be.has, memberships: ms, chatUnread: chat.direct, defaultWorkspace, invoicesOverdue, workspaceIds };
  const entries = railEntries(context);
  const [route, setRoute] = useState(routeOfHash);
  useEffect(() => {
    const onHash = () => setRoute(routeOfHash());
    window.addEventListener("hashchange", onHash);
    return () => window.removeEventListener("hashchange", onHash);
  }, []);
  if (entries.length < 2) return <>{children}</>;
  return (
    <div className="shell-body">
      <nav className="home-rail" aria-label="Sections" data-no-picture>
        {entries.map((e) => {
          const on = route === e.route || (e.alsoOn?.includes(route) ?? false);
          return (
          <button
            key={e.key}
            type="button"
            className={on ? "home-rail-entry is-on" : "home-rail-entry"}
            aria-current={on ? "page" : undefined}
            data-rail={e.key}
            title={e.key === "calendar" ? railTitle(personalDue(dueCounts)) : undefined}
            onClick={() => navigate(e.route)}
          >
            {e.label}
            {e.key === "calendar" && personalDue(dueCounts) > 0 && <span className="cal-tag"> {personalDue(dueCounts)}</span>}
            {(e.badge?.(context) ?? 0) > 0 && (
              <span className="rail-badge" title={e.key === "chat" ? `Open Chats - ${e.badge!(context)} unread in DMs & groups` : undefined}>
                {badgeText(e.badge!(context))}
              </span>
            )}
          </button>
          );
        })}
      </nav>
      <DueNowNotice />
      {route === "home" && <HomeInvites be={be} />}
      {children}
    </div>
  );
}

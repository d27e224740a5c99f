// Where the rates screen is shown: the home shell's "Billing Rates" section, which may switch
// between the workspaces the user runs, and the "zorvane://rates" page of a workspace tab,
// locked to that workspace (or a note for those who do not run it).
import { useEffect, useState } from "react";
import { liveBackend } from "../../bridge/backend";
import type { Backend } from "../../bridge/commands";
import { readMemberships, type MembershipRecord } from "../../model/teams/logic";
import { useMemberships } from "../../model/teams/memberships";
import { useShell } from "../../model/session/shell";
import { BillingRatesScreen, type RatesWorkspace } from "./BillingRatesScreen";
import { Name } from "../../ui/Name";

const runs = (role: string | undefined) => role === "owner" || role === "admin";

/** The workspaces whose rates the user sets: active ones the user owns or administers, or has no membership of (their own). */
export function rateWorkspaces(list: readonly { id: string; name: string; archivedAt?: string | null; archived?: boolean }[], memberships: readonly MembershipRecord[]): RatesWorkspace[] {
  return list
    .filter((w) => !w.archivedAt && w.archived !== true)
    .filter((w) => {
      const m = memberships.find((x) => x.workspaceId === w.id);
      return !m || runs(m.role);
    })
    .map((w) => ({ id: w.id, name: w.name }));
}

export function RatesSection({ be = liveBackend, initialScope = null }: { be?: Backend; initialScope?: string | null }) {
  const { account } = useShell();
  const { list } = useMemberships(be, account?.accountId ?? null);
  const [workspaces, setWorkspaces] = useState<{ id: string; name: string; archivedAt?: string | null }[]>([]);
  useEffect(() => {
    void be.invoke<unknown>("list_workspaces").then((v) => setWorkspaces(Array.isArray(v) ? v : []), () => setWorkspaces([]));
  }, [be]);
  return (
    <main className="rates-route">
      <BillingRatesScreen be={be} workspaces={rateWorkspaces(workspaces, list ?? [])} initialScope={initialScope} />
    </main>
  );
}

export function RatesTabPage({ workspaceId, be = liveBackend }: { workspaceId: string; be?: Backend }) {
  const [name, setName] = useState<string | null>(null);
  const [role, setRole] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    if (be.has("get_workspace"))
      void be.invoke<{ name?: unknown } | null>("get_workspace", { id: workspaceId }).then((w) => live && setName(typeof w?.name === "string" ? w.name : null), () => {});
    if (be.has("team_memberships"))
      void be.invoke<unknown>("team_memberships").then(
        (v) => {
          const mine = readMemberships(v).find((m) => m.workspaceId === workspaceId);
          if (live) setRole(mine?.role ?? null);
        },
        () => {},
      );
    return () => {
      live = false;
    };
  }, [be, workspaceId]);
  if (role !== null && !runs(role)) {
    return (
      <main className="rates-tab-note" data-testid="rates-managed">
        <div>
          <div className="rates-icon" aria-hidden="true">
            ¤
          </div>
          <h2>Managed by the Workspace owner</h2>
          <p>
            Rates, retainers and invoices for {name ? (
              <b>
                <Name text={name} />
              </b>
            ) : (
              "this Workspace"
            )} are set by its owner. Your own rate is applied to your timesheet automatically.
          </p>
        </div>
      </main>
    );
  }
  return (
    <main className="rates-tab">
      <BillingRatesScreen be={be} workspaces={[]} lockedId={workspaceId} lockedName={name ?? "Workspace"} />
    </main>
  );
}

export default function RatesRoute() {
  return <RatesSection />;
}

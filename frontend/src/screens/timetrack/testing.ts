// The timesheet's backend for its screen tests: one workspace, one chargeable task, the
// entries listed, and the rate check's answer; the calls made, in order.
export type Call = { name: string; args: Record<string, unknown> };

export function timesheetBackend({ entries = [], cover = () => ({ covered: true, backdatedFrom: null }), accountId = null }: {
  entries?: unknown[];
  cover?: (args: Record<string, unknown>) => unknown;
  // The signed-in account; none: nobody is signed in.
  accountId?: string | null;
} = {}): Call[] {
  const calls: Call[] = [];
  window.__ZV__ = {
    invoke: async (name, args = {}) => {
      calls.push({ name, args });
      if (name === "list_workspaces") return [{ id: "w1", name: "Acme" }];
      if (name === "list_categories") return [{ id: "c1", workspaceId: null, name: "Design", chargeable: true, global: true }];
      if (name === "list_time_entries") return entries;
      if (name === "ensure_rate_covers") return cover(args);
      if (name === "add_time_entry") return "e1";
      if (name === "sync_session") return accountId ? { accountId, email: `${accountId}@example.com` } : null;
      return null;
    },
    listen: () => () => {},
  };
  return calls;
}

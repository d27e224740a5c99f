import { afterEach, describe, expect, it, vi } from "vitest";

const answers = new Map<string, (a: Record<string, unknown>) => unknown>();
const saved: Record<string, unknown>[] = [];
vi.mock("../../bridge/index", async (orig) => ({
  ...(await orig<typeof import("../../bridge/index")>()),
  invoke: async (name: string, args: Record<string, unknown> = {}) => {
    if (name === "save_timesheet_xlsx") return void saved.push(args);
    const f = answers.get(name);
    if (!f) throw new Error(`no ${name}`);
    return f(args);
  },
}));

import { exportBusinessMonth, monthWorkbookParts } from "./export";

afterEach(() => {
  answers.clear();
  saved.length = 0;
});

const march = { key: "month-2026-2", label: "This month", startUnix: Math.floor(new Date(2026, 2, 1).getTime() / 1000), endUnix: Math.floor(new Date(2026, 3, 1).getTime() / 1000) };
const entry = (id: string, account: string | null, over: Record<string, unknown> = {}) => ({
  id, account, categoryId: "c", categoryName: "Dev", chargeable: true, startedAtUnix: march.startUnix + 36000, durationSeconds: 3600, projectId: null, ...over,
});

// Four workspaces: the user's own (GBP), a team the user runs with a sub-workspace (EUR),
// one the user only belongs to (GBP), and an archived one whose time never counts.
function business() {
  answers.set("list_workspaces", () => [
    { id: "own", name: "Own", parentId: null, archivedAt: null },
    { id: "team", name: "Team", parentId: null, archivedAt: null },
    { id: "sub", name: "Lab", parentId: "team", archivedAt: null },
    { id: "joined", name: "Client Co", parentId: null, archivedAt: null },
    { id: "old", name: "Old", parentId: null, archivedAt: 1_700_000_000 },
  ]);
  answers.set("team_memberships", () => [
    { workspaceId: "team", role: "owner", memberCount: 3 },
    { workspaceId: "joined", role: "member", memberCount: 4 },
  ]);
  answers.set("sync_session", () => ({ accountId: "me", email: "me@x.test" }));
  answers.set("list_projects", () => []);
  answers.set("list_workspace_rates_all", () => []);
  answers.set("team_roster", (a) => (a.workspaceId === "team" ? [{ accountId: "sam", name: "Sam", status: "active" }] : []));
  answers.set("get_billing_settings", (a) => ({ currency: a.workspaceId === "team" || a.workspaceId === "sub" ? "EUR" : "GBP", incrementMinutes: 1, billingMode: "start" }));
  answers.set("resolve_rate", (a) => (a.workspaceId === "joined" ? { costRate: 30, billRate: 200 } : { costRate: 10, billRate: 50 }));
  answers.set("list_time_entries", (a) => {
    switch (a.workspaceId) {
      case "own": return [entry("o1", null)];
      case "team": return [entry("t1", "me"), entry("t2", "sam")];
      case "sub": return [entry("s1", "sam")];
      case "joined": return [entry("j1", "me"), entry("j2", "someone-else")];
      default: return [entry("x1", null)];
    }
  });
}

describe("the month's business workbook", () => {
  it("reads every live workspace, labels subs and people, and values a member's own time as earnings", async () => {
    business();
    const { parts, email } = await monthWorkbookParts(march);
    expect(email).toBe("me@x.test");
    const byWs = new Map(parts.map((p) => [p.lines[0].workspace, p]));
    expect([...byWs.keys()].sort()).toEqual(["Client Co", "Own", "Team", "Team · Lab"]);
    expect(byWs.get("Team")!.lines.map((l) => l.person)).toEqual(["You", "Sam"]);
    expect(byWs.get("Team · Lab")!.lines.map((l) => l.person)).toEqual(["Sam"]);
    expect(byWs.get("Team")!.currency).toBe("EUR");
    const joined = byWs.get("Client Co")!;
    expect(joined.lines).toHaveLength(1);
    expect(joined.lines[0]).toMatchObject({ person: "You", costMinor: 0, billableMinor: 3000, costRateMinor: null, billRateMinor: 3000 });
    expect(joined.totals).toEqual({ workedSeconds: 3600, costMinor: 0, billableMinor: 3000, plMinor: 3000 });
    expect(byWs.get("Own")!.totals).toEqual({ workedSeconds: 3600, costMinor: 1000, billableMinor: 5000, plMinor: 4000 });
  });

  it("takes in the user's own time of a workspace the user lost, marked, as earnings", async () => {
    business();
    answers.set("time_left_workspaces", () => [{ workspaceId: "gone", name: "Old Team", leftAt: 1, seconds: 3600 }]);
    answers.set("list_time_entries", (a) => (a.workspaceId === "gone" ? [entry("g1", "me"), entry("g2", "sam")] : []));
    const { parts } = await monthWorkbookParts(march);
    expect(parts.map((p) => p.lines[0].workspace)).toEqual(["Old Team (no longer in this workspace)"]);
    expect(parts[0].lines.map((l) => l.person)).toEqual(["You"]);
    expect(parts[0].totals).toEqual({ workedSeconds: 3600, costMinor: 0, billableMinor: 1000, plMinor: 1000 });
  });

  it("saves through the timesheet's save command under Business_ and the month", async () => {
    business();
    await exportBusinessMonth(march);
    expect(saved).toHaveLength(1);
    expect(saved[0].defaultName).toBe("Business_March_2026.xlsx");
    expect(typeof saved[0].dataBase64).toBe("string");
    expect((saved[0].dataBase64 as string).length).toBeGreaterThan(100);
  });

  it("a failing membership, session or project read counts as empty", async () => {
    business();
    answers.set("team_memberships", () => Promise.reject(new Error("offline")));
    answers.set("sync_session", () => Promise.reject(new Error("offline")));
    answers.set("list_projects", () => Promise.reject(new Error("offline")));
    const { parts, email } = await monthWorkbookParts(march);
    expect(email).toBe("");
    expect(parts.map((p) => p.lines[0].workspace).sort()).toEqual(["Client Co", "Own", "Team", "Team · Lab"]);
    expect(parts.find((p) => p.lines[0].workspace === "Client Co")!.lines.map((l) => l.person)).toEqual(["Teammate", "Teammate"]);
  });
});

import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

const answers = new Map<string, (a: Record<string, unknown>) => unknown>();
vi.mock("../../bridge/index", async (orig) => ({
  ...(await orig<typeof import("../../bridge/index")>()),
  invoke: async (name: string, args: Record<string, unknown> = {}) => {
    const f = answers.get(name);
    if (!f) throw new Error(`no ${name}`);
    return f(args);
  },
}));

import { railEntries } from "../../app/HomeRail";
import { BusinessOverview, detailIdsOf } from "./BusinessOverview";

afterEach(() => {
  cleanup();
  answers.clear();
});

describe("placement", () => {
  it("one rail entry, Business Overview, standing for the overview and the timesheet", () => {
    const entries = railEntries({ has: (n) => n === "list_time_entries", memberships: [] });
    expect(entries.map((e) => [e.key, e.label])).toEqual([["workspaces", "Workspaces"], ["business", "Business Overview"]]);
    expect(entries.some((e) => e.label === "Timesheets")).toBe(false);
    const b = entries[1];
    expect([b.route, ...(b.alsoOn ?? [])]).toEqual(["business", "timesheets"]);
  });

  it("details are for owned, administered and own workspaces", () => {
    const ms = [{ workspaceId: "o", role: "owner" }, { workspaceId: "a", role: "admin" }, { workspaceId: "m", role: "member" }];
    expect([...detailIdsOf(["o", "a", "m", "mine"], ms)]).toEqual(["o", "a", "mine"]);
  });
});

describe("loading a month", () => {
  it("a load replaced by another month publishes nothing", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 3, 10, 12));
    const april = Math.floor(new Date(2026, 3, 1).getTime() / 1000);
    const march = Math.floor(new Date(2026, 2, 1).getTime() / 1000);
    let releaseApril: () => void = () => {};
    const aprilHeld = new Promise<void>((r) => (releaseApril = r));
    const entry = (startedAtUnix: number, durationSeconds: number) => ({ id: `e${startedAtUnix}`, account: null, categoryId: "c", categoryName: "Dev", chargeable: true, startedAtUnix, durationSeconds, projectId: null });
    answers.set("list_workspaces", () => [{ id: "w", name: "Acme", colour: "#f00", parentId: null, archivedAt: null }]);
    answers.set("get_billing_settings", () => ({ currency: "GBP", incrementMinutes: 1, billingMode: "start" }));
    answers.set("team_memberships", () => []);
    answers.set("sync_session", () => null);
    answers.set("resolve_rate", () => ({ costRate: 10, billRate: 50 }));
    answers.set("list_time_entries", async (a) => {
      if (a.startUnix === april) {
        await aprilHeld;
        return [entry(april + 3600, 36000)];
      }
      return a.startUnix === march ? [entry(march + 3600, 7200)] : [];
    });
    render(<BusinessOverview detailIds={null} onOpenWorkspaceTimesheet={() => {}} />);
    expect(screen.getByText("Loading…")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Previous month" }));
    const card = () => screen.getByText("Total time").parentElement!.textContent;
    await waitFor(() => expect(card()).toContain("2:00:00"));
    releaseApril();
    await new Promise((r) => setTimeout(r, 0));
    await Promise.resolve();
    expect(card()).toContain("2:00:00");
    expect(screen.getByRole("button", { name: /March 2026/ })).toBeTruthy();
    const row = within(screen.getByTestId("business-workspaces")).getByText(/Acme/).closest("tr")!;
    expect(row.textContent).toContain("£100.00");
    vi.useRealTimers();
  });
});

describe("team hours", () => {
  const setUp = (accounts: string[]) => {
    const e = (id: string, account: string | null, chargeable = true) => ({ id, account, categoryId: "c", categoryName: "Dev", chargeable, startedAtUnix: Math.floor(Date.now() / 1000) - 3600, durationSeconds: 3600, projectId: null });
    answers.set("list_workspaces", () => [{ id: "t", name: "Team", colour: "#00f", parentId: null, archivedAt: null }]);
    answers.set("get_billing_settings", () => ({ currency: "GBP" }));
    answers.set("team_memberships", () => [{ workspaceId: "t", role: "owner", memberCount: 3 }]);
    answers.set("sync_session", () => ({ accountId: "me1" }));
    answers.set("team_roster", () => ({ activeMembers: [{ accountId: "ann", name: "Ann", email: "ann@x.test" }, { accountId: "bo", name: "", email: "bo@x.test" }] }));
    answers.set("resolve_rate", () => ({ costRate: 20, billRate: 50 }));
    answers.set("list_time_entries", () => [e("m", "me1", false), ...accounts.map((a) => e(a, a))]);
  };

  it.each([
    ["only the user's own time: no card", [], null],
    ["one teammate: no Members total", ["ann"], ["You", "Ann"]],
    ["two teammates: with Members total", ["ann", "bo"], ["You", "Ann", "bo@x.test", "Members total"]],
  ])("%s", async (_, accounts, names) => {
    setUp(accounts);
    render(<BusinessOverview detailIds={null} onOpenWorkspaceTimesheet={() => {}} />);
    await waitFor(() => expect(within(screen.getByTestId("business-workspaces")).queryByText("Whole business")).toBeTruthy());
    const card = screen.queryByTestId("team-hours");
    if (names === null) return expect(card).toBeNull();
    const rows = within(card!).getAllByRole("row").slice(1).map((r) => r.textContent);
    expect(rows.map((r) => names.find((n) => r!.includes(n)))).toEqual(names);
    expect(card!.textContent).toMatch(/^.*Your P&L may be lower than expected/s);
    fireEvent.click(within(card!).getAllByTitle("Show the per-Workspace split")[0]);
    const split = within(card!).getByText("Team · Dev").closest("tr")!;
    expect([...split.querySelectorAll("td")].map((td) => td.textContent).slice(0, 5)).toEqual(["Team · Dev", "1:00:00", "£20.00", "£0.00", "\u2212£20.00"]);
    expect(within(card!).getByTitle("Hide the per-Workspace split")).toBeTruthy();
  });
});

describe("a workspace the user no longer belongs to", () => {
  // The user's own time there stays on this computer: listed under the name the user knew,
  // marked, valued as a member's earnings, without a teammate's entry.
  const setUp = (listed: string[]) => {
    const at = Math.floor(Date.now() / 1000) - 7200;
    const e = (id: string, account: string | null, hours: number) => ({ id, account, categoryId: "c", categoryName: "Dev", chargeable: true, startedAtUnix: at, durationSeconds: hours * 3600, projectId: null });
    const names: Record<string, string> = { own: "Desk", gone: "Old Team" };
    answers.set("list_workspaces", () => listed.map((id) => ({ id, name: names[id], colour: "#0a0", parentId: null, archivedAt: null })));
    answers.set("time_left_workspaces", () => [{ workspaceId: "gone", name: "Old Team", leftAt: at, seconds: 7200 }]);
    answers.set("get_billing_settings", () => ({ currency: "GBP", incrementMinutes: 1, billingMode: "start" }));
    answers.set("team_memberships", () => []);
    answers.set("sync_session", () => ({ accountId: "me1" }));
    answers.set("resolve_rate", () => ({ costRate: 20, billRate: 50 }));
    answers.set("list_time_entries", (a) => (a.workspaceId === "own" ? [e("o", null, 1)] : [e("g", "me1", 2), e("t", "ann", 3)]));
  };
  const rows = () =>
    within(screen.getByTestId("business-workspaces"))
      .getAllByRole("row")
      .slice(1)
      .map((r) => [...r.querySelectorAll("td")].slice(0, 4).map((td) => td.textContent?.trim()));

  it.each([
    ["shown beside the others, marked", ["own"], [["Desk", "1:00:00", "£20.00", "£50.00"], ["Old Team (no longer in this workspace)", "2:00:00", "£0.00", "£40.00"]], "3:00:00"],
    ["a workspace here again shows once, as itself", ["own", "gone"], [["Desk", "1:00:00", "£20.00", "£50.00"], ["Old Team", "5:00:00", "£100.00", "£250.00"]], "6:00:00"],
  ])("%s", async (_, listed, expected, total) => {
    setUp(listed);
    const opened: string[] = [];
    render(<BusinessOverview detailIds={null} onOpenWorkspaceTimesheet={(id) => opened.push(id)} />);
    await waitFor(() => expect(within(screen.getByTestId("business-workspaces")).queryByText("Whole business")).toBeTruthy());
    expect(rows().slice(0, -1).sort()).toEqual(expected);
    expect(screen.getByText("Total time").parentElement!.textContent).toContain(total);
    fireEvent.click(within(screen.getByTestId("business-workspaces")).getByText(/Old Team/));
    expect(opened).toEqual(["gone"]);
  });
});

// The computer's zone is pinned so the dialogs' local dates are the same on every machine.
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = "Europe/London";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../../bridge/commands";
import { AlertsBell } from "../account/AccountActions";
import { stubResizeObserver } from "../../app/testBackend";
import { FindTimeDialog } from "./FindTimeDialog";
import { InviteDialog } from "./InviteDialog";
import { forgetMembershipsStore, storageKey, useMemberships } from "../../model/teams/memberships";
import { ShareWorkspaceDialog } from "./ShareWorkspaceDialog";
import { useTeamInvites } from "../account/TeamInvitations";
import { TeamScreen } from "./TeamScreen";

type Handler = (args: Record<string, unknown>) => unknown;

// A backend with exactly these commands; every call is kept with its arguments.
function fake(handlers: Record<string, Handler>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const be: Backend = {
    has: (n) => n in handlers,
    invoke: async <T,>(name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      const h = handlers[name];
      if (!h) throw `Command ${name} not found`;
      return (await h(args)) as T;
    },
  };
  const of = (name: string) => calls.filter((c) => c[0] === name).map((c) => c[1]);
  return { be, calls, of, names: () => calls.map((c) => c[0]) };
}

const fail = (text: string) => () => Promise.reject(text);
const MARKUP = `<img src=x onerror="alert(1)">Eve`;

beforeEach(() => {
  stubResizeObserver();
  localStorage.clear();
  forgetMembershipsStore();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("invite dialog", () => {
  const ws = { id: "w", name: "Acme" };
  const mount = (handlers: Record<string, Handler>, done = vi.fn(), close = vi.fn()) => {
    const f = fake(handlers);
    render(<InviteDialog be={f.be} open workspace={ws} all={[]} onClose={close} onFinished={done} />);
    return { ...f, done, close };
  };
  const add = (text: string) => {
    fireEvent.change(screen.getByLabelText("Email addresses"), { target: { value: text } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
  };

  it("adds the valid addresses once and explains what it refuses", () => {
    mount({});
    add("A@x.io, a@x.io, b@x.io");
    expect(screen.getAllByTestId("invite-row").map((r) => r.textContent)).toEqual([expect.stringContaining("a@x.io"), expect.stringContaining("b@x.io")]);
    add("b@x.io");
    expect(screen.getByRole("alert").textContent).toBe("b@x.io is already on the list.");
    add("c@x.io, nope");
    expect(screen.getByRole("alert").textContent).toBe(`"nope" doesn't look like an email address.`);
    expect(screen.getAllByTestId("invite-row")).toHaveLength(2);
    expect(screen.getByText(/2 people/)).toBeTruthy();
  });

  it("sends one invitation per row in order and stops at the first failure", async () => {
    const { of, done } = mount({
      team_invite: (a) => (a.email === "b@x.io" ? Promise.reject(`Something went wrong (HTTP 403): {"error":"no_write_permission"}`) : { hasAccount: true }),
    });
    add("a@x.io, b@x.io, c@x.io");
    fireEvent.click(screen.getAllByRole("button", { name: "Admin" })[0]);
    fireEvent.click(screen.getAllByRole("button", { name: "Report" })[1]);
    fireEvent.change(screen.getByPlaceholderText(/Hey team/), { target: { value: "  hi  " } });
    fireEvent.click(screen.getByRole("button", { name: "Send invitation" }));
    await screen.findByText("Only the Workspace's owner or an admin can invite people to it.");
    const sent = of("team_invite");
    expect(sent.map((a) => a.email)).toEqual(["a@x.io", "b@x.io"]);
    expect(sent[0]).toEqual({
      workspaceId: "w",
      workspaceName: "Acme",
      email: "a@x.io",
      role: "admin",
      permissions: { files: "rw", filesNoCopy: false, calendar: "rw", projects: "rw", kpi: false, shareCreds: false },
      message: "hi",
      workspaceIds: ["w"],
    });
    expect(sent[1].permissions).toMatchObject({ files: "none", calendar: "none", projects: "none", kpi: true });
    expect(done).not.toHaveBeenCalled();
  });

  it("stays open with a notice for addresses without an account", async () => {
    const { done, close, of } = mount({ team_invite: (a) => ({ hasAccount: a.email !== "b@x.io" }) });
    add("a@x.io, b@x.io");
    fireEvent.click(screen.getByRole("button", { name: "Send invitation" }));
    await screen.findByText(/b@x\.io has no Zorvane account yet, so it won't appear/);
    expect(screen.getByText("Invitations sent by email.")).toBeTruthy();
    expect(done).toHaveBeenCalledTimes(1);
    expect(close).not.toHaveBeenCalled();
    // What went is not offered again; the address they sign in with can be sent next.
    expect(screen.queryAllByTestId("invite-row")).toHaveLength(0);
    expect((screen.getByRole("button", { name: "Send invitation" }) as HTMLButtonElement).disabled).toBe(true);
    add("bee@x.io");
    fireEvent.click(screen.getByRole("button", { name: "Send invitation" }));
    await waitFor(() => expect(close).toHaveBeenCalledTimes(1));
    expect(of("team_invite").map((a) => a.email)).toEqual(["a@x.io", "b@x.io", "bee@x.io"]);
  });

  it("offers team contacts from two characters, names as text", async () => {
    const { of } = mount({ team_contacts: () => [{ email: "eve@x.io", name: MARKUP }, { email: "a@x.io", name: null }] });
    fireEvent.change(screen.getByLabelText("Email addresses"), { target: { value: "e" } });
    fireEvent.change(screen.getByLabelText("Email addresses"), { target: { value: "ev" } });
    const pick = await screen.findByText(MARKUP);
    expect(document.querySelector(".team-suggestions img")).toBeNull();
    expect(of("team_contacts")).toEqual([{ q: "ev" }]);
    fireEvent.click(pick);
    expect(screen.getByTestId("invite-row").textContent).toContain(MARKUP);
  });
});

const roster = {
  canManage: true,
  myRole: "owner",
  activeMembers: [
    { accountId: "o", email: "owner@x.io", name: "Olive Owner", role: "owner", permissions: null, budgetHours: null, budgetCostMinor: null },
    { accountId: "m", email: "mal@x.io", name: MARKUP, role: "member", permissions: { calendar: "read" }, budgetHours: null, budgetCostMinor: null },
  ],
  pending: [{ id: "i1", email: "pat@x.io", role: "admin", permissions: null, invitedAt: 0 }],
  inactive: [{ email: "gone@x.io", kind: "removed", at: 0 }],
};

describe("team screen", () => {
  const base: Record<string, Handler> = {
    team_roster: () => roster,
    member_roles_list: () => [{ accountId: "m", role: "Designer" }],
    member_role_set: () => null,
    sync_session: () => ({ accountId: "o", email: "owner@x.io" }),
    team_update_access: () => null,
    team_invite: () => ({}),
    team_remove_member: () => null,
    team_set_member_budget: () => null,
  };
  const mount = (extra: Record<string, Handler> = {}) => {
    const f = fake({ ...base, ...extra });
    render(<TeamScreen be={f.be} workspaceId="w" name="Acme" colour="#123456" />);
    return f;
  };

  it("lists members with effective access; names render as text; the owner's row opens nothing", async () => {
    mount();
    const rows = await screen.findAllByTestId("roster-row");
    expect(document.querySelector(".team-screen img")).toBeNull();
    expect(rows[1].textContent).toContain(MARKUP);
    expect(within(rows[1]).getAllByRole("cell").map((c) => c.textContent).slice(1)).toEqual(["Member", "R/W", "Read", "R/W"]);
    await screen.findByText("You");
    fireEvent.click(rows[0]);
    expect(screen.queryByTestId("member-editor")).toBeNull();
    fireEvent.click(rows[1]);
    expect(screen.getByTestId("member-editor")).toBeTruthy();
  });

  it("saves the whole map, sends 'See logged emails?' as emails and contacts", async () => {
    const f = mount();
    fireEvent.click((await screen.findAllByTestId("roster-row"))[1]);
    const save = screen.getByRole("button", { name: "Save changes" });
    expect((save as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(screen.getByRole("group", { name: "See logged emails?" })).getByRole("button", { name: "Show" }));
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(f.of("team_update_access")).toHaveLength(1));
    expect(f.of("team_update_access")[0]).toEqual({
      workspaceId: "w",
      accountId: "m",
      role: "member",
      permissions: { kpi: false, contacts: true, funnel: false, emails: true, shareCreds: false, files: "rw", filesNoCopy: false, calendar: "read", projects: "rw", defaultCategoryId: null },
    });
    expect(screen.queryByTestId("member-editor")).toBeNull();
  });

  it("a failed save shows its text without 'Error:' and reloads", async () => {
    const f = mount({ team_update_access: fail("Error:  Only the workspace owner or an admin can do that.") });
    fireEvent.click((await screen.findAllByTestId("roster-row"))[1]);
    fireEvent.click(within(screen.getByRole("group", { name: "Access level" })).getByRole("button", { name: "Admin" }));
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await screen.findByText("Only the workspace owner or an admin can do that.");
    expect(f.of("team_roster").length).toBeGreaterThanOrEqual(2);
  });

  it("the job role is trimmed and set on blur; the budget sends money in hundredths, halves up", async () => {
    const f = mount();
    fireEvent.click((await screen.findAllByTestId("roster-row"))[1]);
    const job = screen.getByLabelText("Job role") as HTMLInputElement;
    await waitFor(() => expect(job.value).toBe("Designer"));
    fireEvent.change(job, { target: { value: "  Developer " } });
    fireEvent.blur(job);
    expect(f.of("member_role_set")).toEqual([{ workspaceId: "w", accountId: "m", role: "Developer" }]);
    fireEvent.click(screen.getByRole("button", { name: "Money" }));
    const amount = screen.getByLabelText("Budget amount");
    fireEvent.change(amount, { target: { value: "12.345" } });
    fireEvent.blur(amount);
    expect(f.of("team_set_member_budget").at(-1)).toEqual({ workspaceId: "w", accountId: "m", budgetHours: null, budgetCostMinor: 1235 });
    expect(screen.getByText("£")).toBeTruthy();
  });

  it("lists a teammate invited again once, as pending, and counts them once", async () => {
    mount({ team_roster: () => ({ ...roster, inactive: [...roster.inactive, { email: "Pat@x.io", kind: "removed", at: 5 }] }) });
    const pending = await screen.findByTestId("pending-row");
    expect(pending.textContent).toContain("pat@x.io");
    expect(screen.getAllByTestId("inactive-row").map((r) => r.textContent)).toEqual([expect.stringContaining("gone@x.io")]);
    expect(screen.getByText("Pending & inactive · 2")).toBeTruthy();
  });

  it("Reinvite sends role member with the member defaults, whatever the invitation had", async () => {
    const f = mount();
    const pending = await screen.findByTestId("pending-row");
    fireEvent.click(within(pending).getByRole("button", { name: "Reinvite" }));
    await waitFor(() => expect(f.of("team_invite")).toHaveLength(1));
    expect(f.of("team_invite")[0]).toMatchObject({ email: "pat@x.io", role: "member", workspaceName: "Acme", permissions: { files: "rw", calendar: "rw", projects: "rw", kpi: false } });
    expect(screen.queryByTestId("member-editor")).toBeNull();
    expect(screen.getByTestId("inactive-row").textContent).toContain("Removed");
  });

  it.each<[string, unknown, string[], RegExp | null]>([
    ["no work: removed without a real run", { tasks: 0, events: 0, attendeeOnly: 0 }, ["dry", "team_remove_member"], null],
    ["attendee-only work still leaves the attendee lists", { tasks: 0, events: 0, attendeeOnly: 2 }, ["dry", "real", "team_remove_member"], null],
    ["open work moves to the owner, named 'you'", { tasks: 1, events: 2, attendeeOnly: 0 }, ["dry", "real", "team_remove_member"], /Their open work moves to you: 1 task and 2 calendar entries/],
  ])("removing: %s", async (_, counts, order, sentence) => {
    const f = mount({ team_reassign_departing: () => counts, pwshare_reconcile_now: () => ({}) });
    fireEvent.click((await screen.findAllByTestId("roster-row"))[1]);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    const dialog = await screen.findByTestId("team-confirm");
    expect(dialog.textContent).toContain(`Remove ${MARKUP} from "Acme"? They'll lose access on their next sync.`);
    if (sentence) expect(dialog.textContent).toMatch(sentence);
    else expect(dialog.textContent).not.toContain("open work");
    fireEvent.click(within(dialog).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(f.of("team_remove_member")).toHaveLength(1));
    const steps = f.calls.filter(([n]) => n === "team_reassign_departing" || n === "team_remove_member").map(([n, a]) => (n === "team_remove_member" ? n : a.dryRun ? "dry" : "real"));
    expect(steps).toEqual(order);
    expect(f.of("team_reassign_departing")[0]).toEqual({ workspaceId: "w", fromAccount: "m", fromEmail: "mal@x.io", toAccount: "o", dryRun: true });
    // The removed member's password access ends with a sharing pass right after.
    await waitFor(() => expect(f.of("pwshare_reconcile_now")).toHaveLength(1));
    const names = f.calls.map(([n]) => n);
    expect(names.lastIndexOf("pwshare_reconcile_now")).toBeGreaterThan(names.indexOf("team_remove_member"));
  });

  it("a failed dry run shows its text and removes no one", async () => {
    const f = mount({ team_reassign_departing: fail("Calendar hand-over isn't available."), pwshare_reconcile_now: () => ({}) });
    fireEvent.click((await screen.findAllByTestId("roster-row"))[1]);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await screen.findByText("Calendar hand-over isn't available.");
    expect(f.of("team_remove_member")).toEqual([]);
    expect(f.of("pwshare_reconcile_now")).toEqual([]);
  });

  it("a refused removal starts no sharing pass", async () => {
    const f = mount({ team_reassign_departing: () => ({ tasks: 0, events: 0, attendeeOnly: 0 }), team_remove_member: fail("Error: Not allowed."), pwshare_reconcile_now: () => ({}) });
    fireEvent.click((await screen.findAllByTestId("roster-row"))[1]);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    fireEvent.click(within(await screen.findByTestId("team-confirm")).getByRole("button", { name: "Remove" }));
    await screen.findByText("Not allowed.");
    expect(f.of("pwshare_reconcile_now")).toEqual([]);
  });

  it("an ended session shows the roster error, no members and no management", async () => {
    mount({ team_roster: fail("HTTP status client error (401 Unauthorized) for url (http://x/v1/teams/w/roster)") });
    await screen.findByText(/401 Unauthorized/);
    expect(screen.queryAllByTestId("roster-row")).toEqual([]);
    expect(screen.queryByRole("button", { name: "Invite members" })).toBeNull();
  });
});

describe("Share workspace dialog", () => {
  const members = [
    { accountId: "o", email: "owner@x.io", name: "Olive", role: "owner", status: "active" },
    { accountId: "a", email: "adam@x.io", name: "Adam", role: "admin", status: "active" },
    { accountId: "m", email: "mia@x.io", name: MARKUP, role: "member", status: "active" },
  ];
  const handlers = (email: string, canManage: boolean): Record<string, Handler> => ({
    team_list_members: () => ({ members, canManage }),
    team_workspace_invites: () => [{ id: "i", email: "pat@x.io", role: "member" }],
    team_withdraw_invite: () => null,
    team_invite: () => ({}),
    team_remove_member: () => null,
    team_transfer: () => null,
    team_leave: () => null,
    sync_session: () => ({ accountId: "me", email }),
  });
  const mount = (email: string, canManage: boolean) => {
    const f = fake(handlers(email, canManage));
    const changed = vi.fn();
    render(<ShareWorkspaceDialog be={f.be} workspace={{ id: "w", name: "Acme" }} all={[]} onClose={() => {}} onChanged={changed} />);
    return { ...f, changed };
  };

  it.each<[string, string, boolean, { invite: boolean; pending: boolean; remove: boolean; transfer: boolean; leave: boolean }]>([
    ["member", "mia@x.io", false, { invite: false, pending: false, remove: false, transfer: false, leave: true }],
    ["admin", "adam@x.io", true, { invite: true, pending: true, remove: true, transfer: false, leave: true }],
    ["owner", "owner@x.io", true, { invite: true, pending: true, remove: true, transfer: true, leave: false }],
  ])("a %s sees the controls of their role", async (_, email, canManage, want) => {
    mount(email, canManage);
    await waitFor(() => expect(screen.queryByText("Loading…")).toBeNull());
    await screen.findByText(/ · you$/);
    const got = {
      invite: !!screen.queryByRole("button", { name: "Invite members" }),
      pending: !!screen.queryByText("Pending invites"),
      remove: screen.queryAllByRole("button", { name: "Remove from team" }).length > 0,
      transfer: screen.queryAllByRole("button", { name: "Make owner (transfer)" }).length > 0,
      leave: !!screen.queryByRole("button", { name: "Leave team" }),
    };
    expect(got).toEqual(want);
    expect(document.querySelector("[data-testid=share-dialog] img")).toBeNull();
  });

  it("an owner missing from the list reads 'owner · you' first", async () => {
    mount("boss@x.io", true);
    await screen.findByText("owner · you");
    expect(screen.getByText("boss@x.io")).toBeTruthy();
  });

  it("a failed list shows its text and stops 'Loading…'", async () => {
    const f = fake({ ...handlers("mia@x.io", false), team_list_members: fail("Error: Not signed in.") });
    render(<ShareWorkspaceDialog be={f.be} workspace={{ id: "w", name: "Acme" }} all={[]} onClose={() => {}} onChanged={() => {}} />);
    await screen.findByText("Not signed in.");
    expect(screen.queryByText("Loading…")).toBeNull();
  });

  it("removes a member without work at once, starts a sharing pass and tells the opener", async () => {
    const f = fake({ ...handlers("owner@x.io", true), pwshare_reconcile_now: () => ({}) });
    const changed = vi.fn();
    render(<ShareWorkspaceDialog be={f.be} workspace={{ id: "w", name: "Acme" }} all={[]} onClose={() => {}} onChanged={changed} />);
    const row = (await screen.findAllByTestId("share-member"))[2];
    fireEvent.click(within(row).getByRole("button", { name: "Remove from team" }));
    await waitFor(() => expect(changed).toHaveBeenCalled());
    expect(f.of("team_remove_member")).toEqual([{ workspaceId: "w", accountId: "m" }]);
    expect(f.of("pwshare_reconcile_now")).toEqual([{}]);
  });
});

describe("team invitations in the Alerts bell", () => {
  const invites = [{ id: "i1", workspaceId: "w", workspaceName: MARKUP, role: "member", message: "join us", invitedByEmail: "ann@x.io", createdAt: 0 }];
  function Bell({ be }: { be: Backend }) {
    const team = useTeamInvites(be);
    return <AlertsBell notices={[]} onDismiss={() => {}} onOpenSettings={() => {}} teamInvites={team} />;
  }
  const open = () => fireEvent.keyDown(screen.getByRole("button", { name: "Alerts" }), { key: "Enter" });

  it("counts the invitations; Accept joins, then pushes and pulls", async () => {
    const f = fake({ team_my_invites: () => invites, team_accept_invite: () => "w", team_decline_invite: () => null, sync_push: () => null, sync_pull: () => null });
    render(<Bell be={f.be} />);
    await waitFor(() => expect(screen.getByTestId("alerts-badge").textContent).toBe("1"));
    open();
    const row = await screen.findByTestId("team-invite");
    expect(row.textContent).toContain(MARKUP);
    expect(row.textContent).toContain("ann@x.io · joining as member");
    expect(row.textContent).toContain("“join us”");
    fireEvent.click(within(row).getByRole("button", { name: "Accept" }));
    await waitFor(() => expect(screen.queryByTestId("team-invite")).toBeNull());
    expect(f.names().filter((n) => n !== "team_my_invites")).toEqual(["team_accept_invite", "sync_push", "sync_pull"]);
    expect(f.of("team_accept_invite")).toEqual([{ id: "i1" }]);
  });

  it("a failed Decline shows its text and keeps the invitation", async () => {
    const f = fake({ team_my_invites: () => invites, team_decline_invite: fail("Error: That invitation is no longer available."), team_accept_invite: () => "" });
    render(<Bell be={f.be} />);
    await waitFor(() => expect(screen.getByTestId("alerts-badge")).toBeTruthy());
    open();
    fireEvent.click(within(await screen.findByTestId("team-invite")).getByRole("button", { name: "Decline" }));
    await screen.findByText("That invitation is no longer available.");
    expect(screen.getByTestId("team-invite")).toBeTruthy();
  });

  it.each<[string, string]>([
    ["Not signed in.", "Sign in again to see them."],
    ["error sending request", "Zorvane will keep trying."],
  ])("a failed check (%s) says so", async (err, hint) => {
    const f = fake({ team_my_invites: fail(err) });
    render(<Bell be={f.be} />);
    await waitFor(() => expect(f.names()).toContain("team_my_invites"));
    open();
    await screen.findByText(`Couldn't check for invitations. ${hint}`);
  });
});

describe("memberships store", () => {
  function Probe({ be, account }: { be: Backend; account: string | null }) {
    const s = useMemberships(be, account);
    return <p data-testid="probe">{JSON.stringify({ n: s.list?.map((m) => m.workspaceId) ?? null, ended: s.ended })}</p>;
  }

  it("shows the stored list until the first answer, then keeps the answer", async () => {
    localStorage.setItem(storageKey("acc"), JSON.stringify([{ workspaceId: "old", role: "owner", memberCount: 2, pendingCount: 0 }]));
    let answer: (v: unknown) => void = () => {};
    const f = fake({ team_memberships: () => new Promise((r) => (answer = r)) });
    render(<Probe be={f.be} account="acc" />);
    expect(screen.getByTestId("probe").textContent).toBe(JSON.stringify({ n: ["old"], ended: false }));
    await act(async () => answer([{ workspaceId: "new", role: "member", memberCount: 3 }]));
    expect(screen.getByTestId("probe").textContent).toBe(JSON.stringify({ n: ["new"], ended: false }));
    expect(JSON.parse(localStorage.getItem(storageKey("acc"))!)[0].workspaceId).toBe("new");
  });

  it("keeps the list it has when the account becomes known after the first answer", async () => {
    let answer: (v: unknown) => void = () => {};
    const f = fake({ team_memberships: () => new Promise((r) => (answer = r)) });
    const { rerender } = render(<Probe be={f.be} account={null} />);
    await act(async () => answer([{ workspaceId: "w", role: "member", memberCount: 2 }]));
    expect(screen.getByTestId("probe").textContent).toBe(JSON.stringify({ n: ["w"], ended: false }));
    rerender(<Probe be={f.be} account="acc" />);
    expect(screen.getByTestId("probe").textContent).toBe(JSON.stringify({ n: ["w"], ended: false }));
    await act(async () => answer([{ workspaceId: "w", role: "member", memberCount: 2 }]));
  });

  it("'401' in the error means the session ended; the list stays", async () => {
    localStorage.setItem(storageKey("acc"), JSON.stringify([{ workspaceId: "old", role: "owner", memberCount: 2, pendingCount: 0 }]));
    const f = fake({ team_memberships: fail("HTTP status client error (401 Unauthorized) for url (x)") });
    render(<Probe be={f.be} account="acc" />);
    await waitFor(() => expect(screen.getByTestId("probe").textContent).toBe(JSON.stringify({ n: ["old"], ended: true })));
  });

});

describe("Find a time", () => {
  const people = [
    { accountId: "me", label: "Me" },
    { accountId: "b", label: MARKUP },
  ];
  const free = (id: string) => ({ accountId: id, busy: [], availability: { tz: "UTC", workStart: "09:00", workEnd: "17:00", workDays: [0, 1, 2, 3, 4, 5, 6] } });

  it("shows the slots everyone has; without a booking road the rows are information only", async () => {
    const fetcher = vi.fn(async (ids: string[]) => ids.map(free));
    render(<FindTimeDialog people={people} myAccountId="me" fetcher={fetcher} initialFrom="2030-01-07" initialTo="2030-01-08" onPick={null} onClose={() => {}} />);
    expect(screen.getByText(/\(you\)/)).toBeTruthy();
    const rows = await screen.findAllByTestId("slot-row");
    expect(rows.length).toBe(4);
    expect(within(rows[0]).queryByRole("button")).toBeNull();
    expect(rows[0].textContent).toContain("all 2 free");
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(document.querySelector("[data-testid=find-time-dialog] img")).toBeNull();
  });

  it("picking a slot hands it and the chosen people to the opener; nobody chosen asks for someone", async () => {
    const pick = vi.fn();
    render(<FindTimeDialog people={people} myAccountId="me" fetcher={async (ids) => ids.map(free)} initialFrom="2030-01-07" initialTo="2030-01-07" onPick={pick} onClose={() => {}} />);
    const rows = await screen.findAllByTestId("slot-row");
    fireEvent.click(within(rows[0]).getByRole("button"));
    expect(pick).toHaveBeenCalledWith({ startUnix: Date.parse("2030-01-07T09:00:00Z") / 1000, endUnix: Date.parse("2030-01-07T09:30:00Z") / 1000 }, ["me", "b"]);
    fireEvent.click(screen.getByRole("button", { name: /Me/ }));
    fireEvent.click(screen.getByRole("button", { name: MARKUP }));
    await screen.findByText("Pick at least one person.");
  });

  it("drops a fetch that answers after the inputs changed", async () => {
    const answers: Array<(v: unknown) => void> = [];
    const fetcher = vi.fn(() => new Promise<never>((r) => answers.push(r as (v: unknown) => void)));
    render(<FindTimeDialog people={people} myAccountId="me" fetcher={fetcher} initialFrom="2030-01-07" initialTo="2030-01-07" onPick={null} onClose={() => {}} />);
    await waitFor(() => expect(fetcher).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByRole("button", { name: MARKUP }));
    await waitFor(() => expect(fetcher).toHaveBeenCalledTimes(2));
    await act(async () => answers[0]([free("me"), { ...free("b"), availability: null }]));
    expect(screen.queryAllByTestId("slot-row")).toEqual([]);
    expect(screen.getByText("Checking calendars…")).toBeTruthy();
    await act(async () => answers[1]([free("me")]));
    expect((await screen.findAllByTestId("slot-row")).length).toBe(2);
  });
});

describe("granting password access asks for the sharing consent first", () => {
  const base: Record<string, Handler> = {
    team_roster: () => roster,
    sync_session: () => ({ accountId: "o", email: "owner@x.io" }),
    team_update_access: () => null,
    team_invite: () => ({ hasAccount: true }),
    pwshare_ack_consent: () => null,
    pwshare_shared_preview: () => [],
    pwshare_reconcile_now: () => null,
  };
  const mount = (consentAcked: boolean) => {
    const f = fake({ ...base, pwshare_status: () => ({ consentAcked, iOwnIt: false }) });
    render(<TeamScreen be={f.be} workspaceId="w" name="Acme" colour="#123456" />);
    return f;
  };
  const grantMal = async () => {
    fireEvent.click((await screen.findAllByTestId("roster-row"))[1]);
    fireEvent.click(screen.getByLabelText("Share passwords?"));
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
  };
  const accept = async () => {
    fireEvent.click(await screen.findByLabelText("I understand and accept the risks"));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  };

  it("ticks the members who get shared passwords and says the column is live", async () => {
    mount(true);
    const rows = await screen.findAllByTestId("roster-row");
    expect(within(rows[0]).getAllByRole("cell").at(-1)!.textContent).toBe("✓");
    expect(within(rows[1]).getAllByRole("cell").at(-1)!.textContent).toBe("");
    expect(screen.getByText("* captured — not enforced yet. Creds is live: ticked members get this Workspace's shared passwords.")).toBeTruthy();
  });

  it("saves a member's password access only after the consent, then reconciles", async () => {
    const f = mount(false);
    await grantMal();
    await screen.findByText("Sharing passwords with your team");
    expect(f.of("team_update_access")).toHaveLength(0);
    await accept();
    await waitFor(() => expect(f.of("team_update_access")).toHaveLength(1));
    expect(f.of("team_update_access")[0].permissions).toMatchObject({ shareCreds: true });
    await waitFor(() => expect(f.names().filter((n) => ["pwshare_ack_consent", "team_update_access", "pwshare_reconcile_now"].includes(n))).toEqual(["pwshare_ack_consent", "team_update_access", "pwshare_reconcile_now"]));
  });

  it("keeps the edit and saves nothing when the consent is cancelled", async () => {
    const f = mount(false);
    await grantMal();
    await screen.findByText("Sharing passwords with your team");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByText("Sharing passwords with your team")).toBeNull());
    expect(f.of("team_update_access")).toHaveLength(0);
    expect(f.of("pwshare_ack_consent")).toHaveLength(0);
    expect((screen.getByLabelText("Share passwords?") as HTMLInputElement).checked).toBe(true);
  });

  it("saves at once once the consent was given, and asks nothing for a save without password access", async () => {
    const f = mount(true);
    await grantMal();
    await waitFor(() => expect(f.of("team_update_access")).toHaveLength(1));
    expect(screen.queryByText("Sharing passwords with your team")).toBeNull();
    cleanup();

    const g = mount(false);
    fireEvent.click((await screen.findAllByTestId("roster-row"))[1]);
    fireEvent.click(within(screen.getByRole("group", { name: "Access level" })).getByRole("button", { name: "Admin" }));
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(g.of("team_update_access")).toHaveLength(1));
    expect(g.of("pwshare_ack_consent")).toHaveLength(0);
  });

  it("sends an invitation with password access only after the consent", async () => {
    const f = fake({ ...base, pwshare_status: () => ({ consentAcked: false }) });
    render(<InviteDialog be={f.be} open workspace={{ id: "w", name: "Acme" }} all={[]} onClose={vi.fn()} onFinished={vi.fn()} />);
    fireEvent.change(screen.getByLabelText("Email addresses"), { target: { value: "a@x.io" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    fireEvent.click(screen.getByLabelText("Pass?"));
    fireEvent.click(screen.getByRole("button", { name: "Send invitation" }));
    await screen.findByText("Sharing passwords with your team");
    expect(f.of("team_invite")).toHaveLength(0);
    await accept();
    await waitFor(() => expect(f.of("team_invite")).toHaveLength(1));
    expect(f.of("team_invite")[0].permissions).toMatchObject({ shareCreds: true });
    expect(f.of("pwshare_ack_consent")).toHaveLength(1);
  });
});

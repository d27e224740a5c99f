import { describe, expect, it } from "vitest";
import {
  budgetStart, budgetToSend, cardTeamButton, defaultMap, effectiveMap, handOverPanelText, hasOwnWork, inviteErrorText, inviteFamily,
  levelLabel, memberBadge, nameInitials, needsRealRun, noAccountNotice, parseAddresses, readHandOver, removeConfirmText, roleLabel,
  seesArea, sessionEnded, shareDialogRole, validAddress, type MembershipRecord,
} from "./logic";

describe("addresses", () => {
  it.each<[string, boolean]>([
    ["ann@example.com", true],
    ["o'neil+tag@mail.example.co", true],
    ["a_b-c@x-y.io", true],
    [" ann@example.com ", true],
    [".ann@example.com", false],
    ["an..n@example.com", false],
    ["ann.@example.com", false],
    ["ann@-x.com", false],
    ["ann@example.c", false],
    ["ann@example.c0m", false],
    ["ann@localhost", false],
    ["ann example@x.com", false],
  ])("%j valid: %s", (a, ok) => expect(validAddress(a)).toBe(ok));

  it.each<[string, string[], string[], string | null]>([
    ["A@x.io, a@x.io", [], ["a@x.io"], null],
    ["a@x.io, , b@x.io", ["b@x.io"], ["a@x.io"], null],
    ["a@x.io, nope", [], [], `"nope" doesn't look like an email address.`],
    ["bad, worse@", [], [], `"bad", "worse@" don't look like email addresses.`],
    ["a@x.io", ["a@x.io"], [], "a@x.io is already on the list."],
    ["a@x.io,b@x.io", ["a@x.io", "b@x.io"], [], "a@x.io, b@x.io are already on the list."],
  ])("%j with %j listed adds %j", (text, listed, add, error) => {
    expect(parseAddresses(text, listed)).toEqual({ add, error });
  });
});

describe("invitation errors", () => {
  it.each<[string, string]>([
    ["Error: invalid email address", `"a@x.io", "b@x.io" doesn't look like an email address.`],
    ["Something went wrong (HTTP 403): {\"error\":\"no_write_permission\"}", "Only the Workspace's owner or an admin can invite people to it."],
    ["not_a_member", "Only the Workspace's owner or an admin can invite people to it."],
    ['Something went wrong (HTTP 400): {"error":"x","detail":"Address \\"blocked\\""}', 'Address "blocked"'],
    ["Error:   They're already a member of this workspace.", "They're already a member of this workspace."],
  ])("%j shows %j", (raw, shown) => expect(inviteErrorText(raw, ["a@x.io", "b@x.io"])).toBe(shown));

  it("words the no-account notice for one and several", () => {
    expect(noAccountNotice(["a@x.io"], 1)).toEqual({
      lead: "Invitation sent by email.",
      text: "a@x.io has no Zorvane account yet, so it won't appear in the app until they sign up. If that address looks wrong, invite the one they actually sign in with.",
    });
    expect(noAccountNotice(["a@x.io", "b@x.io"], 3).text).toMatch(/^a@x\.io, b@x\.io have no Zorvane account yet, so they won't/);
    expect(noAccountNotice(["a@x.io"], 3).lead).toBe("Invitations sent by email.");
  });
});

describe("access maps", () => {
  it.each<[string, unknown, Partial<ReturnType<typeof defaultMap>>]>([
    ["member", null, { files: "rw", calendar: "rw", projects: "rw", kpi: false, contacts: false }],
    ["reporting_only", undefined, { files: "none", kpi: true, projects: "none" }],
    ["owner", {}, { projects: "create", shareCreds: true, emails: true }],
    ["member", { calendar: "read", emails: true }, { calendar: "read", emails: true, files: "rw" }],
    ["member", "rw", { calendar: "rw" }],
    ["member", ["none"], { calendar: "rw" }],
    ["strange", null, { files: "rw", kpi: false }],
  ])("%s with %j", (role, stored, want) => {
    expect(effectiveMap(role, stored)).toMatchObject(want);
  });

  it("owners and admins see every area whatever is stored", () => {
    expect(seesArea("owner", { calendar: "none" }, "calendar")).toBe(true);
    expect(seesArea("admin", { contacts: false }, "contacts")).toBe(true);
    expect(seesArea("member", { calendar: "none" }, "calendar")).toBe(false);
    expect(seesArea("member", null, "contacts")).toBe(false);
    expect(seesArea("member", { contacts: true }, "contacts")).toBe(true);
  });

  it.each<[string | null, string, string, string]>([
    ["Ann Lee Smith", "a@x.io", "AL", "AS"],
    ["ann", "a@x.io", "AN", "A"],
    ["", "zed@x.io", "?", "Z"],
    [null, "", "?", "?"],
  ])("initials of %j", (name, email, initials, badge) => {
    expect(nameInitials(name)).toBe(initials);
    expect(memberBadge(name, email)).toBe(badge);
  });

  it("labels roles and levels", () => {
    expect(["owner", "admin", "member", "reporting_only", "guest"].map(roleLabel)).toEqual(["Owner", "Admin", "Member", "Reporting Only", "guest"]);
    expect(["none", "read", "rw", "create"].map(levelLabel)).toEqual(["None", "Read", "R/W", "Create"]);
  });
});

describe("budgets", () => {
  it.each<["hours" | "money", string, number | null, number | null]>([
    ["money", "12.345", null, 1235],
    ["money", "19.99", null, 1999],
    ["money", "0.005", null, 1],
    ["hours", "7.5", 8, null],
    ["hours", "7.49", 7, null],
    ["hours", "-2.5", -2, null],
    ["hours", "", null, null],
    ["money", "abc", null, null],
    ["money", "Infinity", null, null],
  ])("%s %j sends hours %s, money %s", (mode, text, budgetHours, budgetCostMinor) => {
    expect(budgetToSend(mode, text)).toEqual({ budgetHours, budgetCostMinor });
  });

  it("opens in money mode when a cost budget is set", () => {
    expect(budgetStart({ budgetCostMinor: 1999, budgetHours: 5 })).toEqual({ mode: "money", text: "19.99" });
    expect(budgetStart({ budgetHours: 5 })).toEqual({ mode: "hours", text: "5" });
    expect(budgetStart({})).toEqual({ mode: "hours", text: "" });
  });
});

describe("removal decisions", () => {
  it.each<[unknown, boolean, boolean]>([
    [{ tasks: 0, events: 0, attendeeOnly: 0 }, false, false],
    [{ tasks: 0, events: 0, attendeeOnly: 2 }, true, false],
    [{ tasks: 1, events: 0, attendeeOnly: 0 }, true, true],
    [{ tasks: "3", events: -1 }, false, false],
    [null, false, false],
  ])("%j: real run %s, asks %s", (raw, real, asks) => {
    const h = readHandOver(raw);
    expect([needsRealRun(h), hasOwnWork(h)]).toEqual([real, asks]);
  });

  it("words the confirmation and the panel", () => {
    const none = readHandOver({ tasks: 0, events: 0, attendeeOnly: 1 });
    expect(removeConfirmText("Bob", "Acme", none, "you")).toBe(
      `Remove Bob from "Acme"? They'll lose access on their next sync. Time they recorded here but had not yet sent leaves with them, kept on their own computer.`,
    );
    const some = readHandOver({ tasks: 1, events: 2 });
    expect(removeConfirmText("Bob", "Acme", some, "Ann")).toContain("Their open work moves to Ann: 1 task and 2 calendar entries, through the usual");
    expect(handOverPanelText(readHandOver({ tasks: 2, events: 1 }), "you")).toMatch(/^They have open work here: 2 tasks and 1 calendar entry\. Removing them hands it to you through/);
    // Both say what leaves with the member.
    for (const text of [removeConfirmText("Bob", "Acme", some, "Ann"), handOverPanelText(some, "you")])
      expect(text).toContain(" Time they recorded here but had not yet sent leaves with them, kept on their own computer.");
  });
});

describe("memberships", () => {
  const m = (role: string, memberCount: number, pendingCount = 0): MembershipRecord => ({ workspaceId: "w", role, memberCount, pendingCount });
  it.each<[MembershipRecord | undefined, string, string]>([
    [undefined, "Add team", "Share this workspace"],
    [m("owner", 1), "Add team", "Share this workspace"],
    [m("owner", 1, 1), "Manage team", "Manage team"],
    [m("owner", 3), "Manage team", "Manage team"],
    [m("member", 2), "Team", "Team members"],
  ])("card button for %j", (ms, label, title) => {
    expect(cardTeamButton(ms)).toMatchObject({ label, title });
  });

  it.each<[string | null, boolean]>([
    ["HTTP status client error (401 Unauthorized) for url (https://x/v1/teams/memberships)", true],
    ["401", true],
    ["error 4015", false],
    ["Not signed in.", false],
    [null, false],
  ])("%j ends the session: %s", (t, ended) => expect(sessionEnded(t)).toBe(ended));

  it("the Share dialog's own role", () => {
    const members = [{ email: "a@x.io", role: "admin" }];
    expect(shareDialogRole(members, "a@x.io", true)).toBe("admin");
    expect(shareDialogRole(members, "o@x.io", true)).toBe("owner");
    expect(shareDialogRole(members, "o@x.io", false)).toBeNull();
    expect(shareDialogRole(members, "", false)).toBeNull();
  });

  it("an invitation's family is the parent and its live children", () => {
    const w = (id: string, parentId: string | null, archivedAt: string | null = null) => ({ id, parentId, archivedAt });
    const all = [w("p", null), w("a", "p"), w("b", "p", "2026"), w("c", "p"), w("x", null)];
    expect(inviteFamily(all, "a").map((x) => x.id)).toEqual(["p", "a", "c"]);
    expect(inviteFamily(all, "x").map((x) => x.id)).toEqual(["x"]);
  });
});

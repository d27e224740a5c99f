import { describe, expect, it } from "vitest";
import {
  badgeText,
  bookedText,
  bookingPeople,
  bookingPlace,
  inviteIdsOf,
  waitingInvite,
  type ChatMembership,
  cardChatCount,
  cardChatTitle,
  colourOf,
  conversationTitle,
  EMOJI,
  fileCardName,
  fileSize,
  filterConversations,
  hoverOf,
  isOfflineError,
  labelOf,
  listedConversations,
  personInitials,
  pictureOf,
  rememberContacts,
  searchText,
  seenBy,
  sharedWorkspace,
  timeLabel,
  unreadCounts,
  withKnownNames,
  type ChatContact,
  type ChatConversation,
  type ChatMessage,
  type People,
} from "./logic";

const contact = (accountId: string, name: string | null, extra: Partial<ChatContact> = {}): ChatContact => ({
  accountId,
  name,
  email: `${accountId}@x.test`,
  avatar: `pic-${accountId}`,
  former: false,
  sharedWorkspaceIds: ["w1"],
  ...extra,
});
const people: People = {
  me: "me",
  contacts: [contact("ben", "Ben Brown"), contact("cat", ""), contact("old", "Olga Old", { former: true, sharedWorkspaceIds: [] }), contact("sub", "Sue", { sharedWorkspaceIds: ["w2", "w1"] })],
};
const conv = (over: Partial<ChatConversation>): ChatConversation => ({ id: "c", kind: "dm", workspaceId: null, memberIds: [], unread: 0, lastMessage: null, lastMsgAt: null, ...over });
const names = new Map([["w1", "Work"]]);
const msg = (over: Partial<ChatMessage>): ChatMessage => ({ id: "m", seq: 1, senderId: "ben", kind: "text", body: "", createdAt: 0, editedAt: null, deleted: false, ...over });

describe("names, labels and titles", () => {
  it.each([
    ["me", "You", "You", "pic-me"],
    ["ben", "Ben Brown", "Ben Brown", "pic-ben"],
    ["cat", "cat@x.test", "cat@x.test", "pic-cat"],
    ["old", "OO", "Former member", null],
    ["gone", "Former member", "Former member", null],
  ])("%s is labelled %s", (id, label, hover, picture) => {
    expect(labelOf(people, id)).toBe(label);
    expect(hoverOf(people, id)).toBe(hover);
    expect(pictureOf(people, id, "pic-me")).toBe(picture);
  });

  it.each<[Partial<ChatConversation>, string]>([
    [{ kind: "team", workspaceId: "w1" }, "Work"],
    [{ kind: "team", workspaceId: "w9" }, "Team chat"],
    [{ kind: "group", title: "Launch", memberIds: ["me", "ben"] }, "Launch"],
    [{ kind: "group", title: "", memberIds: ["me", "ben", "gone"] }, "Ben Brown, Former member"],
    [{ kind: "group", memberIds: ["me"] }, "Group"],
    [{ kind: "dm", memberIds: ["me", "cat"] }, "cat@x.test"],
    [{ kind: "dm", memberIds: ["me"] }, "Direct message"],
  ])("%j is titled %s", (over, title) => {
    expect(conversationTitle(conv(over), people, names)).toBe(title);
  });

  it("initials, colours, times and sizes", () => {
    expect(personInitials("Ada Mary Lovelace", "")).toBe("AL");
    expect(personInitials("", "zed@x")).toBe("Z");
    expect(personInitials(null, "")).toBe("?");
    // The hash walks UTF-16 code units: h = h*31 + c (mod 2^32), colour h mod 8.
    expect(colourOf("")).toBe("#17805f");
    expect(colourOf("a")).toBe(["#17805f", "#7556f0", "#4b66e3", "#bc4782", "#c94342", "#2e74ba", "#b046ae", "#0d816b"][97 % 8]);
    expect(colourOf("a".repeat(40))).toMatch(/^#[0-9a-f]{6}$/);
    const now = new Date(2026, 4, 12, 15, 0);
    expect(timeLabel(new Date(2026, 4, 12, 9, 5).getTime(), now)).toBe("09:05");
    expect(timeLabel(new Date(2026, 3, 2, 18, 30).getTime(), now)).toBe("2 Apr 18:30");
    expect(timeLabel(null, now)).toBe("");
    expect([fileSize(512), fileSize(2048), fileSize(1048576 * 2.25)]).toEqual(["512 B", "2 KB", "2.3 MB"]);
    expect([badgeText(3), badgeText(9), badgeText(12)]).toEqual(["3", "9", "9+"]);
    expect(EMOJI).toHaveLength(64);
    expect(new Set(EMOJI).size).toBe(64);
  });
});

describe("the list", () => {
  const list = [
    conv({ id: "t1", kind: "team", workspaceId: "w1" }),
    conv({ id: "t2", kind: "team", workspaceId: "archived" }),
    conv({ id: "t3", kind: "team", workspaceId: "unshared" }),
    conv({ id: "d1", kind: "dm", memberIds: ["me", "ben"] }),
  ];
  it("leaves out team channels of archived, missing or unshared workspaces", () => {
    const loaded = { loaded: true, live: new Set(["w1", "unshared"]) };
    expect(listedConversations(list, people, loaded).map((c) => c.id)).toEqual(["t1", "d1"]);
    // The last other member left: the team's messages stay readable to the one who still has it.
    const left = [...list, conv({ id: "t4", kind: "team", workspaceId: "unshared", lastMessage: { body: "hi", deleted: false }, lastMsgAt: 5 })];
    expect(listedConversations(left, people, loaded).map((c) => c.id)).toEqual(["t1", "d1", "t4"]);
    expect(listedConversations(left, people, { loaded: true, live: new Set(["w1"]) }).map((c) => c.id)).toEqual(["t1", "d1"]);
    // Before the workspaces load, only the sharing rule applies.
    expect(listedConversations(list, { ...people, contacts: [...people.contacts, contact("z", "Z", { sharedWorkspaceIds: ["archived"] })] }, { loaded: false, live: new Set() }).map((c) => c.id)).toEqual(["t1", "t2", "d1"]);
  });
  it("filters by title, member labels and a channel's people; searches from two characters", () => {
    expect(filterConversations(list, " sue ", people, names).map((c) => c.id)).toEqual(["t1"]);
    expect(filterConversations(list, "brown", people, names).map((c) => c.id)).toEqual(["t1", "d1"]);
    expect(filterConversations(list, "", people, names)).toHaveLength(4);
    expect(searchText(" a ")).toBeNull();
    expect(searchText(" ab ")).toBe("ab");
  });
});

describe("Seen by, shared workspaces, file names and counts", () => {
  const group = conv({ kind: "group", memberIds: ["me", "ben", "cat"] });
  it.each<[ChatMessage[], Array<[string, number]>, string | null]>([
    [[msg({ senderId: "me", seq: 4 })], [["ben", 4], ["cat", 9]], "Seen by all"],
    [[msg({ senderId: "me", seq: 4 }), msg({ seq: 5 })], [["ben", 4], ["cat", 3]], "Seen by Ben Brown"],
    [[msg({ senderId: "me", seq: 4 })], [["me", 4]], null],
    [[msg({ senderId: "me", seq: 0 })], [["ben", 4]], null],
    [[msg({ seq: 2 })], [["ben", 4]], null],
  ])("%#", (messages, receipts, line) => {
    expect(seenBy(group, messages, new Map(receipts), people)).toBe(line);
  });

  it("picks the first workspace every other member shares", () => {
    expect(sharedWorkspace(conv({ kind: "team", workspaceId: "w7" }), people)).toBe("w7");
    expect(sharedWorkspace(conv({ kind: "group", memberIds: ["me", "sub", "ben"] }), people)).toBe("w1");
    expect(sharedWorkspace(conv({ kind: "dm", memberIds: ["me", "gone"] }), people)).toBeNull();
    expect(sharedWorkspace(conv({ kind: "dm", memberIds: ["me", "sub"] }), people, (ws) => ws !== "w2")).toBe("w1");
  });

  it.each([
    ["📎 report.pdf · 2 KB", "report.pdf"],
    ["📎 ../../etc/passwd · 1 B", "passwd"],
    ["📎 a\\b\u0007c.txt · 1 B", "bc.txt"],
    ["📎  · 1 B", "file"],
    ["📎 .. · 1 B", "file"],
  ])("a file card of %j saves as %j", (body, name) => {
    expect(fileCardName(body)).toBe(name);
  });

  it("offline texts and unread counts", () => {
    expect(["error sending request for url", "operation timed out", "dns error", "tcp connect error"].every(isOfflineError)).toBe(true);
    expect(isOfflineError("no_access")).toBe(false);
    const counts = unreadCounts([conv({ kind: "team", workspaceId: "w1", unread: 3 }), conv({ kind: "dm", unread: 12 }), conv({ kind: "group", unread: 1 })]);
    expect(counts.direct).toBe(13);
    expect(counts.all).toBe(16);
    expect(counts.byWorkspace.get("w1")).toBe(3);
    const byWs = new Map([["w1", 3], ["s1", 2], ["other", 5]]);
    expect(cardChatCount(byWs, "w1", ["s1", "s2"])).toBe(5);
    expect([cardChatTitle(1), cardChatTitle(5)]).toEqual(["1 item need your attention", "5 items need your attention"]);
  });
});

describe("bookings", () => {
  const member = (workspaceId: string, role: string, calendar?: string): ChatMembership => ({ workspaceId, role, permissions: calendar ? { calendar } : {} });
  const dm = { id: "d", kind: "dm", workspaceId: null, memberIds: ["me", "sub"], unread: 0, lastMessage: null, lastMsgAt: null };
  const group = { ...dm, id: "g", kind: "group", memberIds: ["me", "ben", "sub"] };
  const team = { ...dm, id: "t", kind: "team", workspaceId: "w1", memberIds: ["me", "ben"] };

  it.each<[string, ChatConversation, ChatMembership[], { workspaceId: string; members: string[] } | null]>([
    ["a dm books in the first shared workspace the user writes", dm, [member("w2", "member", "read"), member("w1", "member", "write")], { workspaceId: "w1", members: ["sub"] }],
    ["a dm whose first shared workspace is writable takes it", dm, [member("w2", "admin", "read"), member("w1", "member")], { workspaceId: "w2", members: ["sub"] }],
    ["a group needs a workspace every member holds", group, [member("w1", "member"), member("w2", "member")], { workspaceId: "w1", members: ["ben", "sub"] }],
    ["a team channel books with the contacts sharing it", team, [member("w1", "owner")], { workspaceId: "w1", members: ["ben", "cat", "sub"] }],
    ["a read-only team calendar offers nothing", team, [member("w1", "member", "read")], null],
    ["an unknown membership offers nothing", dm, [], null],
    ["a conversation with nobody else offers nothing", { ...dm, memberIds: ["me"] }, [member("w1", "member")], null],
  ])("%s", (_, c, ms, want) => {
    expect(bookingPlace(c, people, ms)).toEqual(want);
  });

  it("offers the user first, then the others by name or e-mail", () => {
    expect(bookingPeople({ members: ["ben", "cat", "gone"] }, people)).toEqual([
      { accountId: "me", label: "You" },
      { accountId: "ben", label: "Ben Brown" },
      { accountId: "cat", label: "cat@x.test" },
      { accountId: "gone", label: "Former member" },
    ]);
  });

  it("words the booking notice and finds the cards still waiting for an answer", () => {
    const at = new Date(2030, 0, 7, 10, 30);
    expect(bookedText("Sync", at.getTime() / 1000, at)).toBe('📅 Booked "Sync" - 10:30');
    const msg = (kind: string, deleted = false) => ({ id: "m", seq: 1, senderId: "ben", kind, body: "", createdAt: 0, editedAt: null, deleted });
    const waiting = inviteIdsOf([{ id: "e1" }, { title: "no id" }, null]);
    expect([...waiting]).toEqual(["e1"]);
    expect(waitingInvite(msg("card:entry:e1"), waiting)).toBe("e1");
    expect(waitingInvite(msg("card:entry:e1", true), waiting)).toBeNull();
    expect(waitingInvite(msg("card:entry:e2"), waiting)).toBeNull();
    expect(waitingInvite(msg("card:file:e1"), waiting)).toBeNull();
    expect(waitingInvite(msg("card:entry:"), new Set([""]))).toBeNull();
  });
});

describe("the people a closed conversation remembers", () => {
  // Each step is one contacts list as the server gave it; the last column is the name kept.
  it.each<[string, Array<Array<[string, boolean]>>, string, boolean]>([
    ["a later list naming Ben as a former Benjamin keeps Ben", [[["Ben", false]], [["Benjamin", true]]], "Ben", false],
    ["a teammate who renamed while still shared takes the new name", [[["Ben", false]], [["Benjamin", false]]], "Benjamin", false],
    ["somebody first heard of as former is remembered as former", [[["Benjamin", true]]], "Benjamin", true],
    ["a former member seen again as a teammate takes the current name", [[["Benjamin", true]], [["Ben", false]]], "Ben", false],
    ["two former lists in a row keep the first teammate name", [[["Ben", false]], [["Benjamin", true]], [["Benny", true]]], "Ben", false],
  ])("%s", (_, steps, name, former) => {
    const known = new Map<string, ChatContact>();
    for (const step of steps) rememberContacts(known, step.map(([n, f]) => contact("ben", n, { former: f })));
    expect(known.get("ben")).toMatchObject({ name, former });
  });

  it("shows a closed conversation's members under the names they had", () => {
    const known = new Map<string, ChatContact>();
    rememberContacts(known, [contact("ben", "Ben")]);
    rememberContacts(known, [contact("ben", "Benjamin", { former: true, sharedWorkspaceIds: [] })]);
    const shown = withKnownNames({ me: "me", contacts: [contact("ben", "Benjamin", { former: true, sharedWorkspaceIds: [] })] }, known);
    expect(labelOf(shown, "ben")).toBe("Ben");
  });
});

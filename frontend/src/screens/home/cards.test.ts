import { describe, expect, it } from "vitest";
import type { PendingWorkspace, Workspace } from "../../bridge/types";
import {
  applyPrefs, INITIAL_PREFS, isAudible, orderCards, sharedSubGroups, toggleStar, visibleCards, visiblePending,
  type HomePrefs, type TeamInfo,
} from "../../model/workspaces/cards";
import { nestRefusal, nestTexts } from "./nest";

function ws(id: string, name: string, extra: Partial<Workspace> = {}): Workspace {
  return {
    id, name, parentId: null, colour: "#534AB7", logo: null, homepageUrl: "", companyUrl: null,
    searchEngine: "default", priority: false, archivedAt: null, lastOpened: null, timeTodaySeconds: 0,
    createdAt: null, ...extra,
  };
}

const names = (xs: { name: string }[]) => xs.map((x) => x.name);
const prefs = (p: Partial<HomePrefs>): HomePrefs => ({ ...INITIAL_PREFS, ...p });
const team = (entries: Record<string, TeamInfo>) => new Map(Object.entries(entries));

describe("reading the preferences", () => {
  const prev = prefs({ defaultId: "d", starred: ["s"], order: ["o"], sort: "name" });
  it.each([
    ["a failed read keeps every value", { org: undefined, starred: undefined, order: undefined, sort: undefined }, prev],
    ["unknown sort mode is ignored", { org: "d", starred: '["s"]', order: '["o"]', sort: "size" }, prev],
    ["unparsable lists are ignored", { org: "d", starred: "[oops", order: '{"a":1}', sort: "name" }, prev],
    [
      "new values replace old ones",
      { org: "x", starred: '["a","b"]', order: '["b","a"]', sort: "custom" },
      prefs({ defaultId: "x", starred: ["a", "b"], order: ["b", "a"], sort: "custom" }),
    ],
    [
      "absent values clear the default and the lists",
      { org: null, starred: null, order: null, sort: null },
      prefs({ defaultId: null, starred: [], order: [], sort: "name" }),
    ],
  ])("%s", (_, raw, want) => {
    expect(applyPrefs(prev, raw)).toEqual(want);
  });

  it("starts in the last-used mode", () => {
    expect(applyPrefs(INITIAL_PREFS, { org: null, starred: null, order: null, sort: "size" }).sort).toBe("lastUsed");
  });
});

describe("cards shown", () => {
  const all = [
    ws("a", "Alpha"),
    ws("b", "Beta", { archivedAt: "2026-01-01 10:00:00" }),
    ws("c", "Gamma sub", { parentId: "a" }),
    ws("d", "Delta sub", { parentId: "a", archivedAt: "2026-01-01 10:00:00" }),
    ws("e", "Orphan sub", { parentId: "gone", archivedAt: "2026-01-01 10:00:00" }),
    ws("f", "Hidden", { archivedAt: "2026-01-01 10:00:00" }),
  ];
  it.each([
    ["active", "", {}, ["Alpha"]],
    ["archived", "", {}, ["Beta", "Delta sub", "Orphan sub", "Hidden"]],
    ["archived", "", { f: { canSeeDetails: false } }, ["Beta", "Delta sub", "Orphan sub"]],
    ["archived", "", { a: { canSeeDetails: false } }, ["Beta", "Orphan sub", "Hidden"]],
    ["archived", "  SUB ", {}, ["Delta sub", "Orphan sub"]],
    ["active", "   ", {}, ["Alpha"]],
    ["active", "zzz", {}, []],
  ] as const)("%s view, filter %j, team %j", (view, filter, t, want) => {
    expect(names(visibleCards(all, view, filter, team(t)))).toEqual(want);
  });
});

describe("order of the cards", () => {
  const cards = [
    ws("z", "Zulu", { lastOpened: "2026-03-01 09:00:00" }),
    ws("m", "mike", { lastOpened: null }),
    ws("a", "alpha", { lastOpened: "2026-03-02 09:00:00" }),
    ws("k", "Kilo", { lastOpened: "2026-02-01 09:00:00" }),
  ];
  it.each([
    ["name", prefs({ sort: "name" }), ["alpha", "Kilo", "mike", "Zulu"]],
    ["name, default last by name comes first", prefs({ sort: "name", defaultId: "z" }), ["Zulu", "alpha", "Kilo", "mike"]],
    ["name, starred before unstarred", prefs({ sort: "name", defaultId: "z", starred: ["m", "k"] }), ["Zulu", "Kilo", "mike", "alpha"]],
    ["nameDesc", prefs({ sort: "nameDesc", starred: ["a"] }), ["alpha", "Zulu", "mike", "Kilo"]],
    ["lastUsed, absent last", prefs({ sort: "lastUsed" }), ["alpha", "Zulu", "Kilo", "mike"]],
    ["lastUsed with default", prefs({ sort: "lastUsed", defaultId: "m" }), ["mike", "alpha", "Zulu", "Kilo"]],
    ["custom, unlisted after listed, ties by name", prefs({ sort: "custom", order: ["k", "z"] }), ["Kilo", "Zulu", "alpha", "mike"]],
    ["custom ignores default and stars", prefs({ sort: "custom", order: ["m"], defaultId: "z", starred: ["a"] }), ["mike", "alpha", "Kilo", "Zulu"]],
  ] as const)("%s", (_, p, want) => {
    expect(names(orderCards(cards, p))).toEqual(want);
  });
});

describe("starring", () => {
  it.each([
    ["stars outside custom mode", prefs({ sort: "name", starred: ["x"], order: ["a", "b"] }), "b", { starred: ["x", "b"] }],
    ["unstars", prefs({ sort: "custom", starred: ["b"], order: ["a", "b"] }), "b", { starred: [] }],
    [
      "moves a newly starred card to the front of the custom order",
      prefs({ sort: "custom", starred: [], order: ["a", "b", "c"] }),
      "c",
      { starred: ["c"], order: ["c", "a", "b"] },
    ],
  ] as const)("%s", (_, p, id, want) => {
    expect(toggleStar(p, id)).toEqual(want);
  });
});

describe("further groups", () => {
  const all = [ws("a", "Alpha"), ws("s2", "Web", { parentId: "p" }), ws("s1", "Brand", { parentId: "p" }), ws("s3", "Ops", { parentId: "q" }), ws("s4", "Old", { parentId: "q", archivedAt: "x" }), ws("s5", "Mine", { parentId: "a" })];
  it("groups shared sub-workspaces by their missing parent, named from team data", () => {
    expect(sharedSubGroups(all, "", team({ p: { name: "Agency" } })).map((g) => [g.title, names(g.subs)])).toEqual([
      ["Agency", ["Brand", "Web"]],
      ["Shared with you", ["Ops"]],
    ]);
    expect(sharedSubGroups(all, "we", team({})).map((g) => names(g.subs))).toEqual([["Web"]]);
  });

  it("shows pending placeholders only until their workspace arrives, filtered by name", () => {
    const pending: PendingWorkspace[] = [
      { id: "a", name: "Alpha", colour: null, ownerName: null },
      { id: "n", name: "Northwind", colour: null, ownerName: "Ann" },
      { id: "o", name: "Oak", colour: null, ownerName: null },
    ];
    expect(names(visiblePending(pending, all, ""))).toEqual(["Northwind", "Oak"]);
    expect(names(visiblePending(pending, all, " NORTH"))).toEqual(["Northwind"]);
  });
});

describe("nest refusals", () => {
  const all = [ws("d", "Default"), ws("p", "Parent"), ws("t", "Target"), ws("k", "Kid", { parentId: "p" }), ws("x", "", {}), ws("q", "Quiet"), ws("old", "Old", { parentId: "q", archivedAt: "x" })];
  const by = (id: string) => all.find((w) => w.id === id)!;
  it.each([
    ["the default workspace", "d", "t", {}, "Your Default Workspace stays top-level."],
    [
      "a workspace with a live sub-workspace",
      "p", "t", {},
      "Sorry. You can't nest Parent into Target because it has its own sub-Workspaces. Either delete them or promote them to top-level Workspaces first.",
    ],
    [
      "unnamed workspaces",
      "p", "x", {},
      "Sorry. You can't nest Parent into that Workspace because it has its own sub-Workspaces. Either delete them or promote them to top-level Workspaces first.",
    ],
    ["a dragged workspace the user does not own", "t", "q", { t: { role: "member" } }, "Only this team's owner can file it away - it would move for everyone on the team."],
    ["a target the user does not own", "t", "q", { t: { role: "owner" }, q: { role: "admin" } }, "You can only nest into a Workspace you own - filing it inside someone else's team isn't supported."],
    ["a workspace whose only sub-workspace is archived", "q", "t", {}, null],
    ["unknown roles", "t", "q", {}, null],
  ])("%s", (_, d, t, roles, want) => {
    expect(nestRefusal({ dragged: by(d), target: by(t), defaultId: "d", all, team: team(roles) })).toBe(want);
  });
});

describe("nest confirmation", () => {
  it.each([
    [undefined, null],
    [1, null],
    [3, "Everyone on Web will see it grouped under Acme. They keep exactly the access they have now - nesting files the team, it doesn't share Acme with them."],
  ])("with %s members the team line is %j", (members, teamLine) => {
    expect(nestTexts("Web", "Acme", members)).toEqual({
      question: "Make Web a sub-workspace of Acme? Its billing and settings will roll up to Acme.",
      team: teamLine,
      hint: ["Change your mind? Right-click it in Acme's rail and choose", "Make top-level workspace"],
    });
  });
});

describe("the playing-audio speaker", () => {
  const all = [ws("a", "A"), ws("b", "B", { parentId: "a" }), ws("c", "C", { parentId: "b" }), ws("d", "D")];
  it.each([
    ["a", ["a"], true],
    ["a", ["c"], true],
    ["b", ["c"], true],
    ["c", ["a"], false],
    ["d", ["a", "b"], false],
    ["a", [], false],
  ] as const)("card %s with %j playing is %s", (id, playing, want) => {
    expect(isAudible(all, id, playing)).toBe(want);
  });
});

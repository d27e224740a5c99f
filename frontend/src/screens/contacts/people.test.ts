import { describe, expect, it } from "vitest";
import { defaultWorkspaceOf } from "../../model/workspaces/defaultWorkspace";
import { lastEmailedText, nameColour, personInitials, quietBadge, subtitleText, tagChips, visibleContacts, type Contact } from "./people";

const contact = (name: string, over: Partial<Contact> = {}): Contact => ({
  id: name, workspaceId: "W", name, firstName: name, lastName: null, role: null, company: null, email: null, phone: null,
  links: null, notes: null, tags: null, dnd: false, createdAt: 0, updatedAt: 0, ...over,
});
const NOW = 1_800_000_000;

describe("a person's letters and colour", () => {
  it.each([
    ["Ann Lee Smith", "AL"],
    ["  bea  ", "B"],
    ["", "?"],
    ["élan vital", "ÉV"],
  ])("%j gives %j", (name, want) => expect(personInitials(name)).toBe(want));
  it("takes the colour from the 16-bit hash of the name", () => {
    // "A" = 65 -> 65 % 6 = 5; "AB" = 65*31+66 = 2081 -> 5; long names wrap at 16 bits
    expect(nameColour("A")).toBe("#04815a");
    expect(nameColour("")).toBe("#2563eb");
    expect(nameColour("x".repeat(50))).toMatch(/^#[0-9a-f]{6}$/);
  });
});

describe("last emailed", () => {
  it.each([
    [undefined, "Never emailed"],
    [NOW - 59 * 60, "Emailed just now"],
    [NOW - 90 * 60, "Emailed 1h ago"],
    [NOW - 36 * 3600, "Emailed yesterday"],
    [NOW - 3 * 86400, "Emailed 3 days ago"],
    [NOW - 20 * 86400, "Emailed 2 weeks ago"],
    [NOW - 45 * 86400, "Emailed 6 weeks ago"],
    [NOW - 75 * 86400, "Emailed 2 months ago"],
  ])("%j gives %j", (at, want) => expect(lastEmailedText(at, NOW)).toBe(want));
});

describe("quiet badge", () => {
  const met = (days: number) => quietBadge({ email: "a@b.co", updatedAt: 0 }, NOW - days * 86400, true, NOW);
  it("starts at 14 days, amber, red from 30", () => {
    expect(met(13)).toBeNull();
    expect(met(14)).toEqual({ text: "Quiet for 14d", tone: "amber" });
    expect(met(30)).toEqual({ text: "Quiet for 30d", tone: "red" });
  });
  it("needs the setting, an address and some reference time; a recent edit counts", () => {
    expect(quietBadge({ email: "a@b.co", updatedAt: 0 }, NOW - 40 * 86400, false, NOW)).toBeNull();
    expect(quietBadge({ email: null, updatedAt: 0 }, NOW - 40 * 86400, true, NOW)).toBeNull();
    expect(quietBadge({ email: "a@b.co", updatedAt: 0 }, undefined, true, NOW)).toBeNull();
    expect(quietBadge({ email: "a@b.co", updatedAt: NOW - 86400 }, NOW - 40 * 86400, true, NOW)).toBeNull();
  });
});

describe("header, chips and the shown list", () => {
  const list = [contact("Ann", { tags: '["Billing"]', email: "ann@x.co" }), contact("Bob", { company: "Acme" })];
  it("counts people, key contacts and sub-workspaces", () => {
    expect(subtitleText(2, 1, 0)).toBe("2 people · 1 key contact");
    expect(subtitleText(1, 0, 2)).toBe("1 person · 2 sub-Workspaces");
  });
  it("offers All, each tag by use with ties by first appearance, and No tag", () => {
    expect(tagChips(list).map((c) => c.label)).toEqual(["All 2", "Billing 1", "No tag 1"]);
    const more = [contact("A", { tags: '["x","y"]' }), contact("B", { tags: '["y"]' }), contact("C", { tags: '["z"]' })];
    expect(tagChips(more).map((c) => c.label)).toEqual(["All 3", "y 2", "x 1", "z 1"]);
    expect(tagChips([])).toEqual([]);
  });
  it("finds a contact by a tag's text and splits key contacts from the rest", () => {
    expect(visibleContacts(list, { kind: "all" }, "bill", false, {}).key.map((c) => c.name)).toEqual(["Ann"]);
    const all = visibleContacts(list, { kind: "all" }, "", false, {});
    expect([all.key.length, all.others.length]).toEqual([1, 1]);
    expect(visibleContacts(list, { kind: "tag", tag: "Billing" }, "zzz", false, {})).toEqual({ key: [], others: [] });
    expect(visibleContacts(list, { kind: "none" }, "", false, {}).others.map((c) => c.name)).toEqual(["Bob"]);
  });
  it("puts the recently emailed first, the never emailed last in list order", () => {
    const people = [contact("A"), contact("B"), contact("C"), contact("D")];
    const got = visibleContacts(people, { kind: "all" }, "", true, { C: NOW - 3600, B: NOW - 86400 });
    expect(got.others.map((c) => c.name)).toEqual(["C", "B", "A", "D"]);
  });
});

describe("default workspace preference", () => {
  it.each([
    ["W1", "W1"],
    ['"W1"', "W1"],
    ['""', null],
    ["", null],
    [null, null],
  ])("%j names %j", (v, want) => expect(defaultWorkspaceOf(v)).toBe(want));
});

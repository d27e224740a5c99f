import { describe, expect, it, vi } from "vitest";
import type { Backend } from "../../bridge/commands";
import { cleanNames, currentPresets, DEFAULT_PRESETS, offerList, presetsFrom, readTags, rowMessages, savePresets, tagsInUse, tagTint, writeTags } from "./tags";

describe("stored tags", () => {
  it("reads only the strings of a JSON array and writes null for none", () => {
    expect(readTags('["A",3,"B"]')).toEqual(["A", "B"]);
    expect(readTags("not json")).toEqual([]);
    expect(readTags('{"a":1}')).toEqual([]);
    expect(writeTags([])).toBeNull();
    expect(writeTags(["a", "A"])).toBe('["a","A"]');
  });
});

describe("presets", () => {
  it("cleans: first form wins ignoring case, cut to 40, blanks and non-strings gone", () => {
    expect(cleanNames(["Billing", "billing ", "  ", 7, "x".repeat(50)])).toEqual(["Billing", "x".repeat(40)]);
  });
  it("reads an empty stored array as a custom empty list and junk as the defaults", () => {
    expect(presetsFrom("[]")).toEqual({ list: [], custom: true });
    expect(presetsFrom(null)).toEqual({ list: DEFAULT_PRESETS, custom: false });
    expect(presetsFrom("{")).toEqual({ list: DEFAULT_PRESETS, custom: false });
    expect(presetsFrom('"x"')).toEqual({ list: DEFAULT_PRESETS, custom: false });
  });
  it("saves the defaults in order as no preference and any other order as a list", async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    const be = { invoke, has: () => true } as unknown as Backend;
    await savePresets(be, [...DEFAULT_PRESETS]);
    expect(invoke).toHaveBeenLastCalledWith("account_pref_set", { key: "set.contact_tag_presets", value: null });
    expect(currentPresets().custom).toBe(false);
    const other = [...DEFAULT_PRESETS].reverse();
    await savePresets(be, other);
    expect(invoke).toHaveBeenLastCalledWith("account_pref_set", { key: "set.contact_tag_presets", value: JSON.stringify(other) });
    expect(currentPresets()).toEqual({ list: other, custom: true });
  });
  it("keeps the shared copy when the save fails", async () => {
    const before = currentPresets();
    const be = { invoke: vi.fn().mockRejectedValue("nope"), has: () => true } as unknown as Backend;
    await expect(savePresets(be, ["A"])).rejects.toBe("nope");
    expect(currentPresets()).toBe(before);
  });
});

describe("offers and tints", () => {
  it("offers presets, then eight tags in use not already presets, less the chosen", () => {
    const inUse = Array.from({ length: 12 }, (_, i) => `T${i}`);
    expect(offerList(["P1", "P2"], ["p1", ...inUse], 8, [])).toEqual(["P1", "P2", ...inUse.slice(0, 8)]);
    expect(offerList(["P1", "P2"], ["T0"], 8, ["P1", "T0"])).toEqual(["P2"]);
  });
  it("orders tags in use by count, ties in locale order", () => {
    expect(tagsInUse([{ tags: '["b","a"]' }, { tags: '["c","b"]' }, { tags: null }])).toEqual(["b", "a", "c"]);
  });
  it("gives the defaults their own tint and others the hash's", () => {
    expect(DEFAULT_PRESETS.map(tagTint)).toEqual(["amber", "green", "blue", "purple", "pink"]);
    expect(tagTint("A")).toBe(["amber", "green", "blue", "purple", "pink"][65 % 5]);
  });
  it("marks empty rows and later duplicates in other case only", () => {
    expect(rowMessages(["Billing", " ", "billing"])).toEqual(["", "Give this tag a name, or remove it", "Already on the list"]);
  });
});

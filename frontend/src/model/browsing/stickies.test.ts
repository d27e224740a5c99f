import { describe, expect, it } from "vitest";
import { dataUrlBytes, dropPlace, encodeIcon, iconCandidates, menuTop, normaliseStickyUrl, readStickies, recentTiles, reorderIds, tileLetter } from "./stickies";
import { browserLabel, browserLine, readProfiles } from "./profiles";

const W = "11111111-1111-4111-8111-111111111111";
const route = (k: string, v: string) => `/favicon/site?ws=${W}&${k}=${encodeURIComponent(v)}`;

describe("tile icons", () => {
  it.each([
    ["shop.example.co.uk", [route("url", "https://shop.example.co.uk/a"), route("domain", "example.co.uk")]],
    ["shop.example.com", [route("url", "https://shop.example.com/a"), route("domain", "example.com")]],
    ["example.com", [route("url", "https://example.com/a")]],
  ])("%s tries its own icon, then its domain's", (host, want) => expect(iconCandidates(null, `https://${host}/a`, W)).toEqual(want));
  it("a stored icon is the only candidate; one from outside gives none", () => {
    expect(iconCandidates("data:image/png;base64,AAAA", "https://a.example/", W)).toEqual(["data:image/png;base64,AAAA"]);
    expect(iconCandidates("https://icons.example/s2/favicons?domain=b.example&sz=64", "https://a.example/", W)).toEqual([route("domain", "b.example")]);
    expect(iconCandidates("https://evil.example/x.svg", "https://a.example/", W)).toEqual([]);
    expect(iconCandidates("data:image/svg+xml;base64,AAAA", "https://a.example/", W)).toEqual([]);
  });
  it("an address without a web host has no candidate", () => expect(iconCandidates(null, "mailto:x@y.example", W)).toEqual([]));
  it.each([["  inbox", "I"], ["", "?"], ["   ", "?"]])("letter of %j is %s", (n, l) => expect(tileLetter(n)).toBe(l));
});

describe("reordering", () => {
  const ids = ["1", "2", "3", "4"];
  it.each([
    [0, 4, ["2", "3", "4", "1"]],
    [0, 0, ids],
    [0, 1, ids],
    [3, 0, ["4", "1", "2", "3"]],
    [1, 3, ["1", "3", "2", "4"]],
    [2, 9, ["1", "2", "4", "3"]],
  ])("from %s to place %s", (from, d, want) => expect(reorderIds(ids, from, d)).toEqual(want));
  it.each([[5, 0], [25, 1], [100, 3]])("pointer at %s drops at %s", (y, p) => expect(dropPlace([20, 60, 100], y)).toBe(p));
});

describe("pinned-site forms", () => {
  it.each([
    [" example.com/x ", "https://example.com/x"],
    ["HTTP://Example.com", "HTTP://Example.com"],
    ["https://a.example", "https://a.example"],
  ])("%j is stored as %s", (t, want) => expect(normaliseStickyUrl(t)).toBe(want));
  it.each([[100, 800, 92], [700, 800, 580], [2, 800, 0]])("menu at %s in %s is at %s", (y, h, top) => expect(menuTop(y, h)).toBe(top));
  it("reads stickies field by field and refuses a non-list", () => {
    expect(readStickies({})).toBeNull();
    expect(readStickies([{ id: "a", url: "https://a/", name: 3, icon: 5 }, { id: 2 }])).toEqual([{ id: "a", workspaceId: "", name: "", url: "https://a/", icon: null, position: 0 }]);
  });
  it("recent keeps web addresses, one per host, at most 12", () => {
    const visits = [
      { url: "https://a.example/1" }, { url: "https://a.example/2" }, { url: "ftp://b.example/" }, { url: "zorvane://newtab" },
      ...Array.from({ length: 20 }, (_, i) => ({ url: `https://h${i}.example/` })),
    ];
    const got = recentTiles(visits);
    expect(got.length).toBe(12);
    expect(got[0].url).toBe("https://a.example/1");
    expect(got[1].url).toBe("https://h0.example/");
  });
});

describe("uploaded icons", () => {
  const big = "data:image/jpeg;base64," + "A".repeat(100000);
  const small = "data:image/jpeg;base64," + "A".repeat(1000);
  it("fits 256 pixels, never enlarges, and picks PNG for see-through images", () => {
    const calls: unknown[] = [];
    encodeIcon(1024, 512, true, (w, h, t, q) => (calls.push([w, h, t, q]), small));
    encodeIcon(100, 50, false, (w, h, t, q) => (calls.push([w, h, t, q]), small));
    expect(calls).toEqual([[256, 128, "image/png", undefined], [100, 50, "image/jpeg", 0.9]]);
  });
  it("shrinks by 0.7 while over 64,000 bytes, four encodings at most", () => {
    const calls: unknown[] = [];
    const out = encodeIcon(512, 512, false, (w, _h, _t, q) => (calls.push([w, q]), big));
    expect(calls).toEqual([[256, 0.9], [179, 0.82], [125, 0.82], [88, 0.82]]);
    expect(out).toBe(big);
    expect(dataUrlBytes("data:x;base64,AAAA")).toBe(3);
  });
});

describe("browser profiles", () => {
  it("reads profiles field by field, the folder standing in for a missing name", () => {
    expect(readProfiles([{ browser: "edge", dir: "Default" }, { browser: 1, dir: "x" }, null])).toEqual([{ browser: "edge", dir: "Default", name: "Default" }]);
    expect(readProfiles("nope")).toEqual([]);
  });
  it.each([
    [{ browser: "chrome", dir: "Profile 1" }, "Chrome", "Google Chrome · Profile 1"],
    [{ browser: "chromium", dir: "Default" }, "Chromium", "Chromium · Default"],
    [{ browser: "edge", dir: "" }, "Edge", "Microsoft Edge"],
  ])("%j reads %s / %s", (p, label, line) => {
    expect(browserLabel(p.browser)).toBe(label);
    expect(browserLine(p)).toBe(line);
  });
});

import { describe, expect, it } from "vitest";
import {
  combinedPercent,
  dayLabel,
  formatBytes,
  groupByDay,
  importSentence,
  isOpenableAddress,
  matchesSearch,
  percentOf,
  siteIconUrl,
  siteName,
  siteOf,
  storedIconSrc,
} from "./logic";

const W = "11111111-1111-4111-8111-111111111111";

describe("day labels", () => {
  // Local times, so the table holds wherever the test runs.
  const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
  it.each([
    [at(2026, 3, 5, 0, 0), at(2026, 3, 5, 23, 59), "Today"],
    [at(2026, 3, 4, 23, 59), at(2026, 3, 5, 0, 1), "Yesterday"],
    [at(2026, 2, 28, 23, 0), at(2026, 3, 1, 0, 30), "Yesterday"],
    [at(2025, 12, 31, 12), at(2026, 1, 1, 8), "Yesterday"],
  ])("%s seen at %s is %s", (visited, now, label) => {
    expect(dayLabel(visited, now, "en-GB")).toBe(label);
  });
  it("older visits read weekday, day and month", () => {
    expect(dayLabel(at(2026, 3, 2), at(2026, 3, 5), "en-GB")).toBe("Mon 2 Mar");
  });
  it("groups follow the order given", () => {
    const now = at(2026, 3, 5, 9);
    const groups = groupByDay(
      [{ visitedAt: at(2026, 3, 5, 8) }, { visitedAt: at(2026, 3, 5, 0, 1) }, { visitedAt: at(2026, 3, 4, 23) }],
      now,
      "en-GB",
    );
    expect(groups.map((g) => [g.label, g.entries.length])).toEqual([
      ["Today", 2],
      ["Yesterday", 1],
    ]);
  });
});

describe("sites", () => {
  it.each([
    ["https://mail.example.co.uk/inbox", "Example", "mail.example.co.uk"],
    ["https://www.github.com/x", "Github", "github.com"],
    ["example.org/path", "Example", "example.org"],
    ["not a url at all", "not a url at all", "not a url at all"],
  ])("%s", (url, name, site) => {
    expect(siteName(url)).toBe(name);
    expect(siteOf(url)).toBe(site);
  });
  it("search looks in titles and addresses, spaces match all", () => {
    const e = { title: "Quarterly report", url: "https://docs.test/q3-numbers" };
    expect(matchesSearch(e, "  ")).toBe(true);
    expect(matchesSearch(e, "Q3-NUM")).toBe(true);
    expect(matchesSearch(e, " report ")).toBe(true);
    expect(matchesSearch(e, "nothing")).toBe(false);
  });
});

describe("byte sizes and progress", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [1572864, "1.5 MB"],
    [10 * 1024 ** 3, "10.0 GB"],
    [3 * 1024 ** 5, "3072.0 TB"],
  ])("%s bytes read %s", (n, text) => expect(formatBytes(n)).toBe(text));
  it.each([
    [50, 100, 50],
    [1, 200, 1],
    [1, 3, 33],
    [5, 1000, 1],
    [200, 100, 100],
    [10, 0, null],
    [10, -1, null],
  ])("%s of %s is %s per cent", (r, t, p) => expect(percentOf(r, t)).toBe(p));
  it("two downloads of 10 MB with 2.5 and 5 MB in are 38 per cent", () => {
    const mb = 1024 * 1024;
    expect(
      combinedPercent([
        { receivedBytes: 2.5 * mb, totalBytes: 10 * mb },
        { receivedBytes: 5 * mb, totalBytes: 10 * mb },
      ]),
    ).toBe(38);
  });
});

describe("import sentences", () => {
  it.each([
    [1, 0, "Imported 1 bookmark."],
    [0, 0, "Imported 0 bookmarks."],
    [12, 3, "Imported 12 bookmarks in 3 folders."],
    [2, 1, "Imported 2 bookmarks in 1 folder."],
  ])("%s bookmarks, %s folders", (b, f, s) => expect(importSentence(b, f)).toBe(s));
});

describe("addresses and icons", () => {
  it.each([
    ["https://a.test/", true],
    ["HTTP://a.test/", true],
    ["zorvane://newtab", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["data:text/html,x", false],
    ["a.test", false],
  ])("%s openable: %s", (url, ok) => expect(isOpenableAddress(url)).toBe(ok));

  it("the icon route names the workspace and the address or host", () => {
    expect(siteIconUrl(W, { url: "https://a.test/x?y=1" })).toBe(
      `/favicon/site?ws=${W}&url=https%3A%2F%2Fa.test%2Fx%3Fy%3D1`,
    );
    expect(siteIconUrl(W, { domain: "a.test" })).toBe(`/favicon/site?ws=${W}&domain=a.test`);
  });

  it.each([
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["data:image/svg+xml;base64,AAAA", null],
    ["https://icons.example/s2/favicons?domain=a.test&sz=64", `/favicon/site?ws=${W}&domain=a.test`],
    [`/favicon/site?ws=${W}&domain=b.test`, `/favicon/site?ws=${W}&domain=b.test`],
    ["https://evil.test/pixel.png", null],
    ["https://x/?domain=a.test%2F..%2F", null],
    [null, null],
  ])("stored icon %s shows as %s", (icon, src) => expect(storedIconSrc(icon, W)).toBe(src));
});

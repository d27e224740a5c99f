import { describe, expect, it } from "vitest";
import type { CredentialRow } from "../../model/vault/credentials";
import {
  healthLine,
  healthScore,
  headerLine,
  isDrag,
  legacyOutcome,
  moveOutcome,
  moveTarget,
  normaliseSite,
  saveScopes,
  scopeBadge,
  searchGroups,
  siteHost,
  siteNames,
  workspaceFilters,
} from "./credentialText";

const NOW = 1_800_000_000_000;
const YEAR = 365 * 86_400 * 1000;
function row(p: Partial<CredentialRow>): CredentialRow {
  return {
    id: p.id ?? Math.random().toString(36),
    origin: "https://a.example.com",
    username: "u",
    scope: "personal",
    workspaceId: null,
    workspaceName: null,
    workspaceColour: null,
    strength: 4,
    length: 12,
    reused: false,
    updatedAt: NOW,
    canReveal: true,
    ...p,
  };
}

describe("the vault's health", () => {
  it("scores weak twice, reused once and old by half, over every row of the vault", () => {
    expect(healthScore([], 0, NOW)).toBe(100);
    const rows = [row({ strength: 1 }), row({ reused: true }), row({ updatedAt: NOW - YEAR - 1 }), row({})];
    // 100 - 100 × (2 + 1 + 0.5) / (2.5 × 4) = 65
    expect(healthScore(rows, 4, NOW)).toBe(65);
    // Shown rows over a larger vault: the divisor is the whole vault.
    expect(healthScore(rows, 8, NOW)).toBe(83);
    expect(healthScore([row({ strength: 0 }), row({ strength: 0 })], 1, NOW)).toBe(0);
  });

  it("names the most pressing fix", () => {
    expect(healthLine([])).toBe("Save or import a password to begin.");
    expect(healthLine([row({ strength: 0 }), row({ reused: true })])).toBe("Fix 1 weak password to climb.");
    expect(healthLine([row({ reused: true }), row({ reused: true })])).toBe("2 reused passwords to vary.");
    expect(healthLine([row({})])).toBe("Every password in good shape.");
  });
});

describe("list texts", () => {
  it("words the header under the search", () => {
    expect(headerLine(0, { kind: "all" }, 0)).toBe("0 items");
    expect(headerLine(1, { kind: "all" }, 0)).toBe("1 item");
    expect(headerLine(3, { kind: "all" }, 2)).toBe("3 items across 2 workspaces");
    expect(headerLine(2, { kind: "weak" }, 2)).toBe("2 items · Weak");
  });

  it("groups by the host's first letter in host order", () => {
    const g = searchGroups([
      row({ origin: "https://zeta.example" }),
      row({ origin: "alpha.example" }),
      row({ origin: "https://beta.example" }),
      row({ origin: "" }),
      row({ origin: "https://1up.example" }),
      row({ origin: "https://intranet.example" }),
    ]);
    // Digits sit under "#": a "1" heading beside an "I" read as the same letter.
    expect(g.map((x) => x.letter)).toEqual(["#", "A", "B", "I", "Z"]);
    expect(g[0].rows).toHaveLength(2);
  });

  it("reads sites, scopes, moves and drags as the screen shows them", () => {
    expect(siteHost("example.com")).toBe("example.com");
    expect(siteHost("https://a.example.com:8443/x")).toBe("a.example.com:8443");
    expect(normaliseSite(" https://Shop.Example.com/path ")).toBe("https://shop.example.com");
    expect(normaliseSite("example.com/login")).toBe("https://example.com");
    expect(scopeBadge(row({ scope: "tree", workspaceName: "Acme" }))).toBe("Acme + subs");
    expect(scopeBadge(row({ scope: "personal_xteam" }))).toBe("All except teams");
    expect(moveOutcome({ moved: 2, skipped: 0 })).toBe("2 moved.");
    expect(moveOutcome({ moved: 1, skipped: 1 })).toBe("1 moved - 1 skipped (already there, or shared with a team: use Keep private first).");
    expect(moveTarget("scope:personal")).toEqual({ scope: "personal", workspaceId: null });
    expect(moveTarget("ws:w1")).toEqual({ scope: "workspace", workspaceId: "w1" });
    expect(isDrag(4, 3)).toBe(false);
    expect(isDrag(5, -3)).toBe(true);
    expect(workspaceFilters([row({ scope: "team", workspaceId: "w", workspaceName: "Beta" }), row({ scope: "workspace", workspaceId: "v", workspaceName: "Alpha" }), row({})]).map((w) => w.name)).toEqual(["Alpha", "Beta"]);
  });

  it("puts the scheme before a host only where the list holds that host under both", () => {
    const name = siteNames([
      { origin: "https://shop.example.com" },
      { origin: "http://shop.example.com/login" },
      { origin: "login.example.com" },
      { origin: "http://login.example.com" },
      { origin: "https://mail.example.com" },
      { origin: "https://mail.example.com" },
      { origin: "http://intranet.example:8080" },
      { origin: "https://intranet.example" },
    ]);
    expect(
      ["https://shop.example.com", "http://shop.example.com", "login.example.com", "http://login.example.com", "https://mail.example.com",
        "http://intranet.example:8080", "https://intranet.example"].map(name),
    ).toEqual([
      "https://shop.example.com",
      "http://shop.example.com",
      "https://login.example.com",  // a site typed without a scheme is an https one
      "http://login.example.com",
      "mail.example.com",
      "intranet.example:8080",  // another port is another address
      "intranet.example",
    ]);
  });

  it("offers the save scopes by where the screen is", () => {
    expect(saveScopes(null).map((s) => s.key)).toEqual(["personal_xteam", "personal"]);
    expect(saveScopes("w").map((s) => s.key)).toEqual(["workspace", "tree", "personal_xteam", "personal"]);
    expect(saveScopes("w", true).map((s) => s.key)).toEqual(["workspace", "personal_xteam", "personal"]);
  });

  it("words the legacy import's outcome", () => {
    expect(legacyOutcome({ imported: 1, duplicates: 0, unmatched: 0, rehomed: 0, rehomedToPersonal: false, needsMigration: false })).toBe(
      "1 password brought across. Switch the manager to Everywhere to see them all, workspace by workspace.",
    );
    expect(legacyOutcome({ imported: 3, duplicates: 2, unmatched: 1, rehomed: 1, rehomedToPersonal: true, needsMigration: true })).toMatch(
      /^3 passwords brought across - 2 already saved - 1 went to your Personal vault \(their Zorvane 1 Workspace isn't here\) - 1 couldn't be read\. Your Zorvane 1 Workspaces haven't/,
    );
  });
});

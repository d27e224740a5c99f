import { describe, expect, it } from "vitest";
import {
  copySummary,
  groupByName,
  readCard,
  readRows,
  safeIcon,
  showsNotice,
  suspectHintAllowed,
  toolbarClick,
  toolbarPins,
  type ExtensionInfo,
} from "./extensions";

const row = (o: Partial<ExtensionInfo>): ExtensionInfo => ({
  id: "a".repeat(32),
  name: "Ext",
  enabled: true,
  pinned: false,
  hasPopup: false,
  running: true,
  ...o,
});

describe("toolbar buttons", () => {
  it("open the popup, else the last page, else the options, else the panel", () => {
    const cases: Array<[Partial<ExtensionInfo>, string, Record<string, unknown>]> = [
      [{ hasPopup: true, lastPageUrl: "chrome-extension://x/l" }, "open_extension_popup", { workspaceId: "w", extensionId: "a".repeat(32), title: "Ext", activeUrl: "https://a/" }],
      [{ lastPageUrl: "chrome-extension://x/l", optionsUrl: "chrome-extension://x/o" }, "open_extension_page_window", { workspaceId: "w", url: "chrome-extension://x/l" }],
      [{ optionsUrl: "chrome-extension://x/o" }, "open_extension_page_window", { workspaceId: "w", url: "chrome-extension://x/o" }],
      [{}, "open_extensions_panel", { workspaceId: "w" }],
    ];
    for (const [o, command, args] of cases) expect(toolbarClick("w", row(o), "https://a/")).toEqual({ command, args });
    expect(toolbarClick("w", row({ hasPopup: true }), null).args).not.toHaveProperty("activeUrl");
  });

  it("show the first four pinned", () => {
    const rows = [1, 2, 3, 4, 5, 6].map((n) => row({ id: String(n), pinned: n !== 2 }));
    expect(toolbarPins(rows).map((r) => r.id)).toEqual(["1", "3", "4", "5"]);
  });
});

describe("the engine's notice and the slow-page hint", () => {
  it("the banner shows while a row does not run; the hint only where one runs", () => {
    expect(showsNotice([])).toBe(false);
    expect(showsNotice([row({ running: false })])).toBe(true);
    expect(suspectHintAllowed([])).toBe(false);
    expect(suspectHintAllowed([row({ running: false })])).toBe(false);
    expect(suspectHintAllowed([row({ running: false }), row({ running: true })])).toBe(true);
  });
});

describe("copies", () => {
  it("sum their outcomes", () => {
    const o = (outcome: string) => ({ outcome });
    expect(copySummary([o("copied"), o("copied"), o("already")])).toBe("added to 2 · 1 already had it");
    expect(copySummary([o("failed")])).toBe("1 failed");
    expect(copySummary([])).toBe("nothing to do");
  });

  it("group by name and copy from an install that needs no reinstall", () => {
    const e = (ws: string, name: string, needsReinstall: boolean) => ({ workspaceId: ws, workspaceName: ws, id: "i", name, needsReinstall, running: false });
    const groups = groupByName([e("a", "X", true), e("b", "Y", false), e("c", "X", false)]);
    expect(groups.map((g) => g.name)).toEqual(["X", "Y"]);
    expect(groups[0].source.workspaceId).toBe("c");
    expect(groups[0].entries).toHaveLength(2);
  });
});

describe("what the backend sends", () => {
  it("shows icons only as data pictures", () => {
    expect(safeIcon("data:image/png;base64,AA==")).toBe("data:image/png;base64,AA==");
    for (const bad of ["https://evil/x.png", "javascript:alert(1)", "data:text/html,x", undefined]) expect(safeIcon(bad)).toBeNull();
  });

  it("drops malformed rows and cards", () => {
    expect(readRows([{ id: "x", name: "N", running: true, iconUrl: 5 }, { id: 3 }, null])).toEqual([
      { id: "x", name: "N", enabled: false, pinned: false, hasPopup: false, running: true, iconUrl: undefined, popupUrl: undefined, optionsUrl: undefined, lastPageUrl: undefined },
    ]);
    expect(readCard({ id: "1", storeId: "s" })).toBeNull();
    const many = Array.from({ length: 30 }, (_, i) => `p${i}`);
    expect(readCard({ id: 1, storeId: "s", permissions: [...many, 5] })!.permissions).toHaveLength(20);
  });
});

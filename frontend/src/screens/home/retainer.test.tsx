import { act, cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { dropHomePrefetch } from "../../model/workspaces/useHomeData";
import { bootSettled, startBoot } from "../account/boot";
import { homeHandlers, installBackend, mountRoot, stubResizeObserver } from "../../app/testBackend";

const ws = { id: "w1", name: "Bench", colour: "#534AB7", homepageUrl: "https://example.com/", parentId: null, archivedAt: null, lastUsedAt: null, createdAt: "2026-01-01T00:00:00Z" };
const account = { accountId: "acc", email: "ann@example.com" };

beforeEach(stubResizeObserver);

afterEach(() => {
  cleanup();
  dropHomePrefetch();
  delete window.__ZV__;
});

describe("the retainer shares on home", () => {
  it("are brought up to date by each load of the list, not by a running timer's time today", async () => {
    const b = installBackend({
      ...homeHandlers,
      list_workspaces: () => [ws],
      sync_session: () => account,
      migration_self_status: () => ({ eligible: false }),
      get_time_today: () => 60,
      // An owner of a team with a retainer: each refresh reads its settings and entries.
      team_memberships: () => [{ workspaceId: "w1", role: "owner", memberCount: 3 }],
      get_billing_settings: () => ({ retainerMinor: 100000, periodStart: "month:1", retainerBurnPct: null }),
      list_time_entries: () => [],
      resolve_rate: () => null,
      set_retainer_burn_pct: () => null,
    });
    const boot = startBoot(b.be);
    await act(async () => {
      await bootSettled(boot, 1000);
    });
    mountRoot(b.be, boot);
    await screen.findByTestId("workspace-grid");
    const reads = () => b.calls.filter((c) => c === "get_billing_settings").length;
    // The reckoning comes as a chunk of its own, a moment after the list.
    await waitFor(() => expect(reads()).toBe(1));

    // The timer's ticks: the card shows each, and nothing is read again.
    for (const seconds of [120, 180, 240]) {
      await act(async () => b.emit("time-today-changed", { workspaceId: "w1", seconds }));
      expect(await screen.findByText(`${seconds / 60}m today`)).toBeTruthy();
    }
    await act(async () => {});
    expect(reads()).toBe(1);

    // A change of the list elsewhere is a load: the shares are read again.
    await act(async () => b.emit("workspaces-changed"));
    await waitFor(() => expect(reads()).toBe(2));
  });
});

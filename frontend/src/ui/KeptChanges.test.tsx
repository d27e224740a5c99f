import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installTestBridge } from "../bridge/testing";
import { KeptChanges } from "./KeptChanges";
import type { KeptUnsent } from "./kept";

afterEach(cleanup);

const file: KeptUnsent = { file: "unsent-W-1.sealed", workspaceId: "W", workspaceName: "Studio", keptAt: 0, changes: 1 };

describe("Home's Put back offer", () => {
  // The offer is due once the workspace is here again and its area open; each road that
  // brings that about wakes the list, even in a round that changed nothing else.
  it.each([
    ["the workspace brought back by a backfill alone", "sync-applied"],
    ["the access read again", "memberships-changed"],
    ["a round that changed something", "sync-round-ended"],
    ["a file kept or settled", "sync-unsent-changed"],
  ])("comes with %s", async (_road, event) => {
    let due = false;
    const bridge = installTestBridge((name) => (name === "sync_unsent_list" ? (due ? [file] : []) : []));
    render(<KeptChanges />);
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.queryByRole("button", { name: "Put back" })).toBeNull();
    due = true;
    await bridge.emit(event, null);
    await screen.findByRole("button", { name: "Put back" });
  });
});

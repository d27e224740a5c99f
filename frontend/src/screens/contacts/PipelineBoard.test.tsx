import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Backend } from "../../bridge/commands";
import PipelineBoard from "./PipelineBoard";
import type { Deal } from "./pipeline";

vi.mock("../../bridge/index", () => ({ bridgeAvailable: () => true, listen: () => () => {}, invoke: async () => null }));

const deal = (id: string, over: Partial<Deal> = {}): Deal => ({
  id, workspaceId: "W", title: `Deal ${id}`, contactId: null, company: null, valueMinor: null, currency: null, stage: "lead",
  stageChangedAt: 0, nextStep: null, nextStepDate: null, source: null, notes: null, lostReason: null, clientWorkspaceId: null,
  updatedAt: 0, assignee: null, valueCadence: null, ...over,
});

function backend(saveFails: string | null = null) {
  const saves: Record<string, unknown>[] = [];
  let deals = [deal("a", { valueMinor: 100000, currency: "USD" }), deal("b", { valueMinor: 5000, currency: "EUR", stage: "proposal" })];
  const be: Backend = {
    has: () => true,
    invoke: (async (name: string, args: Record<string, unknown> = {}) => {
      if (name === "deals_list") return deals;
      if (name === "deal_save") {
        if (saveFails) throw saveFails;
        const input = args.input as Deal;
        saves.push(input as unknown as Record<string, unknown>);
        deals = deals.map((d) => (d.id === input.id ? { ...d, ...input } : d));
      }
      return null;
    }) as Backend["invoke"],
  };
  return { be, saves };
}

// Pointer presses and moves as the board reads them; the column under the pointer comes
// from elementFromPoint, which the test points at the wanted column.
function dragTo(card: Element, stage: string, dx: number) {
  const column = document.querySelector(`[data-stage="${stage}"]`) as Element;
  document.elementFromPoint = () => column;
  fireEvent.pointerDown(card, { button: 0, clientX: 10, clientY: 10 });
  fireEvent.pointerMove(card, { clientX: 10 + dx, clientY: 10 });
  fireEvent.pointerUp(card, { clientX: 10 + dx, clientY: 10 });
}

afterEach(cleanup);

describe("pipeline board", () => {
  it("totals each currency and moves a dragged card to an open stage", async () => {
    const { be, saves } = backend();
    render(<PipelineBoard workspaceId="W" be={be} />);
    await screen.findByText("Deal a");
    expect(screen.getByText(/In play €50 · \$1,000/)).toBeTruthy();
    const card = document.querySelector('[data-deal="a"]') as Element;
    dragTo(card, "contacted", 5);
    expect(saves).toHaveLength(0);
    dragTo(card, "contacted", 6);
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]).toMatchObject({ id: "a", stage: "contacted", nextStep: null, valueMinor: 100000 });
    expect(screen.getByText("Open 2 deals")).toBeTruthy();
    // The board reads its deals again after a move; the next drag waits for that reading.
    await waitFor(() => expect(document.querySelector('[data-stage="contacted"] [data-deal="a"]')).toBeTruthy());
    dragTo(document.querySelector('[data-deal="a"]') as Element, "lost", 20);
    fireEvent.click(await screen.findByText("Price"));
    fireEvent.click(screen.getByText("Mark as lost"));
    expect(await screen.findByText("Open 1 deal")).toBeTruthy();
  });

  it("keeps the card and says why when the move fails; the lost dialog stays usable after a failure", async () => {
    const { be } = backend("database is locked");
    render(<PipelineBoard workspaceId="W" be={be} />);
    await screen.findByText("Deal a");
    dragTo(document.querySelector('[data-deal="a"]') as Element, "proposal", 20);
    expect(await screen.findByText("Couldn't move the deal - database is locked")).toBeTruthy();
    expect(document.querySelector('[data-stage="lead"] [data-deal="a"]')).toBeTruthy();
    dragTo(document.querySelector('[data-deal="a"]') as Element, "lost", 20);
    expect(await screen.findByText('Mark "Deal a" as lost')).toBeTruthy();
    fireEvent.click(screen.getByText("Price"));
    fireEvent.click(screen.getByText("Mark as lost"));
    expect(await screen.findByText("database is locked")).toBeTruthy();
    expect((screen.getByText("Mark as lost") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("pipeline access", () => {
  it("shows the opt-in notice, and no deals, when the backend refuses the member", async () => {
    const be: Backend = {
      has: () => true,
      invoke: (async () => {
        throw "The Funnel is opt-in here.";
      }) as Backend["invoke"],
    };
    render(<PipelineBoard workspaceId="W" be={be} />);
    expect(await screen.findByText("The Funnel is opt-in here")).toBeTruthy();
    expect(screen.getByText(/Ask them to enable Funnel for you in Team Admin\./)).toBeTruthy();
    expect(document.querySelector("[data-deal]")).toBeNull();
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installTestBridge } from "../../bridge/testing";
import { cardDate } from "../../model/vault/shareCards";
import { RevokeCards } from "./RevokeCards";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const card = {
  id: "c1",
  workspaceId: "ws",
  memberLabel: "<b>Bob</b>",
  items: [{ site: "https://a.example", username: "=ann" }],
  createdAt: Date.UTC(2026, 2, 14, 12),
};

function bridgeWith(cards: unknown[], written = true) {
  const asked: [string, Record<string, unknown>][] = [];
  let list = cards;
  installTestBridge((name, args) => {
    asked.push([name, args]);
    if (name === "pwshare_cards") return list;
    if (name === "pwshare_card_csv") return "Site,Username\r\nhttps://a.example,'=ann\r\n";
    if (name === "contacts_export_csv") return written;
    if (name === "pwshare_dismiss_card") {
      list = [];
      return null;
    }
    return null;
  });
  return asked;
}

describe("the home screen's revoke cards", () => {
  it("shows a card as text with its date, saves its CSV and goes on Done", async () => {
    const asked = bridgeWith([card]);
    render(<RevokeCards />);
    await screen.findByText("Password access revoked for <b>Bob</b>");
    expect(screen.getByText(cardDate(card.createdAt))).toBeTruthy();
    expect(screen.getByText("=ann")).toBeTruthy();
    expect(screen.getByText("User ID")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save as CSV" }));
    await screen.findByText("Saved");
    const exported = asked.find(([n]) => n === "contacts_export_csv");
    expect(exported?.[1]).toEqual({ suggested: "zorvane-passwords-to-change.csv", csv: "Site,Username\r\nhttps://a.example,'=ann\r\n" });
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(screen.queryByTestId("revoke-card")).toBeNull());
    expect(asked.filter(([n]) => n === "pwshare_dismiss_card").map(([, a]) => a.id)).toEqual(["c1"]);
  });

  it("says there is nothing to change for a card without items and hides Saved after 2.5 s", async () => {
    bridgeWith([{ ...card, items: [] }]);
    render(<RevokeCards />);
    await screen.findByText("No shared credentials were readable at the time - nothing to change.");
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: "Save as CSV" }));
    await act(async () => {
      await Promise.resolve();
      await Promise.resolve();
      await Promise.resolve();
    });
    expect(screen.getByText("Saved")).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(2_500);
    });
    expect(screen.queryByText("Saved")).toBeNull();
  });

  it("shows nothing without cards", async () => {
    const asked = bridgeWith([]);
    render(<RevokeCards />);
    await waitFor(() => expect(asked.some(([n]) => n === "pwshare_cards")).toBe(true));
    expect(screen.queryByTestId("revoke-card")).toBeNull();
  });

  it("shows a card a pass put up, and drops one a pull put away, at once, without waiting for the poll", async () => {
    let list: unknown[] = [];
    const bridge = installTestBridge((name) => (name === "pwshare_cards" ? list : null));
    render(<RevokeCards />);
    await waitFor(() => expect(bridge.calls.some(([n]) => n === "pwshare_cards")).toBe(true));
    list = [card];
    bridge.emit("pwshare-cards-changed", 1);
    await screen.findByText("Password access revoked for <b>Bob</b>");
    // Put away on another computer of the account: gone once a pull brought that.
    list = [];
    bridge.emit("sync-applied", 1);
    await waitFor(() => expect(screen.queryByTestId("revoke-card")).toBeNull());
  });
});

import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installTestBridge } from "../../bridge/testing";
import { takeShowCredentialRequest } from "../../model/vault/credentials";
import { answerNavigation } from "../../ui/navigate";
import { KeptSignIns } from "./KeptSignIns";

afterEach(() => {
  cleanup();
  takeShowCredentialRequest();
});

const text = (site: string) =>
  `Your change to ${site} made on this computer was replaced by a newer change from another computer. Your version is kept as a second sign-in for the site.`;

function bridgeWith(rows: unknown) {
  let list = rows;
  const bridge = installTestBridge((name, args) => {
    if (name === "vault_kept_list") return list;
    if (name === "vault_kept_dismiss") {
      list = Array.isArray(list) ? list.filter((r) => (r as { id: string }).id !== args.id) : list;
      return null;
    }
    return null;
  });
  return { ...bridge, set: (rows: unknown) => (list = rows) };
}

describe("Home's kept sign-ins", () => {
  it("names each by its site; Open sign-in asks the Passwords screen for that one and puts the offer away", async () => {
    const bridge = bridgeWith([
      { id: "k1", site: "vpn.example.org", keptAt: 2 },
      { id: "k2", site: "bank.example.com", keptAt: 1 },
      { id: "", site: "no-id.example" },
      { id: "k4" },
      "junk",
    ]);
    const went: string[] = [];
    answerNavigation((to) => went.push(to));
    render(<KeptSignIns />);
    await screen.findByText(text("vpn.example.org"));
    expect(screen.getByText(text("bank.example.com"))).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Open sign-in" })).toHaveLength(2);
    fireEvent.click(screen.getAllByRole("button", { name: "Open sign-in" })[0]);
    expect(went).toEqual(["passwords"]);
    expect(takeShowCredentialRequest()).toBe("k1");
    expect(takeShowCredentialRequest()).toBeNull();
    await waitFor(() => expect(screen.queryByText(text("vpn.example.org"))).toBeNull());
    expect(bridge.calls).toContainEqual(["vault_kept_dismiss", { id: "k1" }]);

    // Dismiss leaves the sign-in alone and asks for nothing.
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Sign-ins kept on this computer" })).toBeNull());
    expect(takeShowCredentialRequest()).toBeNull();
  });

  it("follows a pull that kept one, and shows nothing for an answer that does not read", async () => {
    const bridge = bridgeWith({ not: "a list" });
    render(<KeptSignIns />);
    await waitFor(() => expect(bridge.calls.some(([n]) => n === "vault_kept_list")).toBe(true));
    expect(screen.queryByRole("region")).toBeNull();
    bridge.set([{ id: "k9", site: "door.example.com", keptAt: 5 }]);
    bridge.emit("vault-changed", 1);
    await screen.findByText(text("door.example.com"));
  });
});

import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { hostOf, leadLine, readCapture, scopeCards } from "./pwsaveText";

const calls: Array<[string, Record<string, unknown>]> = [];
let answers: Record<string, (a: Record<string, unknown>) => unknown> = {};
vi.mock("../../bridge/index", () => ({
  invoke: (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    const f = answers[name];
    if (!f) return Promise.resolve(null);
    try {
      return Promise.resolve(f(args));
    } catch (e) {
      return Promise.reject(e);
    }
  },
  listen: () => () => {},
  bridgeAvailable: () => true,
}));

const { default: PwSaveView } = await import("./PwSaveView");
const WS = "11111111-1111-4111-8111-111111111111";

afterEach(() => {
  cleanup();
  calls.length = 0;
  answers = {};
});

describe("save-password texts", () => {
  it("names the site's host and the user, and lists the four places in order", () => {
    expect(hostOf("https://login.example.com:8443")).toBe("login.example.com:8443");
    expect(hostOf("not an origin")).toBe("not an origin");
    expect(leadLine({ origin: "https://a.test", username: "alice" })).toBe(
      "For a.test as alice. Change where it autofills any time from the Vault.",
    );
    expect(leadLine({ origin: "https://a.test", username: "" })).toBe("For a.test. Change where it autofills any time from the Vault.");
    const cards = scopeCards("Acme");
    expect(cards.map((c) => c.scope)).toEqual(["workspace", "tree", "personal_xteam", "personal"]);
    expect(cards[0].description).toBe("Only autofills here, in Acme.");
    expect(cards[1].description).toBe("Acme and every Sub-Workspace nested under it.");
    expect(scopeCards(null)[0].description).toBe("Only autofills here, in this workspace.");
    expect(readCapture(null)).toBeNull();
    expect(readCapture({ origin: "https://a.test", username: 3 })).toEqual({ origin: "https://a.test", username: "" });
  });
});

describe("PwSaveView", () => {
  it("shows the capture as text, preselects this workspace and saves in the chosen scope", async () => {
    answers = {
      capture_pending: () => ({ workspace_id: WS, origin: "https://a.test", username: "<b>alice</b>" }),
      list_workspaces: () => [{ id: WS, name: "Acme" }],
    };
    render(<PwSaveView workspaceId={WS} />);
    await screen.findByText("Save password?");
    expect(screen.getByText("For a.test as <b>alice</b>. Change where it autofills any time from the Vault.")).toBeTruthy();
    expect(document.querySelector("b")).toBeNull();
    await screen.findByText("Only autofills here, in Acme.");
    expect(screen.getByRole("radio", { name: /This workspace only/ }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByText("Autofills anywhere you are signed in."));
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(calls.some(([n]) => n === "close_pw_save_panel")).toBe(true));
    expect(calls.find(([n]) => n === "save_captured_credential")?.[1]).toEqual({ scope: "personal" });
  });

  it("excludes the site on \"Never for this site\" and closes at once with nothing pending", async () => {
    answers = { capture_pending: () => ({ workspace_id: WS, origin: "https://a.test", username: "" }) };
    render(<PwSaveView workspaceId={WS} />);
    fireEvent.click(await screen.findByText("Never for this site"));
    await waitFor(() => expect(calls.some(([n]) => n === "close_pw_save_panel")).toBe(true));
    expect(calls.find(([n]) => n === "ignore_origin")?.[1]).toEqual({ workspaceId: WS, origin: "https://a.test" });
    cleanup();
    calls.length = 0;
    answers = { capture_pending: () => null };
    render(<PwSaveView workspaceId={WS} />);
    await waitFor(() => expect(calls.some(([n]) => n === "close_pw_save_panel")).toBe(true));
  });

  it("keeps the card and enables the buttons again when saving fails", async () => {
    answers = {
      capture_pending: () => ({ workspace_id: WS, origin: "https://a.test", username: "a" }),
      save_captured_credential: () => { throw new Error("vault is locked"); },
    };
    render(<PwSaveView workspaceId={WS} />);
    const save = await screen.findByText("Save");
    fireEvent.click(save);
    await waitFor(() => expect((save as HTMLButtonElement).disabled).toBe(false));
    expect(calls.some(([n]) => n === "close_pw_save_panel")).toBe(false);
  });
});

import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { hostOf, leadLine, readCapture, scopeCards, solidWindow, teamChoice } from "./pwsaveText";
import { readPwshareStatus } from "../../model/vault/sharing";
import { actingControls, spiked } from "../../../scripts/names.mjs";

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
  it("shows the page's site and user name and the workspace's name as written, no direction control acting", async () => {
    answers = {
      capture_pending: () => ({ workspace_id: WS, origin: "https://bank\u202Emoc.evil\u202C.example.com", username: "admin\u202Enimda" }),
      list_workspaces: () => [{ id: WS, name: spiked("Acme") }],
    };
    render(<PwSaveView workspaceId={WS} />);
    await screen.findByText(/^For https:\/\/bank_moc\.evil_\.example\.com as admin_nimda\./);
    await screen.findByText(/^Only autofills here, in _Acme_/);
    expect(actingControls(document.body)).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Saved for https://bank_moc.evil_.example.com");
    expect(actingControls(document.body)).toEqual([]);
    await waitFor(() => expect(calls.some(([n]) => n === "close_pw_save_panel")).toBe(true));
  });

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
    // The card says the save happened before it goes.
    expect((await screen.findByRole("status")).textContent).toBe("Saved for a.test");
    expect(calls.some(([n]) => n === "close_pw_save_panel")).toBe(false);
    await waitFor(() => expect(calls.some(([n]) => n === "close_pw_save_panel")).toBe(true), { timeout: 3000 });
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
    expect(screen.getByRole("alert").textContent).toBe("vault is locked");
    expect(screen.queryByRole("status")).toBeNull();
  });
});

const status = (o: Record<string, unknown>) => ({
  vaultExists: false, iOwnIt: false, sharedEntries: 0, consentAcked: false, members: [], mode: "all",
  sharing: false, iManage: false, pendingMigration: 0, ...o,
});

describe("the team switch", () => {
  it("is offered for a team vault the user owns or that exists, and on only when all its conditions hold", () => {
    const cases: Array<[Record<string, unknown> | null, boolean, boolean, string]> = [
      // status, offered, preselected, description
      [null, false, false, ""],
      [{}, false, false, "Teammates can fill it, never see the plain text."],
      [{ iOwnIt: true }, true, false, "Teammates can fill it, never see the plain text."],
      [{ vaultExists: true, mode: "approve" }, true, false, "Teammates can fill it, never see the plain text."],
      [{ iOwnIt: true, iManage: true, sharing: true, consentAcked: true }, true, true, "Shared with teammates who have password access."],
      [{ iOwnIt: true, iManage: true, sharing: true, consentAcked: false }, true, false, "Shared with teammates who have password access."],
      [{ iOwnIt: true, iManage: true, sharing: true, consentAcked: true, mode: "approve" }, true, false, "Teammates can fill it, never see the plain text."],
      [{ vaultExists: true, iManage: false, sharing: true, consentAcked: true }, true, false, "Teammates can fill it, never see the plain text."],
    ];
    for (const [s, offered, preselected, description] of cases) {
      const t = teamChoice(s ? readPwshareStatus(status(s)) : null);
      expect([t.offered, t.preselected, t.description], JSON.stringify(s)).toEqual([offered, preselected, description]);
    }
    expect(teamChoice(readPwshareStatus(status({ sharing: true, iManage: true }))).sharesAndManages).toBe(true);
    expect(scopeCards("Acme", true)[0].description).toBe("Not shared with your team.");
  });

  it("reads the window's solid flag only when it is exactly true", () => {
    expect(solidWindow({ __zvSolidWindow: true })).toBe(true);
    expect(solidWindow({ __zvSolidWindow: "true" })).toBe(false);
    expect(solidWindow({})).toBe(false);
    expect(solidWindow(null)).toBe(false);
  });
});

describe("PwSaveView and sharing", () => {
  const pending = () => ({ workspace_id: WS, origin: "https://a.test", username: "a" });

  it("offers no switch without sharing and saves to this workspace", async () => {
    answers = { capture_pending: pending, pwshare_status: () => { throw new Error("not signed in"); } };
    render(<PwSaveView workspaceId={WS} />);
    fireEvent.click(await screen.findByText("Save"));
    await waitFor(() => expect(calls.some(([n]) => n === "save_captured_credential")).toBe(true));
    expect(screen.queryByText("Share with the team")).toBeNull();
    expect(calls.find(([n]) => n === "save_captured_credential")?.[1]).toEqual({ scope: "workspace" });
  });

  it("preselects the team where the workspace shares everything and saves as \"team\"", async () => {
    answers = {
      capture_pending: pending,
      pwshare_status: () => status({ iOwnIt: true, iManage: true, sharing: true, consentAcked: true }),
    };
    render(<PwSaveView workspaceId={WS} />);
    await screen.findByText("Share with the team");
    await waitFor(() => expect((screen.getByRole("switch") as HTMLInputElement).checked).toBe(true));
    expect(screen.getByText("Not shared with your team.")).toBeTruthy();
    expect(screen.getByRole("radio", { name: /This workspace only/ }).getAttribute("aria-checked")).toBe("false");
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(calls.find(([n]) => n === "save_captured_credential")?.[1]).toEqual({ scope: "team" }));
  });

  it("asks the consent before the switch turns on, and off returns to this workspace", async () => {
    answers = { capture_pending: pending, pwshare_status: () => status({ vaultExists: true }), pwshare_shared_preview: () => [] };
    render(<PwSaveView workspaceId={WS} />);
    await screen.findByText("Share with the team");
    const sw = screen.getByRole("switch") as HTMLInputElement;
    fireEvent.click(screen.getByText("Autofills anywhere you are signed in."));
    fireEvent.click(sw);
    await screen.findByText("Sharing passwords with your team");
    expect(sw.checked).toBe(false);
    await screen.findByText("No passwords are saved to this Workspace yet. New ones will be shared.");
    const cont = screen.getByText("Continue").closest("button") as HTMLButtonElement;
    expect(cont.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText(/I understand and accept the risks/));
    fireEvent.click(cont);
    await waitFor(() => expect((screen.getByRole("switch") as HTMLInputElement).checked).toBe(true));
    expect(calls.some(([n]) => n === "pwshare_ack_consent")).toBe(true);
    // Off again: back to this workspace, not the card picked before.
    fireEvent.click(screen.getByRole("switch"));
    expect(screen.getByRole("radio", { name: /This workspace only/ }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(calls.find(([n]) => n === "save_captured_credential")?.[1]).toEqual({ scope: "workspace" }));
  });

  it("keeps the switch off when the consent is cancelled", async () => {
    answers = { capture_pending: pending, pwshare_status: () => status({ iOwnIt: true }), pwshare_shared_preview: () => { throw new Error("locked"); } };
    render(<PwSaveView workspaceId={WS} />);
    await screen.findByText("Share with the team");
    fireEvent.click(screen.getByRole("switch"));
    await screen.findByText("Unlock your vault to see which passwords become shared.");
    fireEvent.click(screen.getByText("Cancel"));
    await waitFor(() => expect(screen.queryByText("Sharing passwords with your team")).toBeNull());
    expect((screen.getByRole("switch") as HTMLInputElement).checked).toBe(false);
    expect(calls.some(([n]) => n === "pwshare_ack_consent")).toBe(false);
  });
});

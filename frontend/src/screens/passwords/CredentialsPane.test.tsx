import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../../bridge/commands";
import { installTestBridge } from "../../bridge/testing";
import { askToShowCredential, type CredentialRow } from "../../model/vault/credentials";
import { actingControls, spiked } from "../../../scripts/names.mjs";
import { CredentialsPane } from "./CredentialsPane";

type Handler = (args: Record<string, unknown>) => unknown;
const NOW = 1_800_000_000_000;
const SECRET_COPIED = "Copied - the clipboard clears in 30s.";

function row(p: Partial<CredentialRow>): CredentialRow {
  return {
    id: "c1",
    origin: "https://mail.example.com",
    username: "ann",
    scope: "personal",
    workspaceId: null,
    workspaceName: null,
    workspaceColour: null,
    strength: 4,
    length: 14,
    reused: false,
    updatedAt: NOW,
    canReveal: true,
    ...p,
  };
}

function backend(rows: CredentialRow[], extra: Record<string, Handler> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const handlers: Record<string, Handler> = {
    list_all_credentials: () => rows,
    list_credentials: () => rows.map(({ id, origin, username, scope }) => ({ id, origin, username, scope })),
    personal_fill_count: () => 0,
    list_workspaces: () => [],
    reveal_credential: () => "s3cret-pass",
    reveal_credential_notes: () => "",
    update_credential: () => null,
    ...extra,
  };
  const be: Backend = {
    invoke: (async (name: string, args?: Record<string, unknown>) => {
      calls.push([name, args ?? {}]);
      return handlers[name](args ?? {});
    }) as Backend["invoke"],
    has: (n) => n in handlers,
  };
  return { be, calls };
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the saved sign-ins", () => {
  it("starts at full health with nothing saved", async () => {
    installTestBridge();
    const { be } = backend([]);
    render(<CredentialsPane be={be} workspaceId={null} now={() => NOW} />);
    await screen.findByText("Nothing here yet - Add or Import to get started.");
    expect(screen.getByTestId("pw-score").textContent).toBe("100");
    expect(screen.getByText("Save or import a password to begin.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Search sites, usernames or Workspaces"), { target: { value: "zzz" } });
    expect(screen.getByText("No matches.")).toBeTruthy();
  });

  it("opens on the sign-in another screen asked for, once", async () => {
    installTestBridge();
    const rows = [row({ id: "c1", origin: "https://vpn.example.org" }), row({ id: "kept", origin: "https://vpn.example.org" })];
    const { be } = backend(rows, { reveal_credential_notes: (a) => (a.id === "kept" ? "Kept from this computer" : "") });
    askToShowCredential("kept");
    render(<CredentialsPane be={be} workspaceId={null} now={() => NOW} />);
    expect((await screen.findByTestId("pw-detail-notes")).textContent).toBe("Kept from this computer");
    const picked = screen.getAllByTestId("pw-row").filter((r) => r.classList.contains("is-selected"));
    expect(picked).toHaveLength(1);
    cleanup();
    render(<CredentialsPane be={be} workspaceId={null} now={() => NOW} />);
    await screen.findAllByTestId("pw-row");
    expect(screen.getByTestId("pw-detail").textContent).toBe("Select a login to see its details.");
  });

  it("shows a team password the user may only fill without any way to see or change it", async () => {
    installTestBridge();
    const { be, calls } = backend([
      row({ scope: "team", workspaceId: "w", workspaceName: "Team", canReveal: false, origin: "<b>x</b>.example.com", strength: null, length: null }),
    ]);
    render(<CredentialsPane be={be} workspaceId={null} now={() => NOW} />);
    const r = await screen.findByTestId("pw-row");
    expect(screen.queryByTitle("Copy password (clears in 30s)")).toBeNull();
    fireEvent.click(r);
    await screen.findByText("Shared by the Workspace owner");
    // Nothing of the password: no length, no strength, no weakness.
    for (const part of [screen.getByTestId("pw-detail"), r]) expect(part.textContent).not.toMatch(/characters|Weak|Too short|Strong|Fort Knox/);
    for (const name of ["Edit", "Delete", "Reveal"]) expect(screen.queryByRole("button", { name })).toBeNull();
    expect(document.querySelector("b")).toBeNull();  // a page's text is never markup
    expect(calls.some(([n]) => n === "reveal_credential" || n === "reveal_credential_notes")).toBe(false);
  });

  it("names a site with its scheme where the list holds it under both, since only one fills on a page", async () => {
    installTestBridge();
    const { be } = backend([
      row({ id: "s", origin: "https://shop.example.com" }),
      row({ id: "p", origin: "http://shop.example.com" }),
      row({ id: "m", origin: "https://mail.example.com" }),
    ]);
    render(<CredentialsPane be={be} workspaceId={null} now={() => NOW} />);
    await waitFor(() => expect(screen.getAllByTestId("pw-row")).toHaveLength(3));
    const shown = (id: string) => document.querySelector(`[data-id="${id}"] .pw-host`)!.textContent;
    expect([shown("s"), shown("p"), shown("m")]).toEqual(["https://shop.example.com", "http://shop.example.com", "mail.example.com"]);
    fireEvent.click(screen.getAllByTestId("pw-row").find((r) => r.dataset.id === "p")!);
    expect(within(screen.getByTestId("pw-detail")).getByRole("heading").textContent).toBe("http://shop.example.com");
  });

  it("names the owner who shared a fill-only password", async () => {
    installTestBridge();
    const { be } = backend([row({ scope: "team", workspaceId: "w", workspaceName: "Team", canReveal: false })], {
      team_roster: () => ({ canManage: false, myRole: "member", activeMembers: [{ accountId: "o", email: "olga@x.test", name: "Olga", role: "owner" }], pending: [], inactive: [] }),
    });
    render(<CredentialsPane be={be} workspaceId={null} now={() => NOW} />);
    fireEvent.click(await screen.findByTestId("pw-row"));
    // On a line of its own: beside the masked dots a long name ran over them.
    await waitFor(() => expect(document.querySelector(".pw-shared-by")?.textContent).toBe("Shared by Olga"));
  });

  it("shows every text a sign-in, its workspace and its sharer give as written, no direction control acting", async () => {
    installTestBridge();
    const rows = [
      row({ id: "c1", origin: "bank\u202Emoc.evil\u202C.example.com", username: "admin\u202Enimda", scope: "workspace", workspaceId: "w", workspaceName: spiked("Acme") }),
      row({ id: "c2", origin: `https://${spiked("shop")}.example`, username: spiked("ann"), scope: "team", workspaceId: "w", workspaceName: spiked("Acme"), canReveal: false }),
    ];
    const { be } = backend(rows, {
      reveal_credential_notes: () => spiked("door code"),
      list_workspaces: () => [{ id: "w2", name: spiked("Other"), parentId: null, archivedAt: null }],
      team_roster: () => ({ canManage: false, myRole: "member", activeMembers: [{ accountId: "o", email: "o@x.test", name: spiked("Olga"), role: "owner" }], pending: [], inactive: [] }),
    });
    render(<CredentialsPane be={be} workspaceId={null} now={() => NOW} />);
    const [bank] = await screen.findAllByTestId("pw-row");
    expect(bank.querySelector(".pw-host")?.textContent).toBe("bank_moc.evil_.example.com");
    expect(bank.querySelector(".pw-user")?.textContent).toBe("admin_nimda");
    expect(actingControls(document.body)).toEqual([]);
    fireEvent.click(bank);
    await screen.findByTestId("pw-detail-notes");
    expect(actingControls(document.body)).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await screen.findByText("Delete password?");
    expect(actingControls(document.body)).toEqual([]);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.click(screen.getAllByTestId("pw-row")[1]);
    await waitFor(() => expect(document.querySelector(".pw-shared-by")?.textContent).toMatch(/^Shared by _Olga_/));
    expect(actingControls(document.body)).toEqual([]);
  });

  it("copies through the program without a reveal first, and says so in a sentence when it cannot", async () => {
    installTestBridge();
    let refuse = false;
    const { be, calls } = backend([row({})], {
      copy_to_clipboard: () => {
        if (refuse) throw new Error("NotAllowedError: The request is not allowed by the user agent");
        return null;
      },
    });
    render(<CredentialsPane be={be} workspaceId={null} now={() => NOW} />);
    fireEvent.click(await screen.findByTestId("pw-row"));
    const detail = screen.getByTestId("pw-detail");
    fireEvent.click(within(detail).getByTitle("Copy password (clears in 30s)"));
    // A password copied says that it does not stay there; a user name stays.
    await within(detail).findByText(SECRET_COPIED);
    fireEvent.click(within(detail).getAllByRole("button", { name: "Copy" })[0]);  // the user name's
    await within(detail).findByText("Copied.");
    expect(within(detail).queryByText(SECRET_COPIED)).toBeNull();
    await waitFor(() => expect(calls.filter(([n]) => n === "copy_to_clipboard")).toHaveLength(2));
    expect(calls.filter(([n]) => n === "copy_to_clipboard").map(([, a]) => a)).toEqual([
      { text: "s3cret-pass", secret: true },
      { text: "ann", secret: false },
    ]);
    // The line goes when the program takes the password off the clipboard, 30 s after the
    // last copy.
    vi.useFakeTimers();
    act(() => vi.advanceTimersByTime(20_000));
    fireEvent.click(within(detail).getByTitle("Copy password (clears in 30s)"));
    await act(async () => {
      await Promise.resolve();
      await Promise.resolve();
      await Promise.resolve();
    });
    act(() => vi.advanceTimersByTime(29_000));
    expect(within(detail).getByText(SECRET_COPIED)).toBeTruthy();
    act(() => vi.advanceTimersByTime(1_000));
    expect(within(detail).queryByText(SECRET_COPIED)).toBeNull();
    vi.useRealTimers();
    refuse = true;
    fireEvent.click(within(detail).getByTitle("Copy password (clears in 30s)"));
    expect((await screen.findByTestId("pw-move-line")).textContent).toBe("Couldn't copy - try again");
  });

  it("shows a generated password in the form, and its one toggle hides and shows it", async () => {
    installTestBridge();
    const { be } = backend([], { generate_password: () => "Gen3rated-Pass-20chr!" });
    render(<CredentialsPane be={be} workspaceId={null} now={() => NOW} />);
    fireEvent.click(await screen.findByRole("button", { name: "Add" }));
    const field = (await screen.findByLabelText("Password")) as HTMLInputElement;
    expect(field.type).toBe("password");
    fireEvent.click(screen.getByRole("button", { name: "Generate" }));
    await waitFor(() => expect(field.value).toBe("Gen3rated-Pass-20chr!"));
    expect(field.type).toBe("text");
    expect(screen.getAllByRole("button", { name: /^(Show|Hide)( password)?$/ })).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Hide password" }));
    expect(field.type).toBe("password");
    fireEvent.click(screen.getByRole("button", { name: "Show password" }));
    expect(field.type).toBe("text");
  });

  it("shows the stored notes, reads them into Edit and sends them back, so an edit keeps or clears them", async () => {
    installTestBridge();
    const { be, calls } = backend([row({})], { reveal_credential_notes: () => "door code 4411" });
    render(<CredentialsPane be={be} workspaceId={null} now={() => NOW} />);
    fireEvent.click(await screen.findByTestId("pw-row"));
    expect((await screen.findByTestId("pw-detail-notes")).textContent).toBe("door code 4411");
    const edit = async (change: Record<string, string>) => {
      fireEvent.click(await screen.findByRole("button", { name: "Edit" }));
      await waitFor(() => expect((screen.getByLabelText("Notes") as HTMLInputElement).value).toBe("door code 4411"));
      for (const [label, value] of Object.entries(change)) fireEvent.change(screen.getByLabelText(label), { target: { value } });
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      await waitFor(() => expect(screen.queryByTestId("pw-form")).toBeNull());
      return calls.filter(([n]) => n === "update_credential").at(-1)![1];
    };
    expect(await edit({ Username: "anna" })).toEqual({ id: "c1", username: "anna", password: "s3cret-pass", notes: "door code 4411" });
    expect(await edit({ Notes: "" })).toEqual({ id: "c1", username: "ann", password: "s3cret-pass", notes: "" });
  });

  it("takes a short press-and-move as a click and a real drag as no click", async () => {
    installTestBridge();
    const { be } = backend([row({ id: "a" }), row({ id: "b", origin: "https://b.example.com" })]);
    render(<CredentialsPane be={be} workspaceId={null} now={() => NOW} />);
    const [first, second] = await screen.findAllByTestId("pw-row");
    fireEvent.pointerDown(second, { clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { clientX: 14, clientY: 13 });
    fireEvent.pointerUp(window, { clientX: 14, clientY: 13 });
    fireEvent.click(second);
    expect(second.className).toContain("is-selected");

    fireEvent.pointerDown(first, { clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { clientX: 15, clientY: 13 });
    await screen.findByText("1 password");
    fireEvent.pointerUp(window, { clientX: 15, clientY: 13 });
    fireEvent.click(first);
    expect(first.className).not.toContain("is-selected");
  });
});

describe("sign-ins waiting to move into the team vault", () => {
  it("says how many wait, asks for one reconcile per display, and drops the line once they have moved", async () => {
    installTestBridge();
    let waiting = 2;
    const { be, calls } = backend([row({ scope: "workspace", workspaceId: "w", workspaceName: "Team" })], {
      pwshare_status: () => ({ pendingMigration: waiting }),
      pwshare_reconcile_now: () => {
        waiting = 0;
        return null;
      },
    });
    render(<CredentialsPane be={be} workspaceId="w" now={() => NOW} />);
    await waitFor(() => expect(calls.some(([n]) => n === "pwshare_reconcile_now")).toBe(true));
    await waitFor(() => expect(screen.queryByText(/waiting to move into the team vault/)).toBeNull());
    expect(calls.filter(([n]) => n === "pwshare_reconcile_now")).toHaveLength(1);
    expect(calls.filter(([n]) => n === "pwshare_status").length).toBeGreaterThanOrEqual(2);
  });

  it("keeps the line while they still wait after the one reconcile", async () => {
    installTestBridge();
    const { be, calls } = backend([row({ scope: "workspace", workspaceId: "w", workspaceName: "Team" })], {
      pwshare_status: () => ({ pendingMigration: 1 }),
      pwshare_reconcile_now: () => null,
    });
    render(<CredentialsPane be={be} workspaceId="w" now={() => NOW} />);
    await screen.findByText("1 password moving into the team vault…");
    await waitFor(() => expect(calls.filter(([n]) => n === "pwshare_status").length).toBeGreaterThanOrEqual(2));
    expect(calls.filter(([n]) => n === "pwshare_reconcile_now")).toHaveLength(1);
  });
});

describe("the share switch of a workspace's sign-in", () => {
  // A workspace's own sign-in moves into the team vault under a new id and back again.
  function sharingBackend(status: Record<string, unknown>, failWith?: string) {
    let rows = [row({ id: "w1", scope: "workspace", workspaceId: "w", workspaceName: "Team" }), row({ id: "p1", origin: "https://p.example.com", scope: "personal" })];
    const made = backend([], {
      list_all_credentials: () => rows,
      list_credentials: () => rows.map(({ id, origin, username, scope }) => ({ id, origin, username, scope })),
      pwshare_status: () => status,
      set_credential_shared: (a) => {
        if (failWith) throw new Error(failWith);
        rows = rows.map((r) => (r.id === a.id ? { ...r, id: `${r.id}-moved`, scope: a.shared ? "team" : "workspace" } : r));
        return null;
      },
    });
    return made;
  }
  const pick = async (host: string) => fireEvent.click((await screen.findAllByTestId("pw-row")).find((r) => r.textContent?.includes(host))!);

  it("shares, follows the moved sign-in and keeps it private again", async () => {
    installTestBridge();
    const { be, calls } = sharingBackend({ iManage: true });
    render(<CredentialsPane be={be} workspaceId="w" now={() => NOW} />);
    await pick("mail.example.com");
    expect((await screen.findByTestId("pw-share")).textContent).toContain("Not shared with your team.");
    fireEvent.click(screen.getByRole("button", { name: "Share with the team" }));
    await screen.findByText("Shared with teammates who have password access");
    fireEvent.click(screen.getByRole("button", { name: "Keep private" }));
    await screen.findByText("Not shared with your team.");
    expect(calls.filter(([n]) => n === "set_credential_shared").map(([, a]) => a)).toEqual([
      { id: "w1", shared: true },
      { id: "w1-moved", shared: false },
    ]);
  });

  it("is offered only to a user who manages sharing, and only on a workspace's or team's sign-in", async () => {
    installTestBridge();
    const managing = sharingBackend({ iManage: true });
    render(<CredentialsPane be={managing.be} workspaceId="w" now={() => NOW} />);
    await pick("p.example.com");
    await screen.findByText("Updated", { exact: false });
    expect(screen.queryByTestId("pw-share")).toBeNull();
    cleanup();

    const member = sharingBackend({ iManage: false });
    render(<CredentialsPane be={member.be} workspaceId="w" now={() => NOW} />);
    await waitFor(() => expect(member.calls.some(([n]) => n === "pwshare_status")).toBe(true));
    await pick("mail.example.com");
    await screen.findByText("Updated", { exact: false });
    expect(screen.queryByTestId("pw-share")).toBeNull();
  });

  it("leaves the sign-in where it was when the move is refused and says why", async () => {
    installTestBridge();
    const { be } = sharingBackend({ iManage: true }, "Only the Workspace's owner or an admin can change what is shared.");
    render(<CredentialsPane be={be} workspaceId="w" now={() => NOW} />);
    await pick("mail.example.com");
    fireEvent.click(await screen.findByRole("button", { name: "Share with the team" }));
    expect((await screen.findByTestId("pw-move-line")).textContent).toBe("Only the Workspace's owner or an admin can change what is shared.");
    expect(screen.getByText("Not shared with your team.")).toBeTruthy();
  });
});

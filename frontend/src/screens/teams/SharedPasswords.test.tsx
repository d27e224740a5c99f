import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Backend } from "../../bridge/commands";
import { SharedPasswords } from "./SharedPasswords";

afterEach(cleanup);

const base = {
  vaultExists: true,
  iOwnIt: true,
  sharedEntries: 4,
  consentAcked: true,
  mode: "all",
  sharing: true,
  iManage: true,
  pendingMigration: 0,
};

// `vault`: the vault's state; `mode`: what the workspace's own record answers, the status's
// mode unless given.
function backend(
  status: unknown,
  confirm: (id: string) => Promise<unknown> = () => Promise.resolve(null),
  { vault = "locked", mode = (status as { mode?: unknown }).mode }: { vault?: string; mode?: unknown } = {},
) {
  const asked: [string, Record<string, unknown> | undefined][] = [];
  const be: Backend = {
    has: () => true,
    invoke: ((name: string, args?: Record<string, unknown>) => {
      asked.push([name, args]);
      if (name === "pwshare_status") return Promise.resolve(status);
      if (name === "vault_status") return Promise.resolve(vault);
      if (name === "pwshare_confirm_member_key") return confirm(String(args?.accountId));
      if (name === "workspace_password_sharing") return mode instanceof Error ? Promise.reject(mode) : Promise.resolve(mode);
      return Promise.resolve(null);
    }) as Backend["invoke"],
  };
  return { be, asked };
}

describe("the team screen's shared passwords", () => {
  it("lists each sharing member with the text of their state, as text only", async () => {
    const { be } = backend({
      ...base,
      members: [
        { accountId: "a", label: "<i>Ann</i>", state: "granted" },
        { accountId: "b", label: "Bob", state: "pending" },
        { accountId: "c", label: "Cat", state: "waiting" },
        { accountId: "d", label: "Dan", state: "off" },
        { accountId: "e", label: "Eve", state: "blocked" },
      ],
    });
    render(<SharedPasswords be={be} workspaceId="ws" canManage={false} />);
    await screen.findByText("Shared passwords · 4");
    expect(screen.getByText("<i>Ann</i>")).toBeTruthy();
    expect(screen.getByText("Has the team's passwords")).toBeTruthy();
    expect(screen.getByText("Sharing on next unlock…")).toBeTruthy();
    expect(screen.getByText("Waiting for them to set up their vault")).toBeTruthy();
    expect(screen.queryByText("Dan")).toBeNull();
    expect(screen.getByText("Security key changed")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Review" })).toBeTruthy();
  });

  it("says a share waits for the unlock only while the vault is locked", async () => {
    const status = { ...base, pendingMigration: 2, members: [{ accountId: "b", label: "Bob", state: "pending" }] };
    for (const [vault, member, moving] of [
      ["locked", "Sharing on next unlock…", "2 passwords waiting to move into the team vault. Unlock your vault, or wait for the next sync."],
      ["unlocked", "Sharing with Bob…", "2 passwords moving into the team vault…"],
    ]) {
      const { be } = backend(status, undefined, { vault });
      render(<SharedPasswords be={be} workspaceId="ws" canManage />);
      await screen.findByText(member);
      expect(screen.getByText(moving)).toBeTruthy();
      cleanup();
    }
  });

  it("confirms a changed key after review, and shows a failure without its prefix", async () => {
    let fail = true;
    const { be, asked } = backend({ ...base, members: [{ accountId: "e", label: "Eve", state: "blocked" }] }, () =>
      fail ? Promise.reject("Error: db busy") : Promise.resolve(null),
    );
    render(<SharedPasswords be={be} workspaceId="ws" canManage={false} />);
    fireEvent.click(await screen.findByRole("button", { name: "Review" }));
    await screen.findByText(/^Eve's security key has changed\./);
    fireEvent.click(screen.getByRole("button", { name: "They reset their vault - confirm" }));
    await screen.findByText("db busy");
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "They reset their vault - confirm" }));
    await waitFor(() => expect(screen.queryByText(/security key has changed/)).toBeNull());
    expect(asked.filter(([n]) => n === "pwshare_confirm_member_key").map(([, a]) => a?.accountId)).toEqual(["e", "e"]);
    expect(asked.filter(([n]) => n === "pwshare_status").length).toBeGreaterThanOrEqual(2);
  });

  it("asks for the consent before sharing all passwords, then reconciles", async () => {
    const { be, asked } = backend({ ...base, consentAcked: false, mode: "approve", vaultExists: false, members: [] });
    render(<SharedPasswords be={be} workspaceId="ws" canManage />);
    fireEvent.click(await screen.findByLabelText(/All passwords/));
    await screen.findByText("Sharing passwords with your team");
    expect(asked.some(([n]) => n === "set_workspace_password_sharing")).toBe(false);
    fireEvent.click(screen.getByLabelText("I understand and accept the risks"));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(asked.some(([n]) => n === "pwshare_reconcile_now")).toBe(true));
    const order = asked.map(([n]) => n).filter((n) => ["pwshare_ack_consent", "set_workspace_password_sharing", "pwshare_reconcile_now"].includes(n));
    expect(order).toEqual(["pwshare_ack_consent", "set_workspace_password_sharing", "pwshare_reconcile_now"]);
    expect(asked.find(([n]) => n === "set_workspace_password_sharing")?.[1]).toEqual({ id: "ws", mode: "all" });
  });

  it("shows the mode the workspace keeps, and no choice when that read fails", async () => {
    for (const [kept, checked] of [
      ["approve", /Only passwords I approve/],
      [new Error("db locked"), null],
    ] as const) {
      const { be, asked } = backend({ ...base, mode: "all", members: [] }, undefined, { mode: kept });
      const { unmount } = render(<SharedPasswords be={be} workspaceId="ws" canManage />);
      await screen.findByText("Shared passwords · 4");
      if (checked) await waitFor(() => expect((screen.getByLabelText(checked) as HTMLInputElement).checked).toBe(true));
      else expect(screen.queryByRole("region", { name: "Password sharing" })).toBeNull();
      expect(asked.find(([n]) => n === "workspace_password_sharing")?.[1]).toEqual({ id: "ws" });
      unmount();
    }
  });

  it("counts the passwords waiting to move", async () => {
    const { be } = backend({ ...base, pendingMigration: 1, members: [] });
    render(<SharedPasswords be={be} workspaceId="ws" canManage />);
    await screen.findByText("1 password waiting to move into the team vault. Unlock your vault, or wait for the next sync.");
  });

  it("names whom a share still waits for, invitations given password access included, and says when nobody takes part", async () => {
    const status = { ...base, sharedEntries: 1, members: [{ accountId: "d", label: "Dan", state: "off" }] };
    const invited = [
      { id: "i1", email: "cat@team.test", role: "member", permissions: { shareCreds: true } },
      { id: "i2", email: "dee@team.test", role: "member", permissions: { shareCreds: false } },
      { id: "i3", email: "eve@team.test", role: "admin", permissions: null },
    ];
    const { be } = backend(status);
    const { unmount } = render(<SharedPasswords be={be} workspaceId="ws" canManage invited={invited} />);
    const block = await screen.findByRole("region", { name: "Shared passwords" });
    expect(within(block).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["cat@team.test Waiting for them to accept the invitation"]);
    unmount();
    // Nobody with password access, invited or not: said, rather than a list with nobody in it.
    render(<SharedPasswords be={backend(status).be} workspaceId="ws" canManage invited={invited.slice(1)} />);
    const empty = await screen.findByRole("region", { name: "Shared passwords" });
    expect(within(empty).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["No teammate has password access yet."]);
  });

  it("stays hidden for another owner's team and for an owner with nobody sharing yet", async () => {
    for (const status of [
      { ...base, iOwnIt: false, members: [] },
      { ...base, vaultExists: false, members: [{ accountId: "d", label: "Dan", state: "off" }] },
    ]) {
      const { be, asked } = backend(status);
      const { unmount } = render(<SharedPasswords be={be} workspaceId="ws" canManage={false} />);
      await waitFor(() => expect(asked.length).toBeGreaterThan(0));
      await Promise.resolve();
      expect(screen.queryByLabelText("Shared passwords")).toBeNull();
      unmount();
    }
  });
});

import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Backend } from "../../bridge/commands";
import { installTestBridge } from "../../bridge/testing";
import { PasswordsView } from "./PasswordsView";

type Handler = (args: Record<string, unknown>) => unknown;

function backend(handlers: Record<string, Handler>) {
  const calls: [string, Record<string, unknown>][] = [];
  const be: Backend = {
    invoke: (async (name: string, args?: Record<string, unknown>) => {
      calls.push([name, args ?? {}]);
      return handlers[name](args ?? {});
    }) as Backend["invoke"],
    has: (n) => n in handlers,
  };
  return { be, calls };
}

afterEach(cleanup);

const settings = () => ({ lockByDefault: false, autolockMins: 15, deviceUnlock: true });

describe("the split identity notices", () => {
  it("connects with and without merging, and reloads on vault-changed", async () => {
    const bridge = installTestBridge();
    let sync = { mergePending: false, hasBak: false, lastSyncMs: null as number | null, sealedItems: 1 };
    let status = "locked";
    const { be, calls } = backend({
      vault_status: () => status,
      get_vault_settings: settings,
      vault_sync_info: () => sync,
      vault_adopt_cloud: (a) => {
        if (a.accountPassword !== "account pw") return Promise.reject("wrong account master password");
        status = "unlocked";
        sync = { ...sync, mergePending: false, hasBak: a.localPassword === null, sealedItems: 3 };
        return a.localPassword === null ? 0 : 2;
      },
    });
    render(<PasswordsView be={be} />);
    await screen.findByText("1 item sealed");
    expect(screen.queryByText("Your account already has a vault")).toBeNull();

    // A pull found the account's identity.
    sync = { ...sync, mergePending: true };
    bridge.emit("vault-changed", 1);
    await screen.findByText("Your account already has a vault");
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await screen.findByText("Connect to your account vault");
    const connect = () => screen.getAllByRole("button", { name: "Connect" }).at(-1) as HTMLButtonElement;
    const merge = screen.getByLabelText("Also merge the passwords already saved on this device") as HTMLInputElement;
    expect(merge.checked).toBe(true);
    fireEvent.change(screen.getByLabelText("Account master password"), { target: { value: "wrong" } });
    expect(connect().disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("This device's master password"), { target: { value: "device pw" } });
    expect(connect().disabled).toBe(false);
    fireEvent.click(connect());
    await screen.findByText("wrong account master password");

    // Unticked: this device's vault stays saved, and null goes as its password.
    fireEvent.click(merge);
    expect(screen.getByText("This device's vault stays saved - you can merge it any time from the Passwords screen.")).toBeTruthy();
    expect(screen.queryByLabelText("This device's master password")).toBeNull();
    fireEvent.change(screen.getByLabelText("Account master password"), { target: { value: "account pw" } });
    fireEvent.click(connect());
    await screen.findByText("Unlocked · 3 items · end-to-end encrypted");
    expect(calls.filter(([n]) => n === "vault_adopt_cloud").at(-1)).toEqual(["vault_adopt_cloud", { accountPassword: "account pw", localPassword: null }]);
    expect(screen.queryByText("Connect to your account vault")).toBeNull();
    await screen.findByText("An older vault from this device is saved");
    expect(screen.getByText("Remembered its master password? Merge its passwords into your vault.")).toBeTruthy();
  });

  it("merges the older vault while unlocked only", async () => {
    installTestBridge();
    let sync = { mergePending: false, hasBak: true, lastSyncMs: null as number | null, sealedItems: 2 };
    let status = "locked";
    const { be } = backend({
      vault_status: () => status,
      get_vault_settings: settings,
      vault_sync_info: () => sync,
      vault_unlock: () => {
        status = "unlocked";
        return null;
      },
      vault_merge_bak: (a) => {
        if (a.oldPassword !== "old pw") return Promise.reject("wrong password for the saved vault");
        sync = { ...sync, hasBak: false, sealedItems: 4 };
        return 2;
      },
    });
    render(<PasswordsView be={be} />);
    await screen.findByText("Unlock your vault, then you can merge it in.");
    expect(screen.queryByRole("button", { name: "Unlock & merge" })).toBeNull();
    fireEvent.change(screen.getByLabelText("Master password"), { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "Unlock vault" }));
    fireEvent.click(await screen.findByRole("button", { name: "Unlock & merge" }));
    await screen.findByText("Merge your older vault");
    const mergeButton = screen.getByRole("button", { name: "Merge" }) as HTMLButtonElement;
    expect(mergeButton.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Old master password"), { target: { value: "nope" } });
    fireEvent.click(mergeButton);
    await screen.findByText("wrong password for the saved vault");
    fireEvent.change(screen.getByLabelText("Old master password"), { target: { value: "old pw" } });
    fireEvent.keyDown(screen.getByLabelText("Old master password"), { key: "Enter" });
    await screen.findByText("Unlocked · 4 items · end-to-end encrypted");
    await waitFor(() => expect(screen.queryByText("An older vault from this device is saved")).toBeNull());
  });

  it("shows the sync line in the settings", async () => {
    installTestBridge();
    const { be } = backend({
      vault_status: () => "locked",
      get_vault_settings: settings,
      vault_sync_info: () => ({ mergePending: false, hasBak: false, lastSyncMs: null, sealedItems: 0 }),
    });
    render(<PasswordsView be={be} />);
    await screen.findByText("0 items sealed");
    fireEvent.click(screen.getByRole("button", { name: "Vault settings" }));
    await screen.findByText("Vault sync - waiting for the first sync.");
  });
});

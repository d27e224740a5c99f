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
  return { be, names: () => calls.map(([n]) => n), calls };
}

afterEach(cleanup);

describe("the passwords view", () => {
  it("shows the lock screen when the status cannot be read", async () => {
    installTestBridge();
    const { be } = backend({
      vault_status: () => Promise.reject("poisoned lock: another task failed inside"),
      get_vault_settings: () => ({ lockByDefault: false, autolockMins: 15, deviceUnlock: true }),
    });
    render(<PasswordsView be={be} />);
    await screen.findByText("Welcome back");
    expect(screen.getByText("Your master password decrypts the vault here on this device.")).toBeTruthy();
  });

  it("unlocks, takes the box's choice as the setting, and follows vault-changed", async () => {
    const bridge = installTestBridge();
    let status = "locked";
    const { be, calls } = backend({
      vault_status: () => status,
      get_vault_settings: () => ({ lockByDefault: true, autolockMins: 1, deviceUnlock: false }),
      vault_unlock: (a) => {
        if (a.masterPassword !== "right password") return Promise.reject("wrong password");
        status = "unlocked";
        return null;
      },
      set_lock_by_default: () => null,
      vault_lock: () => {
        status = "locked";
        return null;
      },
    });
    render(<PasswordsView be={be} />);
    await screen.findByText("Auto-locked after 1 minute idle. Your master password decrypts the vault here on this device.");
    const stay = screen.getByLabelText("Stay unlocked on this device") as HTMLInputElement;
    await waitFor(() => expect(stay.disabled).toBe(false));
    expect(stay.checked).toBe(false);

    fireEvent.change(screen.getByLabelText("Master password"), { target: { value: "wrong one" } });
    fireEvent.click(screen.getByRole("button", { name: "Unlock vault" }));
    await screen.findByText("That master password didn't work.");
    expect(calls.some(([n]) => n === "set_lock_by_default")).toBe(false);

    fireEvent.click(stay);
    fireEvent.change(screen.getByLabelText("Master password"), { target: { value: "right password" } });
    fireEvent.click(screen.getByRole("button", { name: "Unlock vault" }));
    await screen.findByRole("button", { name: "Lock now" });
    expect(calls.filter(([n]) => n === "set_lock_by_default")).toEqual([["set_lock_by_default", { enabled: false }]]);

    // Locked elsewhere (the auto-lock, another window): the event brings the lock screen.
    status = "locked";
    bridge.emit("vault-changed", null);
    await screen.findByText("Welcome back");
  });

  it("keeps the recovery key on screen until it is saved, then opens the vault", async () => {
    installTestBridge();
    let status = "unset";
    const { be, calls } = backend({
      vault_status: () => status,
      vault_setup: () => {
        status = "unlocked";
        return "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789";
      },
      copy_to_clipboard: () => null,
    });
    render(<PasswordsView be={be} />);
    await screen.findByText("Set your master password");
    const create = screen.getByRole("button", { name: "Create vault" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("Master password"), { target: { value: "Long password 1" } });
    expect(create.disabled).toBe(true);
    // "Match" keeps its line, hidden, while the two differ: the button below never moves.
    expect(screen.getByText("Match").classList.contains("is-waiting")).toBe(true);
    fireEvent.change(screen.getByLabelText("Confirm master password"), { target: { value: "Long password 1" } });
    expect(screen.getByText("Match").classList.contains("is-waiting")).toBe(false);
    fireEvent.click(create);
    await screen.findByText("Save your recovery key");
    expect(screen.getAllByText(/^[0-9A-Z]{4}$/)).toHaveLength(8);
    // Copied as a secret, and the screen says it does not stay on the clipboard, in a room
    // kept for it.
    const line = screen.getByText("Copied - the clipboard clears in 30s.");
    expect(line.getAttribute("aria-hidden")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await waitFor(() => expect(screen.getByText("Copied - the clipboard clears in 30s.").getAttribute("aria-hidden")).toBeNull());
    expect(calls.filter(([n]) => n === "copy_to_clipboard")).toEqual([
      ["copy_to_clipboard", { text: "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789", secret: true }],
    ]);
    const open = screen.getByRole("button", { name: "Open my vault" }) as HTMLButtonElement;
    expect(open.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("I've saved my recovery key somewhere safe outside Zorvane"));
    fireEvent.click(open);
    await screen.findByRole("button", { name: "Lock now" });
  });
});

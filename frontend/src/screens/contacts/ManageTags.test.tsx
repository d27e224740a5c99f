import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Backend } from "../../bridge/commands";
import { ManageTagsDialog } from "./ContactParts";

vi.mock("../../bridge/index", () => ({ bridgeAvailable: () => true, listen: () => () => {}, invoke: async () => null }));

function backend(stored: string | null, failSave?: string) {
  const calls: [string, Record<string, unknown>][] = [];
  const be: Backend = {
    has: () => true,
    invoke: (async (name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      if (name === "account_pref_get") return stored;
      if (name === "account_pref_set" && failSave) throw failSave;
      return null;
    }) as Backend["invoke"],
  };
  return { be, calls };
}

afterEach(cleanup);

describe("Manage tags", () => {
  it("marks a later duplicate only, refuses a known name on add, and saves the cleaned rows", async () => {
    const { be, calls } = backend('["Billing","Accounts"]');
    const onClose = vi.fn();
    render(<ManageTagsDialog be={be} onClose={onClose} />);
    const dialog = screen.getByTestId("manage-tags");
    await waitFor(() => expect((within(dialog).getByLabelText("Tag 1") as HTMLInputElement).value).toBe("Billing"));
    const save = within(dialog).getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText("Tag 2"), { target: { value: "billing" } });
    expect(within(dialog).getAllByText("Already on the list")).toHaveLength(1);
    expect(save.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText("Tag 2"), { target: { value: "Supplier " } });
    fireEvent.change(within(dialog).getByLabelText("New tag"), { target: { value: "BILLING" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
    expect(within(dialog).getByText('"BILLING" is already on the list')).toBeTruthy();
    fireEvent.click(within(dialog).getAllByRole("button", { name: "Move down" })[0]);
    fireEvent.click(save);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(calls.find(([n]) => n === "account_pref_set")?.[1]).toEqual({ key: "set.contact_tag_presets", value: '["Supplier","Billing"]' });
  });

  it("shows a failed save and stays open; an empty list says what the editors offer", async () => {
    const { be } = backend("[]", "disk full");
    const onClose = vi.fn();
    render(<ManageTagsDialog be={be} onClose={onClose} />);
    const dialog = screen.getByTestId("manage-tags");
    await within(dialog).findByText("No tags on the list - the editors will only offer tags already on your contacts.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Reset to the defaults" }));
    expect(within(dialog).getAllByRole("button", { name: "Move up" })).toHaveLength(5);
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(await within(dialog).findByText("disk full")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
  });
});

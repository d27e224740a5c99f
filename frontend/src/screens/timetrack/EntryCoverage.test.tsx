// The time-entry dialog's rate check before it saves.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { runOnSetDate } from "../../testClock";
import { longDay } from "../../model/rates/coverage";
import { TimesheetScreen } from "./TimesheetScreen";
import { timesheetBackend } from "./testing";

runOnSetDate();

const backend = (cover: (args: Record<string, unknown>) => unknown) => timesheetBackend({ cover });

afterEach(() => {
  cleanup();
  delete window.__ZV__;
});

async function openAndSave() {
  render(<TimesheetScreen workspaceId="w1" />);
  fireEvent.click(await screen.findByTestId("ts-add"));
  const dialog = await screen.findByTestId("entry-dialog");
  await waitFor(() => expect((within(dialog).getByLabelText("Task") as HTMLSelectElement).value).toBe("c1"));
  fireEvent.click(within(dialog).getByTestId("entry-save"));
  return dialog;
}

describe("saving time no rate covers", () => {
  it("asks first, with the save disabled, then backdates the band and saves", async () => {
    const calls = backend(() => ({ covered: false, backdatedFrom: "2026-04-01" }));
    const dialog = await openAndSave();
    const notice = await within(dialog).findByTestId("entry-coverage");
    expect(notice.textContent).toContain(`No rate is set for you on ${longDay("2026-03-11")}.`);
    expect(notice.textContent).toContain(`The rate starts on ${longDay("2026-04-01")}, so this time would be worth nothing.`);
    expect((within(dialog).getByTestId("entry-save") as HTMLButtonElement).disabled).toBe(true);
    expect(calls.filter((c) => c.name === "add_time_entry")).toEqual([]);
    expect(calls.find((c) => c.name === "ensure_rate_covers")!.args).toEqual({ workspaceId: "w1", categoryId: "c1", date: "2026-03-11", apply: false });
    fireEvent.click(within(notice).getByRole("button", { name: "Backdate the rate and save" }));
    await waitFor(() => expect(calls.some((c) => c.name === "add_time_entry")).toBe(true));
    const covers = calls.filter((c) => c.name === "ensure_rate_covers").map((c) => c.args.apply);
    expect(covers).toEqual([false, true]);
    const names = calls.map((c) => c.name);
    expect(names.lastIndexOf("ensure_rate_covers")).toBeLessThan(names.indexOf("add_time_entry"));
  });

  it("offers Save anyway without any rated band, and Go back saves nothing", async () => {
    const calls = backend(() => ({ covered: false, backdatedFrom: null }));
    const dialog = await openAndSave();
    const notice = await within(dialog).findByTestId("entry-coverage");
    within(notice).getByText("No rate has been set here at all, so this time will be worth nothing until one is. Set it in Billing Rates and the value follows on its own.");
    within(notice).getByRole("button", { name: "Save anyway" });
    fireEvent.click(within(notice).getByRole("button", { name: "Go back" }));
    await waitFor(() => expect(within(dialog).queryByTestId("entry-coverage")).toBeNull());
    expect((within(dialog).getByTestId("entry-save") as HTMLButtonElement).disabled).toBe(false);
    expect(calls.some((c) => c.name === "add_time_entry")).toBe(false);
  });

  it("names no teammate when one edits one's own entry", async () => {
    const day = Math.floor(new Date(2026, 2, 10, 9).getTime() / 1000);
    const own = { id: "e1", account: "me", categoryId: "c1", categoryName: "Design", chargeable: true, startedAtUnix: day, durationSeconds: 1800, projectId: null, note: null, invoiceId: null, closed: true };
    timesheetBackend({ entries: [own], accountId: "me", cover: () => ({ covered: false, backdatedFrom: null }) });
    render(<TimesheetScreen workspaceId="w1" />);
    const row = await waitFor(() => {
      const r = document.querySelector<HTMLElement>('[data-entry="e1"]');
      if (!r) throw new Error("no row yet");
      return r;
    });
    fireEvent.click(within(row).getByRole("button", { name: /Design/ }));
    const dialog = await screen.findByTestId("entry-dialog");
    fireEvent.click(within(dialog).getByTestId("entry-save"));
    const notice = await within(dialog).findByTestId("entry-coverage");
    expect(notice.textContent).toContain(`No rate is set for you on ${longDay("2026-03-10")}.`);
    expect(notice.textContent).not.toContain("teammate");
  });

  it("saves at once when a rate covers the day or the check fails", async () => {
    for (const cover of [() => ({ covered: true, backdatedFrom: null }), () => Promise.reject("database is locked")]) {
      const calls = backend(cover);
      await openAndSave();
      await waitFor(() => expect(calls.some((c) => c.name === "add_time_entry")).toBe(true));
      cleanup();
    }
  });
});

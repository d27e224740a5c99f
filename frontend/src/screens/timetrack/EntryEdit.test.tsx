// Editing a listed entry changes only what the user changed: the row shows its counted part
// to the minute (another computer of the account recorded some of the same minutes), and a
// note edited alone keeps the start and length the entry recorded, to the second.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { runOnSetDate } from "../../testClock";
import { TimesheetScreen } from "./TimesheetScreen";
import { timesheetBackend } from "./testing";
import { showDate } from "../../ui/typedTime";

runOnSetDate();

// Counted from 09:05:00 for 57 minutes; recorded from 09:00:37.
const counted = Math.floor(new Date(2026, 2, 10, 9, 5).getTime() / 1000);

const backend = () =>
  timesheetBackend({
    entries: [{ id: "e1", account: null, categoryId: "c1", categoryName: "Design", chargeable: true, startedAtUnix: counted, durationSeconds: 57 * 60, projectId: null, note: "draft", invoiceId: null, closed: true }],
  });

afterEach(() => {
  cleanup();
  delete window.__ZV__;
});

async function openEdit() {
  render(<TimesheetScreen workspaceId="w1" />);
  const row = await waitFor(() => {
    const r = document.querySelector<HTMLElement>('[data-entry="e1"]');
    if (!r) throw new Error("no row yet");
    return r;
  });
  fireEvent.click(within(row).getByRole("button", { name: /Design/ }));
  return screen.findByTestId("entry-dialog");
}

describe("editing a listed entry", () => {
  it.each([
    ["the note alone sends no times: the entry keeps what it recorded", (_d: HTMLElement) => {}, undefined],
    ["a changed duration sends both times", (d: HTMLElement) => {
      fireEvent.click(within(d).getByRole("button", { name: "Start + duration" }));
      fireEvent.change(within(d).getByLabelText("Hours"), { target: { value: "2" } });
    }, { startedAtUnix: counted, durationSeconds: 2 * 3600 + 57 * 60 }],
    ["a changed day alone sends the new start", (d: HTMLElement) => {
      const day = within(d).getByLabelText("Day");
      fireEvent.change(day, { target: { value: showDate("2026-03-09") } });
      fireEvent.blur(day);
    }, { startedAtUnix: Math.floor(new Date(2026, 2, 9, 9, 5).getTime() / 1000), durationSeconds: 57 * 60 }],
  ])("%s", async (_n, edit, times) => {
    const calls = backend();
    const dialog = await openEdit();
    fireEvent.change(within(dialog).getByLabelText("Note"), { target: { value: "final" } });
    edit(dialog);
    fireEvent.click(within(dialog).getByTestId("entry-save"));
    await waitFor(() => expect(calls.some((c) => c.name === "update_time_entry")).toBe(true));
    const sent = calls.find((c) => c.name === "update_time_entry")!.args;
    expect(sent).toEqual({ workspaceId: "w1", id: "e1", categoryId: "c1", note: "final", projectId: null, ...(times ?? {}) });
  });
});

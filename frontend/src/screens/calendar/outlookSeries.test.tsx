import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { SET_NOW, runOnSetDate } from "../../testClock";
import { fakeBackend, type Handler } from "../account/testing";
import { forgetMembershipsStore } from "../../model/teams/memberships";
import { CalendarScreen } from "./CalendarScreen";
import { offersWholeOutlookSeries, outlookScopeCall, seriesChangeArgs } from "./outlookSeries";
import { draftFromEntry, draftToInput, unixOf, type CalendarEntry } from "../../model/calendar/logic";
import { entry } from "../../model/calendar/testEntry";

const NOW = SET_NOW;
runOnSetDate(NOW);

afterEach(() => {
  cleanup();
  forgetMembershipsStore();
  localStorage.clear();
});

const today = new Date(NOW);
const at = (h: number) => unixOf(new Date(today.getFullYear(), today.getMonth(), today.getDate(), h));
const outlookDate = (over: Partial<CalendarEntry> = {}) =>
  entry({
    id: "d1", type: "event", title: "Weekly", notes: "Agenda", workspaceId: "W", startUnix: at(9), endUnix: at(10),
    externalProvider: "ms", externalOrigin: "provider", isOrganizer: true, seriesMaster: "S1", attendeeEmails: [], ...over,
  });

describe("which dates offer the whole Outlook series", () => {
  it("only an Outlook series date the user organises or made here, without guests", () => {
    const cases: [string, Partial<CalendarEntry>, boolean][] = [
      ["organised", {}, true],
      ["made here", { isOrganizer: null, externalOrigin: "local" }, true],
      ["someone else's", { isOrganizer: false }, false],
      ["organiser unknown", { isOrganizer: null }, false],
      ["not known as a series", { seriesMaster: null }, false],
      ["a Google series", { externalProvider: "google" }, false],
      ["an entry of here only", { externalProvider: null }, false],
      ["guests", { attendeeEmails: ["bob@example.com"] }, false],
      ["only the account, blanks and markers", { attendeeEmails: ["Ann@Contoso.example ", " ", "(series)"] }, true],
      ["no guest list", { attendeeEmails: null }, true],
    ];
    for (const [name, over, offered] of cases) expect(offersWholeOutlookSeries(outlookDate(over), "ann@contoso.example"), name).toBe(offered);
    // Without the link's address the account's own address counts as a guest.
    expect(offersWholeOutlookSeries(outlookDate({ attendeeEmails: ["ann@contoso.example"] }))).toBe(false);
  });
});

describe("what each choice sends", () => {
  const source = outlookDate();
  const draft = (patch: Partial<ReturnType<typeof draftFromEntry>> = {}) => ({ ...draftFromEntry(source), ...patch });

  it("passes only what the edit changed", () => {
    expect(seriesChangeArgs(draft(), source)).toEqual({ entryId: "d1" });
    expect(seriesChangeArgs(draft({ title: "  Weekly  " }), source)).toEqual({ entryId: "d1" });
    expect(seriesChangeArgs(draft({ title: " Review " }), source)).toEqual({ entryId: "d1", title: "Review" });
    expect(seriesChangeArgs(draft({ notes: "" }), source)).toEqual({ entryId: "d1", notes: "" });
    expect(seriesChangeArgs(draft({ notes: "Agenda" }), outlookDate({ notes: null }))).toEqual({ entryId: "d1", notes: "Agenda" });
    const moved = draft({ startTime: "10:00", endTime: "10:45" });
    expect(seriesChangeArgs(moved, source)).toEqual({ entryId: "d1", startUnix: at(10), endUnix: at(10) + 2700 });
    // A new end alone is no move of the series.
    expect(seriesChangeArgs(draft({ endTime: "11:00" }), source)).toEqual({ entryId: "d1" });
  });

  it("sends the whole series to Outlook and one date through the calendar", () => {
    const d = draft({ title: "Review" });
    const input = draftToInput(d);
    expect(outlookScopeCall("edit", "all", d, input)).toEqual({ name: "extcal_series_change", args: { entryId: "d1", title: "Review" } });
    expect(outlookScopeCall("edit", "this", d, input)).toEqual({ name: "update_entry", args: { id: "d1", input } });
    expect(outlookScopeCall("delete", "all", d)).toEqual({ name: "extcal_series_delete", args: { entryId: "d1" } });
    expect(outlookScopeCall("delete", "this", d)).toEqual({ name: "delete_entry", args: { id: "d1" } });
    const to = { startUnix: at(11), endUnix: at(12) };
    expect(outlookScopeCall("move", "all", d, to)).toEqual({ name: "extcal_series_change", args: { entryId: "d1", ...to } });
    expect(outlookScopeCall("move", "this", d, to)).toEqual({ name: "move_entry", args: { id: "d1", ...to, occurrenceUnix: null } });
  });
});

describe("the choice in the calendar", () => {
  const handlers = (extra: Record<string, Handler> = {}): Record<string, Handler> => ({
    list_entries: () => [outlookDate()],
    list_due_entries: () => [],
    ...extra,
  });

  it("offers This event and All events, and All events changes the series at Outlook", async () => {
    const { be, calls } = fakeBackend(handlers({ extcal_series_change: () => null }));
    render(<CalendarScreen workspaceId={null} be={be} />);
    fireEvent.click(await screen.findByText("Weekly"));
    const editor = await screen.findByTestId("entry-editor");
    fireEvent.change(within(editor).getByLabelText("Title"), { target: { value: "Weekly review" } });
    fireEvent.click(within(editor).getByText("Save"));
    const scope = await screen.findByTestId("scope-dialog");
    expect(within(scope).getAllByRole("button").map((b) => b.textContent).filter(Boolean)).toEqual(["This event", "All events", "Cancel"]);
    fireEvent.click(within(scope).getByText("All events"));
    await waitFor(() => expect(calls.find(([n]) => n === "extcal_series_change")?.[1]).toEqual({ entryId: "d1", title: "Weekly review" }));
    await waitFor(() => expect(screen.queryByTestId("entry-editor")).toBeNull());
    expect(calls.some(([n]) => n === "update_entry")).toBe(false);
  });

  it("deletes the whole series, and shows Outlook's refusal as it comes", async () => {
    const refusal = "Outlook refused the delete (HTTP 403).";
    const { be, calls } = fakeBackend(handlers({ extcal_series_delete: () => Promise.reject(refusal) }));
    render(<CalendarScreen workspaceId={null} be={be} />);
    fireEvent.click(await screen.findByText("Weekly"));
    fireEvent.click(within(await screen.findByTestId("entry-editor")).getByText("Delete"));
    fireEvent.click(within(await screen.findByTestId("scope-dialog")).getByText("All events"));
    await waitFor(() => expect(calls.find(([n]) => n === "extcal_series_delete")?.[1]).toEqual({ entryId: "d1" }));
    expect(await screen.findByText(refusal)).toBeTruthy();
    expect(screen.getByTestId("entry-editor")).toBeTruthy();
    expect(calls.some(([n]) => n === "delete_entry")).toBe(false);
  });

  it("marks a date of a series as part of it, on the calendar and in the editor, and a single event not", async () => {
    const { be } = fakeBackend(
      handlers({ list_entries: () => [outlookDate(), outlookDate({ id: "d2", title: "Single", seriesMaster: null, startUnix: at(11), endUnix: at(12) })] }),
    );
    render(<CalendarScreen workspaceId={null} be={be} />);
    const weekly = await screen.findByText("Weekly");
    const single = screen.getByText("Single");
    // The title is isolated in a name of its own; the mark sits beside it in the entry's chip.
    const markOf = (title: HTMLElement) => title.closest("[data-entry]")!.querySelector('[title="Part of an Outlook series"]');
    expect(markOf(weekly)?.textContent?.trim()).toBe("↻");
    expect(markOf(single)).toBeNull();
    fireEvent.click(weekly);
    const editor = await screen.findByTestId("entry-editor");
    expect(within(editor).getByTestId("outlook-series").textContent).toBe("Part of an Outlook series");
    expect(within(editor).queryByTestId("repeat-picker")).toBeNull();
  });

  it("asks nothing for a date that is not the user's own series", async () => {
    const { be, calls } = fakeBackend(handlers({ list_entries: () => [outlookDate({ isOrganizer: false })], update_entry: () => ({}) }));
    render(<CalendarScreen workspaceId={null} be={be} />);
    fireEvent.click(await screen.findByText("Weekly"));
    const editor = await screen.findByTestId("entry-editor");
    fireEvent.change(within(editor).getByLabelText("Title"), { target: { value: "Mine now" } });
    fireEvent.click(within(editor).getByText("Save"));
    await waitFor(() => expect(calls.find(([n]) => n === "update_entry")?.[1]).toMatchObject({ id: "d1" }));
    expect(screen.queryByTestId("scope-dialog")).toBeNull();
  });
});

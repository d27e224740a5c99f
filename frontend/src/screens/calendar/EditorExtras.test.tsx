import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { fakeBackend, fail } from "../account/testing";
import { ShellContext } from "../../model/session/shell";
import { Activity, EditorExtras, authorLabel } from "./EditorExtras";
import { newDraft } from "../../model/calendar/logic";

afterEach(cleanup);

describe("the editor's activity", () => {
  it("labels authors", () => {
    const members = [{ accountId: "b", name: "Bea", email: "bea@x.test" }, { accountId: "c", name: null, email: "cy@x.test" }];
    expect([null, "me", "b", "c", "z"].map((a) => authorLabel(a, "me", members))).toEqual(["you", "you", "Bea", "cy@x.test", "teammate"]);
  });

  it("adds a trimmed note and reads the list again; a refused note stays in the box", async () => {
    let lines = [{ id: "1", entryId: "e", atUnix: 1_700_000_000, author: "b", kind: "auto", text: "Started" }];
    const { be, calls } = fakeBackend({
      list_entry_log: () => lines,
      add_entry_log: (a) => {
        lines = [{ id: "2", entryId: "e", atUnix: 1_700_000_100, author: "me", kind: "note", text: a.text as string }, ...lines];
        return null;
      },
    });
    let startedAt: number | null = null;
    render(
      <ShellContext.Provider value={{ account: { accountId: "me" } as never, openSettings: () => {} }}>
        <Activity entryId="e" workspaceId={null} be={be} onStartedLine={(at) => (startedAt = at)} />
      </ShellContext.Provider>,
    );
    await screen.findByText(/^Started - teammate · /);
    // The line is told after the list is drawn, by an effect a busy machine may run later.
    await waitFor(() => expect(startedAt).toBe(1_700_000_000));
    const box = screen.getByLabelText("Add a note to the history…");
    fireEvent.change(box, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Add" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(box, { target: { value: "  Called the client " } });
    fireEvent.keyDown(box, { key: "Enter" });
    await screen.findByText(/^Called the client - you · /);
    expect(calls).toContainEqual(["add_entry_log", { entryId: "e", text: "Called the client" }]);
    expect((box as HTMLInputElement).value).toBe("");
  });

  it("names a teammate's line from the team roster's reply", async () => {
    const { be } = fakeBackend({
      list_entry_log: () => [{ id: "1", entryId: "e", atUnix: 1_700_000_000, author: "b", kind: "note", text: "Sent the drafts" }],
      team_roster: () => ({ canManage: false, myRole: "member", activeMembers: [{ accountId: "b", name: "Bea Lind", email: "bea@x.test", role: "member" }], pending: [], inactive: [] }),
    });
    render(<Activity entryId="e" workspaceId="W" be={be} />);
    await screen.findByText(/^Sent the drafts - Bea Lind · /);
  });

  it("keeps a note the backend refused", async () => {
    const { be } = fakeBackend({ list_entry_log: () => [], add_entry_log: fail("disk I/O error") });
    render(<Activity entryId="e" workspaceId={null} be={be} />);
    const box = screen.getByLabelText("Add a note to the history…");
    fireEvent.change(box, { target: { value: "Keep me" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await waitFor(() => expect((box as HTMLInputElement).value).toBe("Keep me"));
  });

  it("shows the tags as chips that toggle the entry's ids, and the activity only for a saved project task", async () => {
    const { be } = fakeBackend({ list_tags: () => [{ id: "t1", name: "Focus", colour: "#16A34A" }], list_entry_log: () => [] });
    let tagIds: string[] = [];
    const draft = { ...newDraft("2025-03-03", "W"), id: "e", projectId: null };
    const { rerender } = render(<EditorExtras draft={draft} set={(p) => (tagIds = p.tagIds ?? tagIds)} readOnly={false} be={be} />);
    fireEvent.click(await screen.findByRole("button", { name: "Focus" }));
    expect(tagIds).toEqual(["t1"]);
    expect(screen.queryByTestId("activity")).toBeNull();
    rerender(<EditorExtras draft={{ ...draft, projectId: "p" }} set={() => {}} readOnly={false} be={be} />);
    await screen.findByTestId("activity");
    expect(screen.getByRole("button", { name: "Manage" })).toBeTruthy();
  });
});

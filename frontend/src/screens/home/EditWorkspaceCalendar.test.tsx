import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installTestBridge } from "../../bridge/testing";
import type { Workspace } from "../../bridge/types";
import { UNLINKED, type ExtcalStatus } from "../../model/extcal/extcal";
import { EditWorkspaceDialog } from "./EditWorkspaceDialog";

afterEach(cleanup);

const ws: Workspace = {
  id: "11111111-1111-4111-8111-111111111111", parentId: null, name: "Acme", colour: "#123456", logo: null, homepageUrl: "https://x.test/",
  companyUrl: null, searchEngine: "google", priority: false, archivedAt: null, lastOpened: null, timeTodaySeconds: 0, createdAt: null,
};

function open(status: Partial<ExtcalStatus>, refuse?: string) {
  const bridge = installTestBridge((name) => {
    if (name === "extcal_status") return { ...UNLINKED, ...status };
    if (refuse && name === refuse) throw "nope";
    return null;
  });
  render(<EditWorkspaceDialog workspace={ws} onClose={() => {}} onSaved={() => {}} />);
  return bridge;
}

describe("the workspace dialog's Calendar block", () => {
  it.each([
    [{ provider: "google", status: "connected" }, true],
    [{ provider: "ms", status: "needs_reauth" }, true],
    [{ provider: "google", status: "choose_calendar" }, false],
    [{ provider: null, status: null }, false],
  ] as const)("%j shows the block: %s", async (s, shown) => {
    const bridge = open(s);
    await waitFor(() => expect(bridge.calls.some((c) => c[0] === "extcal_status")).toBe(true));
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.queryByTestId("edit-workspace-calendar") !== null).toBe(shown);
  });

  it("saves only the changed choices, before the workspace", async () => {
    const bridge = open({ provider: "google", status: "connected", writeback: "ask", exportLocal: true });
    expect((await screen.findByTestId("edit-workspace-calendar")).textContent).toContain("When you change an entry that came from Google Calendar");
    fireEvent.click(screen.getByLabelText("Keep changes in Zorvane"));
    fireEvent.click(screen.getByText("Save changes"));
    await waitFor(() => expect(bridge.calls.some((c) => c[0] === "update_workspace_props")).toBe(true));
    const names = bridge.calls.map((c) => c[0]);
    expect(names.indexOf("extcal_set_writeback_pref")).toBeLessThan(names.indexOf("update_workspace_props"));
    expect(names).not.toContain("extcal_set_export_local");
    expect(bridge.calls.find((c) => c[0] === "extcal_set_writeback_pref")?.[1]).toEqual({ workspaceId: ws.id, pref: "never" });
  });

  it("keeps the dialog and the workspace when a choice is refused", async () => {
    const bridge = open({ provider: "ms", status: "connected" }, "extcal_set_export_local");
    expect((await screen.findByTestId("edit-workspace-calendar")).textContent).toContain("Off: Zorvane only reads your Outlook calendar.");
    fireEvent.click(screen.getByRole("switch"));
    fireEvent.click(screen.getByText("Save changes"));
    expect((await screen.findByRole("alert")).textContent).toBe("Calendar setting not saved - please try again");
    expect(bridge.calls.map((c) => c[0])).not.toContain("update_workspace_props");
  });
});

import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installTestBridge } from "../../bridge/testing";
import type { Workspace } from "../../bridge/types";
import { UNLINKED } from "../../model/extcal/extcal";
import { EditWorkspaceDialog } from "./EditWorkspaceDialog";

afterEach(cleanup);

const ws: Workspace = {
  id: "w1", parentId: null, name: "Acme", colour: "#123456", logo: null, homepageUrl: "https://x.test/",
  companyUrl: null, searchEngine: "google", priority: false, archivedAt: null, lastOpened: null, timeTodaySeconds: 0, createdAt: null,
};

describe("a workspace edit the server refuses", () => {
  it.each([
    ["keeps the dialog with the typed name and says why", "w1", true],
    ["closes as before when another record was refused", "w2", false],
  ])("%s", async (_case, refusedId, kept) => {
    const waiting = [{ collection: "workspaces", id: refusedId, workspaceId: refusedId, label: "Acme", reason: "no_access", words: "you no longer have access" }];
    const bridge = installTestBridge((name) => (name === "extcal_status" ? UNLINKED : name === "sync_push" ? 1 : name === "sync_refused_list" ? waiting : null));
    const onClose = vi.fn();
    render(<EditWorkspaceDialog workspace={ws} onClose={onClose} onSaved={() => {}} />);
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Acme Ltd" } });
    fireEvent.click(screen.getByText("Save changes"));
    await waitFor(() => expect(bridge.calls.some((c) => c[0] === "sync_push")).toBe(true));
    if (!kept) return void (await waitFor(() => expect(onClose).toHaveBeenCalled()));
    expect((await screen.findByRole("alert")).textContent).toBe("The server refused it: you no longer have access. It is saved on this computer and waits in Settings › Kept changes.");
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("Acme Ltd");
  });
});

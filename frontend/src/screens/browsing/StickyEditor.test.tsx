import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installTestBridge } from "../../bridge/testing";
import { StickyEditor } from "./RailStickies";

afterEach(() => {
  cleanup();
  delete window.__ZV__;
});

const sticky = { id: "s1", workspaceId: "w1", name: "Docs", url: "https://docs.test/", icon: null, position: 0 } as never;

describe("a sticky edit the server refuses", () => {
  it.each([
    ["keeps the editor with what was typed and says why", "s1", true],
    ["closes as before when another record was refused", "s2", false],
  ])("%s", async (_case, refusedId, kept) => {
    const waiting = [{ collection: "stickies", id: refusedId, workspaceId: "w1", label: "Docs", reason: "no_access", words: "you no longer have access" }];
    const bridge = installTestBridge((name) => (name === "sync_push" ? 1 : name === "sync_refused_list" ? waiting : null));
    const onClose = vi.fn();
    render(<StickyEditor ws="w1" sticky={sticky} onClose={onClose} />);
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Team docs" } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(bridge.calls.some((c) => c[0] === "sync_push")).toBe(true));
    if (!kept) return void (await waitFor(() => expect(onClose).toHaveBeenCalled()));
    expect((await screen.findByRole("alert")).textContent).toBe("The server refused it: you no longer have access. It is saved on this computer and waits in Settings › Kept changes.");
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("Team docs");
    expect(bridge.calls.find((c) => c[0] === "update_sticky")?.[1]).toMatchObject({ id: "s1", name: "Team docs" });
  });
});

import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../../bridge/commands";
import { APPROVED_ONLY_TEXT, ConsentDialog, previewHeading } from "./ConsentDialog";

afterEach(cleanup);

function backend(preview: () => Promise<unknown>, mode: () => Promise<unknown> = () => Promise.resolve("all")) {
  const asked: string[] = [];
  const be: Backend = {
    has: () => true,
    invoke: ((name: string) => {
      asked.push(name);
      if (name === "pwshare_shared_preview") return preview();
      if (name === "workspace_password_sharing") return mode();
      return Promise.resolve(null);
    }) as Backend["invoke"],
  };
  return { be, asked };
}

describe("the sharing consent", () => {
  it("heads the preview by what it holds", () => {
    const one = { site: "a", username: "b" };
    expect(previewHeading(null)).toBe("Unlock your vault to see which passwords become shared.");
    expect(previewHeading([])).toBe("No passwords are saved to this Workspace yet. New ones will be shared.");
    expect(previewHeading([one])).toBe("This password becomes shared with the team right now:");
    expect(previewHeading([one, one, one])).toBe("These 3 passwords become shared with the team right now:");
  });

  it("continues only once ticked, storing the consent before the step", async () => {
    const { be, asked } = backend(() => Promise.resolve([{ site: "https://a.example", username: "<b>ann</b>" }]));
    const accepted = vi.fn();
    render(<ConsentDialog be={be} workspaceId="ws" open onClose={() => {}} onAccepted={accepted} />);
    await screen.findByText("This password becomes shared with the team right now:");
    expect(screen.getByText("<b>ann</b>")).toBeTruthy();
    const go = screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;
    expect(go.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("I understand and accept the risks"));
    expect(go.disabled).toBe(false);
    fireEvent.click(go);
    await waitFor(() => expect(accepted).toHaveBeenCalled());
    expect(asked).toContain("pwshare_ack_consent");
  });

  it("asks to unlock when the preview fails, and Cancel calls nothing", async () => {
    const { be, asked } = backend(() => Promise.reject("vault is locked"));
    const closed = vi.fn();
    render(<ConsentDialog be={be} workspaceId="ws" open onClose={closed} onAccepted={() => {}} />);
    await screen.findByText("Unlock your vault to see which passwords become shared.");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(closed).toHaveBeenCalled();
    expect(asked).not.toContain("pwshare_ack_consent");
  });

  // What the consent says about the saved passwords is what the step does to them: only
  // where every password is shared do they move at once.
  it.each<[string, () => Promise<unknown>, boolean, string, boolean]>([
    ["a workspace sharing every password lists the saved one", () => Promise.resolve("all"), false, "This password becomes shared with the team right now:", true],
    ["a workspace sharing only approved passwords lists none", () => Promise.resolve("approve"), false, APPROVED_ONLY_TEXT, false],
    ["the switch to sharing every password lists it whatever the mode was", () => Promise.resolve("approve"), true, "This password becomes shared with the team right now:", true],
    ["an unreadable mode is read as the default, every password", () => Promise.reject("no such workspace"), false, "This password becomes shared with the team right now:", true],
  ])("%s", async (_, mode, switchesToAll, heading, listed) => {
    const { be } = backend(() => Promise.resolve([{ site: "https://a.example", username: "ann" }]), mode);
    render(<ConsentDialog be={be} workspaceId="ws" open switchesToAll={switchesToAll} onClose={() => {}} onAccepted={() => {}} />);
    await screen.findByText(heading);
    expect(screen.queryByText("ann") !== null).toBe(listed);
  });
});

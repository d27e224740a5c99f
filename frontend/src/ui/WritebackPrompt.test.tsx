import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { WritebackPrompt } from "./WritebackPrompt";

const show = (cancellable: boolean) => {
  const onAnswer = vi.fn();
  render(<WritebackPrompt title="Delete in Outlook too?" text="If you say Yes..." cancellable={cancellable} onAnswer={onAnswer} />);
  return onAnswer;
};

afterEach(cleanup);

describe("the write-back question", () => {
  it("opens on No, with Cancel at the left for a delete", () => {
    show(true);
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    expect(document.activeElement?.textContent).toBe("No");
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Cancel", "Yes", "No"]);
    expect(screen.getByText(/Remember this and don't show again/).textContent).toContain("(for this Workspace only)");
  });

  it("has no Cancel for an update", () => {
    show(false);
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });

  it("Escape cancels, and only the first answer counts", () => {
    const onAnswer = show(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Yes" }));
    expect(onAnswer.mock.calls).toEqual([["cancel", false]]);
  });

  it("Enter on the box says No, with the box's tick", () => {
    const onAnswer = show(true);
    const box = screen.getByRole("checkbox");
    fireEvent.click(box);
    fireEvent.keyDown(box, { key: "Enter" });
    expect(onAnswer.mock.calls).toEqual([["no", true]]);
  });

  it("Enter on Yes is left to Yes", () => {
    const onAnswer = show(false);
    const yes = screen.getByRole("button", { name: "Yes" });
    fireEvent.keyDown(yes, { key: "Enter" });
    expect(onAnswer).not.toHaveBeenCalled();
    fireEvent.click(yes);
    expect(onAnswer.mock.calls).toEqual([["yes", false]]);
  });

  it("a click beside the dialog cancels", () => {
    const onAnswer = show(true);
    fireEvent.click(screen.getByTestId("writeback-backdrop"));
    expect(onAnswer.mock.calls).toEqual([["cancel", false]]);
  });
});

import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { KeptPlace } from "./KeptPlace";

describe("a place kept for things that take turns", () => {
  afterEach(cleanup);

  it.each([
    [0, "Copy link"],
    [1, "Copied!"],
  ])("with %i shown, the button is named %j and the other label is out of reach", (shown, name) => {
    render(
      <button type="button">
        <KeptPlace shown={shown}>{["Copy link", "Copied!"]}</KeptPlace>
      </button>,
    );
    expect(screen.getByRole("button").textContent).toBe("Copy linkCopied!");
    expect(screen.getByRole("button", { name })).toBeTruthy();
    const idle = screen.getByText(shown === 0 ? "Copied!" : "Copy link");
    expect(idle.getAttribute("aria-hidden")).toBe("true");
    expect(idle.hasAttribute("inert")).toBe(true);
    expect(idle.className).toContain("kept-place-idle");
  });

  it("with nothing shown, a button inside keeps its room but cannot be reached", () => {
    render(
      <KeptPlace shown={null}>
        {[
          <button key="save" type="button">
            Save
          </button>,
          <span key="tick">Saved ✓</span>,
        ]}
      </KeptPlace>,
    );
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
    expect(screen.getByText("Save", { selector: "button" }).closest("[inert]")).not.toBeNull();
  });
});

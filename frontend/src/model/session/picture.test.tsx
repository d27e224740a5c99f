import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../../bridge/commands";
import { forgetHomePicture, homePicture, saveHomePicture } from "./picture";

afterEach(() => {
  document.body.innerHTML = "";
});

function mount(html: string): HTMLElement {
  document.body.innerHTML = `<div id="root">${html}</div>`;
  return document.getElementById("root")!;
}

describe("homePicture", () => {
  it("carries what the form controls show, which lives in properties, not markup", () => {
    const root = mount(
      `<input class="q" value="typed earlier"><input type="checkbox" class="c" checked>` +
        `<select><option value="a">A</option><option value="b">B</option></select><textarea></textarea>`,
    );
    (root.querySelector(".q") as HTMLInputElement).value = "now";
    (root.querySelector(".c") as HTMLInputElement).checked = false;
    root.querySelector("select")!.value = "b";
    root.querySelector("textarea")!.value = "note";

    const copy = document.createElement("div");
    copy.innerHTML = homePicture(root)!;
    expect((copy.querySelector(".q") as HTMLInputElement).value).toBe("now");
    expect((copy.querySelector(".c") as HTMLInputElement).checked).toBe(false);
    expect(copy.querySelector("select")!.value).toBe("b");
    expect(copy.querySelector("textarea")!.value).toBe("note");
    // The live screen is left as it was.
    expect(root.querySelector(".q")!.getAttribute("value")).toBe("typed earlier");
  });

  it("leaves out passing parts and refuses while a dialog or menu is open", () => {
    const root = mount(`<main>Home<span data-picture-blank>2h today</span></main><div data-no-picture><p>Saved.</p></div>`);
    expect(homePicture(root)).toBe(`<main data-picture-width="${window.innerWidth}">Home<span data-picture-blank=""></span></main>`);
    for (const role of ["dialog", "alertdialog", "menu"]) {
      const open = document.createElement("div");
      open.setAttribute("role", role);
      document.body.appendChild(open);
      expect(homePicture(root), role).toBeNull();
      open.remove();
    }
  });

  it("is replaced by the live screen's first render, as the main page relies on", () => {
    const root = mount(`<div class="first-screen" inert><main>Picture</main></div>`);
    render(<main>Live</main>, { container: root });
    expect(root.innerHTML).toBe("<main>Live</main>");
  });
});

describe("saveHomePicture", () => {
  const backend = (invoke: Backend["invoke"]): Backend => ({ invoke, has: (n) => n === "home_picture_save" });

  it("sends a changed picture once, tries again after a failure, and forgets on request", async () => {
    mount("<main>One</main>");
    const invoke = vi.fn().mockRejectedValueOnce("database busy").mockResolvedValue(null);
    const be = backend(invoke);
    saveHomePicture(be);
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(1));
    await Promise.resolve();
    saveHomePicture(be); // the failed one is sent again
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(2));
    saveHomePicture(be); // unchanged: nothing to send
    await Promise.resolve();
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(invoke).toHaveBeenLastCalledWith("home_picture_save", { html: `<main data-picture-width="${window.innerWidth}">One</main>` });

    forgetHomePicture(be);
    await vi.waitFor(() => expect(invoke).toHaveBeenLastCalledWith("home_picture_save", { html: "" }));
    saveHomePicture(be); // after forgetting, the same screen is kept again
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(4));
  });

  it("forgets the kept picture when home grows past what can be kept (counted in bytes)", async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    const be = backend(invoke);
    mount(`<main>${"é".repeat(200 * 1024)}</main>`); // 200 K characters, 400 KiB
    saveHomePicture(be);
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(1));
    expect(invoke.mock.calls[0][1].html).toContain("é");
    mount(`<main>${"é".repeat(300 * 1024)}</main>`); // 300 K characters, 600 KiB
    saveHomePicture(be);
    await vi.waitFor(() => expect(invoke).toHaveBeenLastCalledWith("home_picture_save", { html: "" }));
    saveHomePicture(be); // still too large: nothing more to say
    await Promise.resolve();
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("does nothing without the command, and a missing bridge costs only the picture", async () => {
    mount("<main>Two</main>");
    const invoke = vi.fn();
    saveHomePicture({ invoke, has: () => false });
    forgetHomePicture({ invoke, has: () => false });
    await Promise.resolve();
    expect(invoke).not.toHaveBeenCalled();
    // A bridge that throws at once: no uncaught error, and the next save tries again.
    const throwing = vi.fn(() => {
      throw new Error("the command bridge is not available");
    });
    saveHomePicture(backend(throwing));
    await vi.waitFor(() => expect(throwing).toHaveBeenCalledTimes(1));
    await Promise.resolve();
    saveHomePicture(backend(throwing));
    await vi.waitFor(() => expect(throwing).toHaveBeenCalledTimes(2));
  });
});

import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Name, Names, plainName, withoutDirection } from "./Name";

describe("given names", () => {
  it.each([
    ["invoice\u202Etxt.exe", "invoice_txt.exe"],
    ["\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069", "_________"],
    ["a\u2067b\u2069c", "a_b_c"],
    // A pair of marks turns the words between around: they go, and nothing visible with them.
    ["\u200Fa b\u200F c", "a b c"],
    ["\u200E\u061Cx", "x"],
    // Spaces, unassigned points and right-to-left letters are text, not controls: they stay.
    ["\u202F\u2065", "\u202F\u2065"],
    ["שלום report.pdf", "שלום report.pdf"],
    ["", ""],
  ])("%j shows as %j", (given, shown) => {
    expect(plainName(given)).toBe(shown);
    const { container } = render(<Name text={given} />);
    const el = container.firstElementChild as HTMLElement;
    expect(el.tagName).toBe("BDI");
    expect(el.className).toBe("name-isolate");
    expect(el.textContent).toBe(shown);
  });

  it("keeps a class of its own beside the isolate", () => {
    const { container } = render(<Name text={"x\u202Ey"} className="chat-text" />);
    expect(container.innerHTML).toBe('<bdi class="name-isolate chat-text">x_y</bdi>');
  });

  it("isolates each of several names on its own", () => {
    const { container } = render(<Names texts={["a@x.test", "\u202Eb@y.test", "c"]} />);
    expect(container.textContent).toBe("a@x.test, _b@y.test, c");
    expect([...container.querySelectorAll("bdi")].map((b) => b.textContent)).toEqual(["a@x.test", "_b@y.test", "c"]);
    expect(render(<Names texts={[]} />).container.textContent).toBe("");
  });

  it("takes every control and mark out of what is made of a name's letters", () => {
    expect(withoutDirection("\u202EAda\u202C \u2067B\u2069\u200F\u061C")).toBe("Ada B");
  });
});

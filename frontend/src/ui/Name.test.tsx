import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Name, Names, plainName } from "./Name";

describe("given names", () => {
  it.each([
    ["invoice\u202Etxt.exe", "invoice_txt.exe"],
    ["\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069", "_________"],
    ["a\u2067b\u2069c", "a_b_c"],
    // Marks, spaces and right-to-left letters are text, not controls: they stay.
    ["\u200F\u200E\u061C\u202F\u2065", "\u200F\u200E\u061C\u202F\u2065"],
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
});

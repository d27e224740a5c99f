import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { DateField, TimeField } from "./TypedField";

function Holder({ start, date, required }: { start?: string; date?: boolean; required?: boolean }) {
  const [v, setV] = useState(start ?? "");
  return (
    <>
      {date ? <DateField aria-label="Field" value={v} onChange={setV} required={required} /> : <TimeField aria-label="Field" value={v} onChange={setV} required={required} />}
      <output data-testid="held">{v}</output>
    </>
  );
}

// One change per key, as a person typing at speed makes them.
function typeKeys(field: HTMLElement, text: string) {
  fireEvent.focus(field);
  fireEvent.change(field, { target: { value: "" } });
  for (let i = 1; i <= text.length; i++) fireEvent.change(field, { target: { value: text.slice(0, i) } });
}
const held = () => screen.getByTestId("held").textContent;
const shown = (f: HTMLElement) => (f as HTMLInputElement).value;
afterEach(cleanup);

describe("a time field typed into key by key", () => {
  it.each([
    ["0658", "06:58"],
    ["6:58", "06:58"],
    ["658", "06:58"],
    ["15", "15:00"],
    ["1500", "15:00"],
    ["3pm", "15:00"],
  ])("%s holds %s once the field is left", (text, want) => {
    render(<Holder start="23:00" />);
    const field = screen.getByLabelText("Field");
    typeKeys(field, text);
    fireEvent.blur(field);
    expect(held()).toBe(want);
    expect(shown(field)).toBe(want);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("takes a finished time while still typing and Enter settles a short one", () => {
    render(<Holder start="23:00" />);
    const field = screen.getByLabelText("Field");
    typeKeys(field, "0658");
    expect(held()).toBe("06:58");
    expect(shown(field)).toBe("0658");
    typeKeys(field, "15");
    expect(held()).toBe("06:58");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(held()).toBe("15:00");
  });

  it.each(["25:99", "lunch", "065"])("%s keeps the last good time and says so", (text) => {
    render(<Holder start="06:58" />);
    const field = screen.getByLabelText("Field");
    typeKeys(field, text);
    fireEvent.blur(field);
    expect(held()).toBe("06:58");
    expect(shown(field)).toBe("06:58");
    expect(screen.getByRole("alert").textContent).toBe(`Can't read "${text}" as a time; kept 06:58`);
    expect(field.getAttribute("aria-invalid")).toBe("true");
    // Typing again clears the note.
    typeKeys(field, "7");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("Escape puts back what was there; a required field refuses to be emptied", () => {
    render(<Holder start="09:15" required />);
    const field = screen.getByLabelText("Field");
    typeKeys(field, "11");
    fireEvent.keyDown(field, { key: "Escape" });
    expect(shown(field)).toBe("09:15");
    typeKeys(field, "");
    fireEvent.blur(field);
    expect(held()).toBe("09:15");
    expect(screen.getByRole("alert").textContent).toBe("A time is needed; kept 09:15");
  });
});

describe("a date field typed into key by key", () => {
  // The test run's locale decides the order; the field's placeholder says which.
  const order = new Intl.DateTimeFormat(undefined, { day: "2-digit", month: "2-digit", year: "numeric" }).formatToParts(new Date(2026, 10, 22)).map((p) => p.type).filter((t) => t !== "literal");
  const typed = (d: string, m: string, y: string) => order.map((p) => (p === "day" ? d : p === "month" ? m : y)).join("/");

  it.each([
    [typed("22", "11", "2026"), "2026-11-22"],
    [typed("5", "4", "26"), "2026-04-05"],
    ["2026-03-01", "2026-03-01"],
  ])("%s holds %s", (text, want) => {
    render(<Holder date start="2026-01-01" />);
    const field = screen.getByLabelText("Field");
    typeKeys(field, text);
    fireEvent.blur(field);
    expect(held()).toBe(want);
  });

  it("an optional date can be emptied; an unreadable one keeps the last", () => {
    render(<Holder date start="2026-01-01" />);
    const field = screen.getByLabelText("Field");
    typeKeys(field, typed("31", "02", "2026"));
    fireEvent.blur(field);
    expect(held()).toBe("2026-01-01");
    expect(screen.getByRole("alert").textContent).toMatch(/as a date; kept/);
    typeKeys(field, "");
    fireEvent.blur(field);
    expect(held()).toBe("");
  });
});

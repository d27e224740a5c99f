import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

const be = vi.hoisted(() => ({ calls: [] as [string, unknown][] }));
vi.mock("../../model/browsing/backend", () => ({
  call: async (name: string, args: unknown) => {
    be.calls.push([name, args]);
    return undefined;
  },
  on: () => () => {},
}));
const { FindBar } = await import("./FindBar");
const { FIND_DEBOUNCE_MS, FIND_SELECT_DELAY_MS } = await import("./find");

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  be.calls = [];
});

// Types as a keyboard does: each key replaces the selection, or goes in at the caret.
function typeKey(el: HTMLInputElement, ch: string) {
  const start = el.selectionStart ?? el.value.length;
  const end = el.selectionEnd ?? el.value.length;
  fireEvent.change(el, { target: { value: el.value.slice(0, start) + ch + el.value.slice(end) } });
  el.setSelectionRange(start + 1, start + 1);
}

describe("FindBar", () => {
  it("keeps what is typed straight after opening, and searches for all of it", () => {
    vi.useFakeTimers();
    render(<FindBar target={{ workspaceId: "w" }} activeTabId="t" openSignal={1} onClosed={() => {}} />);
    const input = screen.getByLabelText("Find on page") as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    typeKey(input, "c");
    act(() => vi.advanceTimersByTime(FIND_SELECT_DELAY_MS + 5));
    typeKey(input, "a");
    typeKey(input, "t");
    expect(input.value).toBe("cat");
    act(() => vi.advanceTimersByTime(FIND_DEBOUNCE_MS + 5));
    expect(be.calls).toEqual([["find_start", { workspaceId: "w", term: "cat" }]]);
  });

  it("selects the last search on a repeated open, so the next key replaces it", () => {
    vi.useFakeTimers();
    const { rerender } = render(<FindBar target={{ workspaceId: "w" }} activeTabId="t" openSignal={1} onClosed={() => {}} />);
    const input = screen.getByLabelText("Find on page") as HTMLInputElement;
    for (const ch of "dog") typeKey(input, ch);
    rerender(<FindBar target={{ workspaceId: "w" }} activeTabId="t" openSignal={2} onClosed={() => {}} />);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 3]);
    typeKey(input, "c");
    expect(input.value).toBe("c");
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../../bridge/commands";
import { EmailLogging } from "./EmailLogging";
import { senderToAdd } from "./senders";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function backend(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  const be: Backend = {
    invoke: (async (n: string, a?: Record<string, unknown>) => {
      calls.push([n, a ?? {}]);
      return handlers[n](a ?? {});
    }) as Backend["invoke"],
    has: (n) => n in handlers,
  };
  return { be, calls };
}

describe("accepted senders", () => {
  it.each([
    [" Me@Work.Test ", [], "me@work.test"],
    ["me@work.test", ["me@work.test"], null],
    ["no-at-sign.test", [], null],
    ["a@b", [], null],
    ["a b@c.d", [], null],
    ["", [], null],
  ])("%j with %j adds %j", (text, list, want) => {
    expect(senderToAdd(text, list)).toBe(want);
  });
});

describe("the Email logging section", () => {
  it("says when mail-in is off, also when the address cannot be read", async () => {
    render(<EmailLogging be={backend({ mail_address: () => Promise.reject("HTTP 500") }).be} />);
    expect(await screen.findByText("Email logging isn't switched on for your account yet.")).toBeTruthy();
  });

  it("copies, adds and removes senders, and replaces the address after confirming", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const b = backend({
      mail_address: () => ({ enabled: true, address: "abc@in.zorvane.test", senders: ["old@x.test"] }),
      mail_senders_set: (a) => ({ address: "abc@in.zorvane.test", senders: a.senders }),
      mail_address_rotate: () => ({ address: "new@in.zorvane.test", senders: [] }),
    });
    render(<EmailLogging be={b.be} />);
    const field = (await screen.findByRole("textbox", { name: "Your logging address" })) as HTMLInputElement;
    expect(field.value).toBe("abc@in.zorvane.test");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(await screen.findByRole("button", { name: "Copied ✓" })).toBeTruthy();
    expect(writeText).toHaveBeenCalledWith("abc@in.zorvane.test");
    await act(async () => vi.advanceTimersByTime(1700));
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();

    const add = screen.getByRole("textbox", { name: "Add a sender" });
    fireEvent.change(add, { target: { value: "OLD@x.test" } });
    fireEvent.keyDown(add, { key: "Enter" });
    expect(b.calls.filter(([n]) => n === "mail_senders_set")).toHaveLength(0);
    fireEvent.change(add, { target: { value: " Me@Work.test " } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await screen.findByText("me@work.test");
    expect(b.calls.find(([n]) => n === "mail_senders_set")![1]).toEqual({ senders: ["old@x.test", "me@work.test"] });
    fireEvent.click(screen.getByRole("button", { name: "Remove old@x.test" }));
    await waitFor(() => expect(screen.queryByText("old@x.test")).toBeNull());

    fireEvent.click(screen.getByRole("button", { name: "Get a new address…" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(b.calls.some(([n]) => n === "mail_address_rotate")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Get a new address…" }));
    fireEvent.click(screen.getByRole("button", { name: "Replace the address" }));
    await waitFor(() => expect(field.value).toBe("new@in.zorvane.test"));
    expect(screen.getByRole("button", { name: "Get a new address…" })).toBeTruthy();
  });
});

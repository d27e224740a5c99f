import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installBackend, type Handler } from "../../app/testBackend";
import { useChatUnread } from "./useChatUnread";

afterEach(() => {
  cleanup();
  delete window.__ZV__;
});

const team = (unread: number) => ({ id: "t1", kind: "team", workspaceId: "w1" as string | null, unread });
const dm = (unread: number) => ({ id: "d1", kind: "dm", workspaceId: null, unread });
const summary = (u: ReturnType<typeof useChatUnread>) => ({ direct: u.direct, all: u.all, w1: u.byWorkspace.get("w1") ?? 0 });

describe("the chat badges' counts", () => {
  it("come from the backend's one list, asked for fresh once, and follow its event", async () => {
    const handlers: Record<string, Handler> = {
      chat_known_lists: () => ({ conversations: [team(1)], contacts: [], fresh: false }),
      chat_conversations: () => ({ conversations: [team(9), dm(9)] }),
    };
    const w = installBackend(handlers);
    const { result } = renderHook(() => useChatUnread(w.be));
    await waitFor(() => expect(summary(result.current)).toEqual({ direct: 0, all: 1, w1: 1 }));
    // Nothing heard from the server in this run: the list is asked for, but its answer
    // reaches the badges only as the backend's event.
    await waitFor(() => expect(w.calls).toContain("chat_conversations"));
    expect(summary(result.current)).toEqual({ direct: 0, all: 1, w1: 1 });
    act(() => w.emit("chat-unread-changed", { conversations: [team(1), dm(1)] }));
    expect(summary(result.current)).toEqual({ direct: 1, all: 2, w1: 1 });
    // The chat screen's own events read nothing: the backend's event follows them.
    const asked = w.calls.length;
    act(() => w.emit("chat-updates", 1));
    act(() => w.emit("chat-read", { id: "t1" }));
    expect(w.calls.length).toBe(asked);
  });

  it("two badges mounted apart show the same numbers", async () => {
    let list: Array<ReturnType<typeof team> | ReturnType<typeof dm>> = [team(1)];
    const w = installBackend({ chat_known_lists: () => ({ conversations: list, contacts: [], fresh: true }) });
    const first = renderHook(() => useChatUnread(w.be));
    await waitFor(() => expect(first.result.current.all).toBe(1));
    list = [team(2), dm(1)];
    act(() => w.emit("chat-unread-changed", { conversations: list }));
    const second = renderHook(() => useChatUnread(w.be));
    await waitFor(() => expect(summary(second.result.current)).toEqual(summary(first.result.current)));
    expect(summary(first.result.current)).toEqual({ direct: 1, all: 3, w1: 2 });
    // Heard fresh: nobody asks the server again.
    expect(w.calls.filter((c) => c === "chat_conversations")).toEqual([]);
  });

  it("keep an event that came before the first answer", async () => {
    let answer: (v: unknown) => void = () => {};
    const w = installBackend({ chat_known_lists: () => new Promise((r) => (answer = r)) });
    const { result } = renderHook(() => useChatUnread(w.be));
    act(() => w.emit("chat-unread-changed", { conversations: [dm(4)] }));
    await act(async () => answer({ conversations: [dm(1)], contacts: [], fresh: true }));
    expect(result.current.direct).toBe(4);
  });

  it("read the list directly from a backend that keeps none", async () => {
    let n = 1;
    const w = installBackend({ chat_conversations: () => ({ conversations: [dm(n)] }) });
    const { result } = renderHook(() => useChatUnread(w.be));
    await waitFor(() => expect(result.current.direct).toBe(1));
    n = 2;
    act(() => w.emit("chat-updates", 1));
    await waitFor(() => expect(result.current.direct).toBe(2));
  });
});

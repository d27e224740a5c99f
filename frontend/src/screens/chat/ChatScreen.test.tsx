import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { installBackend, type Handler } from "../../app/testBackend";
import { ChatScreen } from "./ChatScreen";
import { OFFLINE_RETRY_MS, OFFLINE_TEXT } from "../../model/chat/logic";
// The router draws the teams' "Find a time" and booking form a channel opens.
import { drawChatParts } from "../../app/router";

beforeAll(() => drawChatParts());

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__ZV__;
});

const contacts = [
  { accountId: "ben", name: "Ben", email: "ben@x.test", avatar: null, former: false, sharedWorkspaceIds: ["w1"] },
  { accountId: "cat", name: "", email: "cat@x.test", avatar: null, former: false, sharedWorkspaceIds: ["w1"] },
];
const team = { id: "t1", kind: "team", workspaceId: "w1", memberIds: ["me", "ben", "cat"], unread: 2, lastMessage: { body: "hello", deleted: false }, lastMsgAt: 1 };
const dm = { id: "d1", kind: "dm", workspaceId: null, memberIds: ["me", "ben"], unread: 0, lastMessage: null, lastMsgAt: null };
const m = (id: string, senderId: string, body: string, seq: number, extra = {}) => ({ id, conversationId: "t1", seq, senderId, kind: "text", body, createdAt: 1, editedAt: null, deleted: false, ...extra });

function world(over: Record<string, Handler> = {}) {
  const sent: Record<string, unknown>[] = [];
  const handlers: Record<string, Handler> = {
    sync_session: () => ({ accountId: "me", email: "me@x.test" }),
    chat_contacts: () => ({ contacts }),
    chat_prefs: () => ({ notificationsOn: true, muted: [] }),
    list_workspaces: () => [{ id: "w1", name: "Work", archivedAt: null }],
    chat_conversations: () => ({ conversations: [team, dm] }),
    chat_messages: () => ({ messages: [m("m1", "ben", "<img src=x onerror=alert(1)>", 1), m("m2", "me", "mine", 2, { editedAt: 5 }), m("m3", "cat", "gone", 3, { deleted: true })], hasMore: true }),
    chat_read: () => ({}),
    chat_receipts: () => ({ receipts: [{ accountId: "ben", lastReadSeq: 2 }, { accountId: "cat", lastReadSeq: 1 }] }),
    chat_set_active: () => null,
    chat_set_mute: () => null,
    chat_poll_now: () => 0,
    chat_search: () => ({ messages: [] }),
    chat_send: (a) => {
      sent.push(a);
      return { message: { ...m("outbox-1", "me", String(a.body), 0) } };
    },
    chat_edit_message: () => ({}),
    chat_create: () => ({ id: "d1" }),
    "plugin:event|emit": () => null,
    ...over,
  };
  const b = installBackend(handlers);
  return { ...b, sent };
}

describe("the chat screen", () => {
  it("lists, opens a workspace's channel once and draws everything as text", async () => {
    const w = world();
    render(<ChatScreen be={w.be} workspaceId="w1" />);
    expect(await screen.findByText("<img src=x onerror=alert(1)>")).toBeTruthy();
    expect(document.querySelector(".chat-messages img")).toBeNull();
    expect(screen.getByText("message deleted")).toBeTruthy();
    expect(screen.getByText("(edited)")).toBeTruthy();
    expect(screen.getByText("Seen by Ben")).toBeTruthy();
    expect(screen.getByText("You, Ben, cat@x.test")).toBeTruthy();
    expect(screen.getByText("Load older messages")).toBeTruthy();
    // the list: the team channel by its workspace's name, the dm by the other person
    expect(screen.getAllByRole("button", { name: /Work|Ben/ }).length).toBeGreaterThan(0);
    expect(screen.getByText("No messages yet")).toBeTruthy();
    await waitFor(() => expect(w.calls).toContain("chat_read"));
    expect(w.calls).toContain("plugin:event|emit");
    // a later load does not open the channel again
    const opens = w.calls.filter((c) => c === "chat_set_active").length;
    act(() => w.emit("chat-read", { id: "t1" }));
    await waitFor(() => expect(w.calls.filter((c) => c === "chat_conversations").length).toBeGreaterThan(1));
    expect(w.calls.filter((c) => c === "chat_set_active").length).toBe(opens);
  });

  it("shows a direction override in a message, its preview and its sender as a visible mark, each isolated", async () => {
    const rlo = "invoice\u202Etxt.exe";
    const w = world({
      chat_contacts: () => ({ contacts: [{ ...contacts[0], name: "B\u2067en" }, contacts[1]] }),
      chat_conversations: () => ({ conversations: [{ ...team, lastMessage: { body: rlo, deleted: false } }, dm] }),
      chat_messages: () => ({ messages: [m("m1", "ben", rlo, 1)], hasMore: false }),
    });
    render(<ChatScreen be={w.be} workspaceId="w1" />);
    await waitFor(() => expect(document.querySelector(".chat-text bdi")?.textContent).toBe("invoice_txt.exe"));
    expect(document.querySelector(".chat-row-preview bdi")?.textContent).toBe("invoice_txt.exe");
    await waitFor(() => expect(document.querySelector(".chat-sender bdi")?.textContent).toBe("B_en"));
    expect(document.body.textContent).not.toMatch(/[\u202A-\u202E\u2066-\u2069]/);
  });

  it("closes a team's chat the user was removed from: a sentence instead of the box, the owner keeps the name", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let removed = false;
    const w = world({
      chat_contacts: () => ({ contacts: removed ? [] : contacts }),
      chat_conversations: () => ({ conversations: removed ? [dm] : [team, dm] }),
      chat_send: (a) => {
        if (removed) throw "no_access";
        return { message: m("outbox-1", "me", String(a.body), 0) };
      },
    });
    render(<ChatScreen be={w.be} workspaceId="w1" />);
    const box = (await screen.findByRole("textbox", { name: "Message" })) as HTMLTextAreaElement;
    await waitFor(() => expect(document.querySelector(".chat-sender bdi")?.textContent).toBe("Ben"));
    // The owner removes the user from the team; the contacts read next no longer hold anybody.
    removed = true;
    await act(async () => void vi.advanceTimersByTime(30_000));
    await waitFor(() => expect(w.calls.filter((n) => n === "chat_contacts").length).toBeGreaterThan(1));
    fireEvent.change(box, { target: { value: "are you there?" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    const closed = await screen.findByTestId("chat-closed");
    expect(closed.textContent).toContain("You are no longer a member of this team, so its chat is closed to you");
    expect(closed.textContent).toContain("Not sent: are you there?");
    expect(screen.queryByRole("textbox", { name: "Message" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Send" })).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.body.textContent).not.toContain("no_access");
    // What was written stays, by the names it had; a later list without it keeps it closed on screen.
    act(() => w.emit("chat-updates", {}));
    await waitFor(() => expect(w.calls.filter((n) => n === "chat_conversations").length).toBeGreaterThan(1));
    expect(screen.getByTestId("chat-closed")).toBeTruthy();
    expect(document.querySelector(".chat-sender bdi")?.textContent).toBe("Ben");
    expect(screen.getByTestId("chat-messages").textContent).not.toContain("Former member");
    expect(document.querySelector(".chat-head-members")?.textContent).toBe("You, Ben, cat@x.test");
    expect(screen.getByText("<img src=x onerror=alert(1)>")).toBeTruthy();
  });

  it("sends, shows what waits as sending…, and puts a refused text back", async () => {
    let refuse = false;
    const w = world({
      chat_send: (a) => {
        if (refuse) throw "read_only";
        return { message: m("outbox-1", "me", String(a.body), 0) };
      },
    });
    render(<ChatScreen be={w.be} workspaceId="w1" />);
    const box = (await screen.findByRole("textbox", { name: "Message" })) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "  hi there  " } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(await screen.findByText("🕓 sending…")).toBeTruthy();
    expect(box.value).toBe("");
    refuse = true;
    fireEvent.change(box, { target: { value: "again" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect((await screen.findByRole("alert")).textContent).toContain("read_only");
    expect(box.value).toBe("again");
    fireEvent.click(screen.getByRole("button", { name: "dismiss" }));
    // A queued message the poll gave up comes back into an empty composer.
    fireEvent.change(box, { target: { value: "" } });
    act(() => w.emit("chat-outbox-dropped", { conversationId: "t1", body: "lost words", error: "not_a_contact" }));
    expect(box.value).toBe("lost words");
    expect(screen.getByRole("alert").textContent).toContain("Couldn't send a queued message - not_a_contact");
  });

  it("says it is offline when the list cannot be reached", async () => {
    const w = world({
      chat_conversations: () => {
        throw "error sending request for url (http://127.0.0.1/v1/chat/conversations)";
      },
    });
    render(<ChatScreen be={w.be} />);
    expect((await screen.findByRole("status")).textContent).toBe("You're offline - anything you send is queued and will go out the moment you reconnect.");
    expect(screen.getByText("Pick a conversation")).toBeTruthy();
  });

  it("offline, lists what this computer last heard and takes the server's list by itself once it answers", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let up = false;
    const down = () => {
      throw "error sending request for url (http://127.0.0.1/v1/chat/conversations)";
    };
    const fresh = { ...dm, unread: 3, lastMessage: { body: "back again", deleted: false } };
    const w = world({
      chat_conversations: () => (up ? { conversations: [team, fresh] } : down()),
      chat_contacts: () => (up ? { contacts } : down()),
      chat_known_lists: () => ({ conversations: [team, dm], contacts, fresh: false }),
    });
    render(<ChatScreen be={w.be} />);
    expect((await screen.findByRole("status")).textContent).toBe(OFFLINE_TEXT);
    // The channel by its workspace's name and the direct chat by the person, from the copy.
    expect(await screen.findByText("hello")).toBeTruthy();
    expect(document.querySelector('[data-conversation="d1"] .chat-row-title')?.textContent).toBe("Ben");
    expect(screen.queryByText(/No conversations yet/)).toBeNull();

    // Still down at the next try; then the server answers and the list follows unasked.
    await act(async () => void vi.advanceTimersByTime(OFFLINE_RETRY_MS));
    expect(screen.getByRole("status").textContent).toBe(OFFLINE_TEXT);
    up = true;
    await act(async () => void vi.advanceTimersByTime(OFFLINE_RETRY_MS));
    expect(await screen.findByText("back again")).toBeTruthy();
    expect(screen.queryByText(OFFLINE_TEXT)).toBeNull();
    expect(document.querySelector('[data-conversation="d1"] .chat-unread')?.textContent).toBe("3");
    // Online, nothing is asked again on a timer.
    const asked = w.calls.filter((c) => c === "chat_conversations").length;
    await act(async () => void vi.advanceTimersByTime(OFFLINE_RETRY_MS * 3));
    expect(w.calls.filter((c) => c === "chat_conversations").length).toBe(asked);
  });

  it("offline with nothing heard yet, and back when a round reached the server", async () => {
    let up = false;
    const w = world({
      chat_conversations: () => {
        if (!up) throw "operation timed out";
        return { conversations: [team] };
      },
      chat_known_lists: () => ({ conversations: [], contacts: [], fresh: false }),
    });
    render(<ChatScreen be={w.be} />);
    expect((await screen.findByRole("status")).textContent).toBe(OFFLINE_TEXT);
    expect(screen.queryByText(/No conversations yet/)).toBeNull();
    up = true;
    act(() => w.emit("chat-unread-changed", { conversations: [{ id: "t1", kind: "team", workspaceId: "w1", unread: 2 }] }));
    expect(await screen.findByText("hello")).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("searches after 300 ms from two characters and drops a stale answer", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const answers: Array<(v: unknown) => void> = [];
    const w = world({ chat_search: () => new Promise((r) => answers.push(r)) });
    render(<ChatScreen be={w.be} />);
    const filter = await screen.findByRole("searchbox", { name: "Search conversations" });
    fireEvent.change(filter, { target: { value: "b" } });
    await act(async () => vi.advanceTimersByTime(400));
    expect(w.calls).not.toContain("chat_search");
    fireEvent.change(filter, { target: { value: "be" } });
    await act(async () => vi.advanceTimersByTime(310));
    expect(w.calls.filter((c) => c === "chat_search")).toHaveLength(1);
    fireEvent.change(filter, { target: { value: "ben" } });
    await act(async () => answers[0]({ messages: [m("s1", "ben", "stale", 1)] }));
    expect(screen.queryByText("stale")).toBeNull();
    await act(async () => vi.advanceTimersByTime(310));
    await act(async () => answers[1]({ messages: [m("s2", "ben", "fresh", 1)] }));
    expect(screen.getByText("fresh")).toBeTruthy();
    expect(screen.getByText("Messages")).toBeTruthy();
  });

  it("starts a chat or a group from New conversation", async () => {
    const w = world();
    render(<ChatScreen be={w.be} />);
    fireEvent.click(await screen.findByRole("button", { name: "New" }));
    const start = screen.getByRole("button", { name: "Start chat" }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    await waitFor(() => expect(screen.getByRole("button", { name: "Ben" })).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Ben" }));
    fireEvent.click(screen.getByRole("button", { name: "cat@x.test" }));
    fireEvent.click(screen.getByRole("button", { name: "Start group" }));
    await waitFor(() => expect(screen.queryByTestId("chat-new")).toBeNull());
    expect(w.calls).toContain("chat_create");
    // the answer's conversation opens
    await waitFor(() => expect(w.calls).toContain("chat_messages"));
    expect(screen.queryByText("Pick a conversation")).toBeNull();
  });

  it("the emoji grid puts one in the composer and closes", async () => {
    const w = world();
    render(<ChatScreen be={w.be} workspaceId="w1" />);
    const box = (await screen.findByRole("textbox", { name: "Message" })) as HTMLTextAreaElement;
    fireEvent.click(screen.getByRole("button", { name: "Insert emoji" }));
    expect(screen.getAllByRole("option")).toHaveLength(64);
    fireEvent.click(screen.getByRole("option", { name: "🚀" }));
    expect(box.value).toBe("🚀");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("finds a time, books it in the channel's workspace and posts the booking as a card", async () => {
    const booked: Record<string, unknown>[] = [];
    let invites = [{ id: "e9" }];
    const answers: Record<string, unknown>[] = [];
    const w = world({
      team_memberships: () => [{ workspaceId: "w1", role: "member", permissions: { calendar: "write" } }],
      list_invites: () => invites,
      respond_invite: (a) => {
        answers.push(a);
        if (a.accept === false) throw "Error: Entry not found.";
        invites = [];
        return null;
      },
      team_freebusy: (a) => ({ people: (a.accountIds as string[]).map((accountId) => ({ accountId, availability: { tz: "UTC", workStart: "09:00", workEnd: "17:00", workDays: [0, 1, 2, 3, 4, 5, 6] }, busy: [] })) }),
      create_entry: (a) => {
        booked.push(a);
        return { id: "e1", title: "Meeting" };
      },
      chat_messages: () => ({ messages: [m("m1", "ben", "📅 Booked \"Sync\" - 10:00", 1, { kind: "card:entry:e9" }), m("m2", "ben", "📅 Booked \"Old\" - 09:00", 2, { kind: "card:entry:e0" })], hasMore: false }),
    });
    render(<ChatScreen be={w.be} workspaceId="w1" />);
    // only the card whose entry still waits for an answer offers one
    expect(await screen.findByRole("button", { name: "Accept" })).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Decline" })).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Decline" }));
    expect((await screen.findByRole("alert")).textContent).toContain("Entry not found.");
    fireEvent.click(screen.getByRole("button", { name: "Accept" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Accept" })).toBeNull());
    expect(answers).toEqual([{ id: "e9", accept: false }, { id: "e9", accept: true }]);

    const find = screen.getByRole("button", { name: "Find a time" });
    expect(find.getAttribute("title")).toBe("Find a meeting time for everyone in this conversation");
    fireEvent.click(find);
    const dialog = await screen.findByTestId("find-time-dialog");
    expect(dialog.textContent).toContain("Ben");
    expect(dialog.textContent).toContain("cat@x.test");
    const slots = await screen.findAllByTestId("slot-row", {}, { timeout: 3000 });
    fireEvent.click(slots[0].querySelector("button")!);
    const form = await screen.findByTestId("book-slot");
    expect(form.textContent).toContain("Goes on the Work calendar");
    expect(form.textContent).toContain("With: You, Ben, cat@x.test");
    fireEvent.click(screen.getByRole("button", { name: "Book it" }));
    await waitFor(() => expect(w.sent.some((x) => x.kind === "card:entry:e1")).toBe(true));
    expect(booked[0].input).toMatchObject({ workspaceId: "w1", type: "event", title: "Meeting", attendees: ["me", "ben", "cat"], notes: "Required: You, Ben, cat@x.test" });
    expect(String(w.sent.find((x) => x.kind === "card:entry:e1")!.body)).toMatch(/^📅 Booked "Meeting" - /);
    await waitFor(() => expect(screen.queryByTestId("book-slot")).toBeNull());
  });

  it("offers no Find a time where the calendar is read-only or no workspace is shared", async () => {
    const w = world({
      team_memberships: () => [{ workspaceId: "w1", role: "member", permissions: { calendar: "read" } }],
      list_invites: () => [],
      team_freebusy: () => [],
      create_entry: () => ({}),
    });
    render(<ChatScreen be={w.be} workspaceId="w1" />);
    await screen.findByText("mine");
    await waitFor(() => expect(w.calls).toContain("team_memberships"));
    expect(screen.queryByRole("button", { name: "Find a time" })).toBeNull();
  });
});

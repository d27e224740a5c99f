import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

const calls: Array<[string, Record<string, unknown>]> = [];
let answers: Record<string, unknown> = {};
const listeners = new Map<string, (p: unknown) => void>();
vi.mock("../../model/browsing/backend", () => ({
  has: () => true,
  call: (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    return Promise.resolve(answers[name]);
  },
  on: (name: string, cb: (p: unknown) => void) => {
    listeners.set(name, cb);
    return () => listeners.delete(name);
  },
}));

const { PasswordKey } = await import("./PasswordKey");
const { StrongPassword } = await import("./StrongPassword");
const WS = "11111111-1111-4111-8111-111111111111";

afterEach(() => {
  cleanup();
  calls.length = 0;
  answers = {};
  listeners.clear();
});

describe("PasswordKey", () => {
  it("lists several sign-ins in \"Which login?\" and fills the one picked", async () => {
    answers = {
      origin_has_credential: true,
      credentials_for_origin: [
        { id: "e1", origin: "https://a.test", username: "alice", scope: "workspace" },
        { id: "e2", origin: "https://a.test", username: "", scope: "personal" },
      ],
    };
    render(<PasswordKey ws={WS} win={null} activeUrl="https://a.test/login" torn={false} />);
    fireEvent.click(await screen.findByTitle("Fill saved username & password"));
    await screen.findByText("Which login?");
    expect(screen.getByText("(no username)")).toBeTruthy();
    expect(screen.getByText("All Workspaces")).toBeTruthy();
    fireEvent.click(screen.getByText("alice"));
    expect(calls.find(([n]) => n === "autofill_fill_entry")?.[1]).toEqual({ workspaceId: WS, entryId: "e1" });
    expect(calls.find(([n]) => n === "origin_has_credential")?.[1]).toEqual({ workspaceId: WS, origin: "https://a.test" });
  });

  // The key's tick says the fill reached the page; a press that filled nothing shows none.
  for (const filled of [true, false]) {
    it(`shows the tick after a press only when the fill went in (${filled})`, async () => {
      answers = {
        origin_has_credential: true,
        autofill_fill_active: filled,
        credentials_for_origin: [{ id: "e1", origin: "https://a.test", username: "alice", scope: "workspace" }],
      };
      render(<PasswordKey ws={WS} win={null} activeUrl="https://a.test/login" torn={false} />);
      const key = await screen.findByTitle("Fill saved username & password");
      fireEvent.click(key);
      await waitFor(() => expect(calls.some(([n]) => n === "autofill_fill_active")).toBe(true));
      await act(async () => {});
      expect(key.textContent).toBe(filled ? "\u2713" : "\ud83d\udd11");
    });
  }

  it("grows the toolbar over the page while \"Which login?\" is open, and lets it go when the list closes", async () => {
    answers = {
      origin_has_credential: true,
      credentials_for_origin: [
        { id: "e1", origin: "https://a.test", username: "alice", scope: "workspace" },
        { id: "e2", origin: "https://a.test", username: "bob", scope: "workspace" },
      ],
    };
    const overlay: boolean[] = [];
    const { container } = render(
      <PasswordKey ws={WS} win={null} activeUrl="https://a.test/login" torn={false} onOverlay={(name, open) => name === "password-key" && overlay.push(open)} />,
    );
    const key = await screen.findByTitle("Fill saved username & password");
    fireEvent.click(key);
    await screen.findByText("Which login?");
    // The toolbar hears of the list from an effect, which can run a moment after the list is drawn.
    await waitFor(() => expect(overlay.at(-1)).toBe(true));
    // A press beside the list closes it, as the toolbar's other menus do.
    fireEvent.mouseDown(container.querySelector(".chrome-menu-layer")!);
    await waitFor(() => expect(screen.queryByText("Which login?")).toBeNull());
    expect(overlay.at(-1)).toBe(false);
    fireEvent.click(key);
    fireEvent.click(await screen.findByText("bob"));
    await waitFor(() => expect(overlay.at(-1)).toBe(false));
    // The first row takes the focus; Up and Down go from row to row, round the ends.
    fireEvent.click(key);
    await screen.findByText("Which login?");
    const rows = screen.getAllByRole("menuitem");
    await waitFor(() => expect(document.activeElement).toBe(rows[0]));
    fireEvent.keyDown(rows[0], { key: "ArrowDown" });
    expect(document.activeElement).toBe(rows[1]);
    fireEvent.keyDown(rows[1], { key: "ArrowDown" });
    expect(document.activeElement).toBe(rows[0]);
    fireEvent.keyDown(rows[0], { key: "ArrowUp" });
    expect(document.activeElement).toBe(rows[1]);
    fireEvent.keyDown(rows[1], { key: "Escape" });
    await waitFor(() => expect(screen.queryByText("Which login?")).toBeNull());
    // Escape closes it too, with the focus still on the key that opened it (once the list's
    // effects have run, as they have long before a person's next key).
    fireEvent.click(key);
    await screen.findByText("Which login?");
    await waitFor(() => expect(overlay.at(-1)).toBe(true));
    fireEvent.keyDown(key, { key: "Escape" });
    await waitFor(() => expect(screen.queryByText("Which login?")).toBeNull());
    expect(overlay.at(-1)).toBe(false);
    expect(calls.filter(([n]) => n === "autofill_fill_entry")).toHaveLength(1);
  });

  it("shows once the sign-in just typed on this page is saved, the page's address unchanged", async () => {
    answers = { origin_has_credential: false };
    render(<PasswordKey ws={WS} win={null} activeUrl="https://a.test/login" torn={false} />);
    await waitFor(() => expect(calls.filter(([n]) => n === "origin_has_credential")).toHaveLength(1));
    act(() => listeners.get(`password-capture-${WS}`)!({ origin: "https://a.test", username: "a" }));
    answers = { origin_has_credential: true };
    act(() => listeners.get(`password-capture-resolved-${WS}`)!(null));
    expect(await screen.findByTitle("Fill saved username & password")).toBeTruthy();
    // A sign-in deleted on the passwords screen takes the key away again.
    answers = { origin_has_credential: false };
    act(() => listeners.get("vault-changed")!(null));
    await waitFor(() => expect(screen.queryByTitle("Fill saved username & password")).toBeNull());
  });

  it("fills at once with one sign-in, and an offer opens the save panel and keeps the key", async () => {
    answers = { origin_has_credential: false, credentials_for_origin: [{ id: "e1", origin: "https://a.test", username: "a", scope: "workspace" }] };
    render(<PasswordKey ws={WS} win="torn_x" activeUrl="https://a.test/" torn={false} />);
    await waitFor(() => expect(calls.some(([n]) => n === "origin_has_credential")).toBe(true));
    expect(screen.queryByRole("button")).toBeNull();
    act(() => listeners.get(`password-capture-${WS}`)!({ origin: "https://a.test", username: "a" }));
    expect(calls.find(([n]) => n === "open_pw_save_panel")?.[1]).toEqual({ workspaceId: WS });
    fireEvent.click(screen.getByTitle("Save this password - pick where it should autofill"));
    expect(calls.filter(([n]) => n === "open_pw_save_panel")).toHaveLength(2);
    act(() => listeners.get(`password-capture-resolved-${WS}`)!(null));
    expect(screen.queryByRole("button")).toBeNull();
  });
});

describe("PasswordKey's offer", () => {
  it("lights with the site's name when the active tab's page is offered its sign-in, and one press fills", async () => {
    answers = { origin_has_credential: true, credentials_for_origin: [{ id: "e1", origin: "https://accounts.example.com", username: "a", scope: "workspace" }] };
    const view = render(<PasswordKey ws={WS} win={null} activeUrl="https://accounts.example.com/login" activeTabId="t1" torn={false} />);
    const key = await screen.findByTitle("Fill saved username & password");
    // Offers for another tab, or for the tab's earlier origin, light nothing.
    act(() => listeners.get(`signin-offer-${WS}`)!({ tabId: "t2", origin: "https://accounts.example.com" }));
    act(() => listeners.get(`signin-offer-${WS}`)!({ tabId: "t1", origin: "https://other.example.com" }));
    expect(key.className).not.toContain("pwkey-lit");
    act(() => listeners.get(`signin-offer-${WS}`)!({ tabId: "t1", origin: "https://accounts.example.com" }));
    expect(screen.getByTitle("Sign-in saved for accounts.example.com").className).toContain("pwkey-lit");
    // The offer waits for the press: nothing was asked to fill until now.
    expect(calls.some(([n]) => n.startsWith("autofill_fill"))).toBe(false);
    fireEvent.click(screen.getByTitle("Sign-in saved for accounts.example.com"));
    await waitFor(() => expect(calls.find(([n]) => n === "autofill_fill_active")?.[1]).toEqual({ workspaceId: WS }));
    // Back on that tab after another one, the key is still lit.
    view.rerender(<PasswordKey ws={WS} win={null} activeUrl="https://accounts.example.com/login" activeTabId="t2" torn={false} />);
    expect(await screen.findByTitle("Sign-in saved for accounts.example.com")).toBeTruthy();
    view.rerender(<PasswordKey ws={WS} win={null} activeUrl="https://accounts.example.com/" activeTabId="t3" torn={false} />);
    expect(await screen.findByTitle("Fill saved username & password")).toBeTruthy();
    // The tab goes on to a page of the origin with no form: the key is no longer lit there;
    // another origin's or another tab's page without one changes nothing.
    view.rerender(<PasswordKey ws={WS} win={null} activeUrl="https://accounts.example.com/login" activeTabId="t1" torn={false} />);
    expect(await screen.findByTitle("Sign-in saved for accounts.example.com")).toBeTruthy();
    act(() => listeners.get(`signin-offer-gone-${WS}`)!({ tabId: "t2", origin: "https://accounts.example.com" }));
    act(() => listeners.get(`signin-offer-gone-${WS}`)!({ tabId: "t1", origin: "https://other.example.com" }));
    expect(screen.getByTitle("Sign-in saved for accounts.example.com").className).toContain("pwkey-lit");
    act(() => listeners.get(`signin-offer-gone-${WS}`)!({ tabId: "t1", origin: "https://accounts.example.com" }));
    expect(screen.getByTitle("Fill saved username & password").className).not.toContain("pwkey-lit");
  });

  it("names a sign-in of another origin of the site and fills it only when picked", async () => {
    answers = { origin_has_credential: true, credentials_for_origin: [{ id: "e1", origin: "https://accounts.example.com", username: "ann", scope: "workspace" }] };
    render(<PasswordKey ws={WS} win={null} activeUrl="https://forum.example.com/" activeTabId="t1" torn={false} />);
    fireEvent.click(await screen.findByTitle("Fill saved username & password"));
    await screen.findByText("Which login?");
    expect(screen.getByText("saved for accounts.example.com")).toBeTruthy();
    expect(calls.some(([n]) => n.startsWith("autofill_fill"))).toBe(false);
    fireEvent.click(screen.getByText("ann"));
    expect(calls.find(([n]) => n === "autofill_fill_entry")?.[1]).toEqual({ workspaceId: WS, entryId: "e1" });
    expect(calls.some(([n]) => n === "autofill_fill_active")).toBe(false);
  });
});

describe("PasswordKey and the page menu's fill", () => {
  const FORUM = "https://forum.example.com";
  const ann = { id: "e1", origin: "https://accounts.example.com", username: "ann", scope: "workspace" };
  const own = { id: "e2", origin: FORUM, username: "fay", scope: "workspace" };
  // What the menu's fill answered, what fits the page, and whether "Which login?" opens.
  const cases = [
    { name: "only another origin's sign-in fits: it waits for a pick", filled: false, list: [ann], picks: true },
    { name: "filled at once", filled: true, list: [own], picks: false },
    { name: "the page's own origin's sign-in fits, though nothing went in", filled: false, list: [own, ann], picks: false },
    { name: "nothing is saved for the page's origin: the toolbar says so", filled: false, list: [], picks: false, says: true },
    { name: "the vault answers nothing (locked): nothing is said", filled: false, list: undefined, picks: false },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      answers = { origin_has_credential: (c.list?.length ?? 0) > 0, autofill_fill_active: c.filled, credentials_for_origin: c.list };
      render(<PasswordKey ws={WS} win={null} activeUrl={`${FORUM}/login`} activeTabId="t1" torn={false} />);
      await waitFor(() => expect(calls.some(([n]) => n === "origin_has_credential")).toBe(true));
      // Another item of the page menu is not the key's.
      act(() => listeners.get(`ctx-action-${WS}`)!({ action: "bookmark", ws: WS, url: `${FORUM}/login`, title: "x" }));
      expect(calls.some(([n]) => n.startsWith("autofill_fill"))).toBe(false);
      await act(async () => listeners.get(`ctx-action-${WS}`)!({ action: "fill-login", ws: WS, url: `${FORUM}/login`, title: "" }));
      expect(calls.filter(([n]) => n === "autofill_fill_active").map(([, a]) => a)).toEqual([{ workspaceId: WS, focused: true }]);
      if (!c.filled) await waitFor(() => expect(calls.some(([n]) => n === "credentials_for_origin")).toBe(true));
      await act(async () => {});
      expect(screen.queryByRole("status")?.textContent ?? null).toBe(c.says ? "No sign-in saved for forum.example.com" : null);
      if (!c.picks) return expect(screen.queryByText("Which login?")).toBeNull();
      await screen.findByText("Which login?");
      expect(screen.getByText("saved for accounts.example.com")).toBeTruthy();
      fireEvent.click(screen.getByText("ann"));
      expect(calls.find(([n]) => n === "autofill_fill_entry")?.[1]).toEqual({ workspaceId: WS, entryId: "e1" });
      expect(screen.queryByText("Which login?")).toBeNull();
    });
  }

  // The menu of a sign-in popup of the tab: its page is the one that has nothing saved.
  it("from a sign-in popup's menu, says what is missing for the popup's page", async () => {
    answers = { origin_has_credential: true, autofill_fill_active: false, credentials_for_origin: [] };
    render(<PasswordKey ws={WS} win={null} activeUrl={`${FORUM}/login`} activeTabId="t1" torn={false} />);
    await waitFor(() => expect(calls.some(([n]) => n === "origin_has_credential")).toBe(true));
    await act(async () => listeners.get(`ctx-action-${WS}`)!({ action: "fill-login", ws: WS, url: "https://id.example.net/authorize?x=1", title: "" }));
    await waitFor(() => expect(calls.some(([n]) => n === "credentials_for_origin")).toBe(true));
    expect(calls.find(([n]) => n === "credentials_for_origin")?.[1]).toEqual({ workspaceId: WS, origin: "https://id.example.net" });
    expect((await screen.findByRole("status")).textContent).toBe("No sign-in saved for id.example.net");
  });

  it("in a torn-off window, fills that window's tab and opens its own list for the pick", async () => {
    answers = { origin_has_credential: true, autofill_fill_active: false, credentials_for_origin: [ann] };
    render(<PasswordKey ws={WS} win="torn_1" activeUrl={`${FORUM}/login`} activeTabId="t1" torn={true} />);
    await screen.findByTitle("Fill saved username & password");
    expect(listeners.has(`ctx-action-${WS}`)).toBe(false);
    await act(async () => listeners.get("ctx-action-torn_1")!({ action: "fill-login", ws: WS, url: `${FORUM}/login`, title: "" }));
    expect(calls.find(([n]) => n === "autofill_fill_active")?.[1]).toEqual({ workspaceId: WS, windowId: "torn_1", focused: true });
    await screen.findByText("Which login?");
    // The key closes the open list, as in the workspace window.
    fireEvent.click(screen.getByTitle("Fill saved username & password"));
    await waitFor(() => expect(screen.queryByText("Which login?")).toBeNull());
    expect(calls.filter(([n]) => n === "autofill_fill_active")).toHaveLength(1);
  });
});

describe("StrongPassword", () => {
  it("shows only on the tab of the last offer and fills the suggestion there", async () => {
    const view = render(<StrongPassword ws={WS} activeTabId="t1" />);
    expect(screen.queryByTitle("Suggest a strong password")).toBeNull();
    act(() => listeners.get("pwgen-offer")!({ workspaceId: "other", tabId: "t1" }));
    expect(screen.queryByTitle("Suggest a strong password")).toBeNull();
    act(() => listeners.get("pwgen-offer")!({ workspaceId: WS, tabId: "t1" }));
    fireEvent.click(screen.getByTitle("Suggest a strong password"));
    const first = screen.getByText((_, el) => el?.tagName === "CODE").textContent ?? "";
    expect(first).toHaveLength(20);
    fireEvent.click(screen.getByText("New one"));
    const second = screen.getByText((_, el) => el?.tagName === "CODE").textContent ?? "";
    expect(second).not.toBe(first);
    fireEvent.click(screen.getByText("Use password"));
    expect(calls.find(([n]) => n === "pwgen_fill")?.[1]).toEqual({ tabId: "t1", password: second });
    // Copied through the program, which takes it off the clipboard again.
    expect(calls.find(([n]) => n === "copy_to_clipboard")?.[1]).toEqual({ text: second, secret: true });
    view.rerender(<StrongPassword ws={WS} activeTabId="t2" />);
    expect(screen.queryByTitle("Suggest a strong password")).toBeNull();
  });
});

describe("PasswordKey in a torn-off window", () => {
  it("fills the window's active tab at once with the one sign-in of its origin and opens the passwords screen in that window", async () => {
    answers = { origin_has_credential: true, credentials_for_origin: [{ id: "e1", origin: "https://a.test", username: "a", scope: "workspace" }] };
    render(<PasswordKey ws={WS} win="torn_1" activeUrl="https://a.test/" torn={true} />);
    fireEvent.click(await screen.findByTitle("Fill saved username & password"));
    await waitFor(() => expect(calls.find(([n]) => n === "autofill_fill_active")?.[1]).toEqual({ workspaceId: WS, windowId: "torn_1" }));
    fireEvent.click(screen.getByText("Passwords"));
    expect(calls.find(([n]) => n === "create_tab")?.[1]).toEqual({ workspaceId: WS, url: "zorvane://passwords", windowId: "torn_1" });
  });

  it("offers \"Which login?\" as the main toolbar does when only another origin of the site has a sign-in", async () => {
    answers = { origin_has_credential: true, credentials_for_origin: [{ id: "e1", origin: "https://accounts.example.com", username: "ann", scope: "workspace" }] };
    render(<PasswordKey ws={WS} win="torn_1" activeUrl="https://forum.example.com/" activeTabId="t1" torn={true} />);
    fireEvent.click(await screen.findByTitle("Fill saved username & password"));
    await screen.findByText("Which login?");
    expect(screen.getByText("saved for accounts.example.com")).toBeTruthy();
    expect(calls.some(([n]) => n.startsWith("autofill_fill"))).toBe(false);
    fireEvent.click(screen.getByText("ann"));
    expect(calls.find(([n]) => n === "autofill_fill_entry")?.[1]).toEqual({ workspaceId: WS, entryId: "e1", windowId: "torn_1" });
  });
});

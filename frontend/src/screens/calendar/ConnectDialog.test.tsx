import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { drawCalendarParts } from "../../app/router";
import { installTestBridge } from "../../bridge/testing";
import { UNLINKED, type ExtcalStatus } from "../../model/extcal/extcal";
import { fakeBackend, type Handler } from "../account/testing";
import { WorkspaceCalendarLinks } from "../account/WorkspaceCalendarLinks";
import { ConnectDialog, LinkChip, LinkNotices } from "./ConnectDialog";
import { useExtcalLink } from "./extcal";

const WS = "11111111-1111-4111-8111-111111111111";
const CALS = [
  { id: "a", name: "Work", primary: true, readOnly: false },
  { id: "b", name: "Team", primary: false, readOnly: true },
];

afterEach(cleanup);

function Link({ be }: { be: ReturnType<typeof fakeBackend>["be"] }) {
  const link = useExtcalLink(be, WS, () => {});
  return (
    <>
      <LinkChip link={link} />
      <LinkNotices link={link} be={be} />
      <ConnectDialog link={link} />
    </>
  );
}

function world(status: Partial<ExtcalStatus> = {}, more: Record<string, Handler> = {}) {
  const bridge = installTestBridge();
  let s: ExtcalStatus = { ...UNLINKED, ...status };
  const fake = fakeBackend({
    extcal_status: () => s,
    extcal_connect_start: () => null,
    extcal_list_calendars: () => CALS,
    extcal_previous_owner: () => null,
    extcal_select_calendar: (a) => {
      s = { ...s, status: "connected", calendarId: a.calendarId as string, calendarName: a.calendarName as string, provider: s.provider ?? "google" };
      return null;
    },
    extcal_set_blocks_time: () => 2,
    extcal_disconnect: () => null,
    ...more,
  });
  render(<Link be={fake.be} />);
  return { bridge, fake, set: (next: Partial<ExtcalStatus>) => (s = { ...s, ...next }) };
}

describe("the link chip", () => {
  it.each([
    [{}, "extcal-connect"],
    [{ status: "needs_reauth", provider: "ms" }, "extcal-reconnect"],
    [{ status: "connected", provider: "ms", calendarName: "Work", accountEmail: "a@b" }, "extcal-chip"],
  ] as const)("%j shows %s", async (status, testId) => {
    world(status);
    expect(await screen.findByTestId(testId)).toBeTruthy();
  });

  it("shows the notices the status asks for", async () => {
    world({ readOnlyRefused: "Work", provider: "ms", status: "connected", firstPullInFlight: false });
    expect((await screen.findByTestId("extcal-readonly")).textContent).toContain("Outlook says this calendar is read-only for your account.");
    cleanup();
    world({ firstPullInFlight: true });
    expect((await screen.findByTestId("extcal-syncing")).textContent).toBe("Your account is still syncing.");
    cleanup();
    world({ roamingPending: true, firstPullInFlight: true });
    expect((await screen.findByTestId("extcal-waiting")).textContent).toBe("Calendar connection waiting.");
    expect(screen.queryByTestId("extcal-syncing")).toBeNull();
    expect(screen.queryByRole("button", { name: "Unlock vault" })).toBeNull();
  });

  it("unlocks the vault from the waiting notice while the vault offers it, then reads the link again", async () => {
    await drawCalendarParts();
    const unlocked: unknown[] = [];
    const { fake } = world(
      { roamingPending: true },
      {
        vault_unlock: (a) => {
          unlocked.push(a.masterPassword);
          return null;
        },
        get_vault_settings: () => ({ lockByDefault: false, autolockMins: 15, deviceUnlock: false }),
      },
    );
    fireEvent.click(await screen.findByRole("button", { name: "Unlock vault" }));
    const dialog = await screen.findByTestId("vault-unlock-dialog");
    const reads = fake.names().filter((n) => n === "extcal_status").length;
    fireEvent.change(dialog.querySelector("input[type=password]")!, { target: { value: "correct horse" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Unlock vault" }));
    await waitFor(() => expect(screen.queryByTestId("vault-unlock-dialog")).toBeNull());
    expect(unlocked).toEqual(["correct horse"]);
    await waitFor(() => expect(fake.names().filter((n) => n === "extcal_status").length).toBeGreaterThan(reads));
  });
});

describe("the connect dialog", () => {
  it("starts one sign-in however quickly the button is pressed, then waits", async () => {
    const { fake } = world();
    fireEvent.click(await screen.findByTestId("extcal-connect"));
    expect(screen.getByText("Connect a calendar")).toBeTruthy();
    const google = screen.getByText("Google Calendar");
    fireEvent.click(google);
    fireEvent.click(google);
    await screen.findByText("Waiting for the sign-in window…");
    expect(fake.names().filter((n) => n === "extcal_connect_start")).toHaveLength(1);
    expect(fake.calls.find((c) => c[0] === "extcal_connect_start")?.[1]).toEqual({ workspaceId: WS, provider: "google" });
    expect(screen.getByText("Sign-in window closed? Start again")).toBeTruthy();
  });

  it("shows an error that came while it was closed, and opens itself with the list after a sign-in", async () => {
    const { bridge } = world();
    await screen.findByTestId("extcal-connect");
    bridge.emit(`extcal-error-${WS}`, "Timed out waiting for the browser sign-in.");
    fireEvent.click(screen.getByTestId("extcal-connect"));
    expect(screen.getByRole("alert").textContent).toBe("Timed out waiting for the browser sign-in.");
    fireEvent.click(screen.getAllByText("Close")[0]);
    bridge.emit(`extcal-connected-${WS}`, null);
    expect(await screen.findByText("Choose which calendar syncs with this workspace.")).toBeTruthy();
    expect(screen.getByText("read-only: you can see that calendar but not add to it. Entries made in Zorvane would stay in Zorvane.")).toBeTruthy();
  });

  it("shows the sign-in address with Copy when no web browser opened it, and keeps waiting", async () => {
    const url = "https://accounts.example/o/oauth2/v2/auth?client_id=c&state=s1";
    const copied: unknown[] = [];
    const { bridge, fake } = world({}, { copy_to_clipboard: (a) => (copied.push(a), null) });
    fireEvent.click(await screen.findByTestId("extcal-connect"));
    fireEvent.click(screen.getByText("Google Calendar"));
    await screen.findByText("Waiting for the sign-in window…");
    bridge.emit(`extcal-signin-address-${WS}`, { url, error: "Couldn't open the sign-in window: no browser" });
    const shown = await screen.findByTestId("extcal-signin-address");
    expect(shown.textContent).toContain("No web browser opened the sign-in page. Open this address in a web browser to sign in");
    expect((within(shown).getByLabelText("Sign-in address") as HTMLInputElement).value).toBe(url);
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(within(shown).getByRole("button", { name: "Copy" }));
    expect(await within(shown).findByText("Copied.")).toBeTruthy();
    expect(copied).toEqual([{ text: url, secret: false }]);
    // The sign-in done in that browser goes on as ever.
    bridge.emit(`extcal-connected-${WS}`, null);
    expect(await screen.findByText("Choose which calendar syncs with this workspace.")).toBeTruthy();
    expect(screen.queryByTestId("extcal-signin-address")).toBeNull();
    expect(fake.names().filter((n) => n === "extcal_connect_start")).toHaveLength(1);
  });

  it("shows the start's refusal and lets the user try again", async () => {
    const { fake } = world({}, { extcal_connect_start: () => Promise.reject("You have read-only access to this workspace's calendar.") });
    fireEvent.click(await screen.findByTestId("extcal-connect"));
    fireEvent.click(screen.getByText("Outlook"));
    expect((await screen.findByRole("alert")).textContent).toBe("You have read-only access to this workspace's calendar.");
    fireEvent.click(screen.getByText("Outlook"));
    await waitFor(() => expect(fake.names().filter((n) => n === "extcal_connect_start")).toHaveLength(2));
  });

  it("asks to switch, then about the previous owner, and binds only after both", async () => {
    const { fake, bridge } = world(
      { status: "connected", provider: "google", calendarId: "a", calendarName: "Work" },
      { extcal_previous_owner: () => "Acme" },
    );
    fireEvent.pointerDown(await screen.findByTestId("extcal-chip"));
    fireEvent.click(await screen.findByText("Change calendar"));
    fireEvent.click(await screen.findByText("Team"));
    expect(await screen.findByText("Switch this Workspace to Team?")).toBeTruthy();
    expect(fake.names()).not.toContain("extcal_previous_owner");
    fireEvent.click(screen.getByText("Switch calendar"));
    expect(await screen.findByText("This calendar was connected to Acme")).toBeTruthy();
    expect(fake.names()).not.toContain("extcal_select_calendar");
    fireEvent.click(screen.getByText("Connect it anyway"));
    expect(await screen.findByText("How should these events affect your availability?")).toBeTruthy();
    expect(fake.calls.find((c) => c[0] === "extcal_select_calendar")?.[1]).toEqual({ workspaceId: WS, calendarId: "b", calendarName: "Team" });
    fireEvent.click(screen.getByText("They're my commitments"));
    await waitFor(() =>
      expect(fake.calls.find((c) => c[0] === "extcal_set_blocks_time")?.[1]).toEqual({ workspaceId: WS, blocks: true, applyExisting: true }),
    );
    void bridge;
  });

  it("closes when the calendar already connected is picked", async () => {
    const { fake } = world({ status: "connected", provider: "google", calendarId: "a", calendarName: "Work" });
    fireEvent.pointerDown(await screen.findByTestId("extcal-chip"));
    fireEvent.click(await screen.findByText("Change calendar"));
    fireEvent.click(await screen.findByText("current"));
    await waitFor(() => expect(screen.queryByTestId("extcal-dialog")).toBeNull());
    expect(fake.names()).not.toContain("extcal_select_calendar");
  });

  it("shows Sync now running in the view, then a failure's text in its notice line", async () => {
    let finish: (ok: boolean) => void = () => {};
    world(
      { status: "connected", provider: "google", calendarId: "a", calendarName: "Work" },
      { extcal_sync_now: () => new Promise((resolve, reject) => (finish = (ok) => (ok ? resolve(0) : reject("Calendar sync failed: HTTP 503")))) },
    );
    fireEvent.pointerDown(await screen.findByTestId("extcal-chip"));
    const item = await screen.findByRole("menuitem", { name: "Sync now" });
    expect(item.querySelector("svg")).toBeTruthy();
    fireEvent.click(item);
    expect((await screen.findByTestId("extcal-sync-running")).textContent).toBe("Syncing...");
    finish(false);
    expect(await screen.findByText("Calendar sync failed: HTTP 503")).toBeTruthy();
    expect(screen.queryByTestId("extcal-sync-running")).toBeNull();

    // A later run that succeeds clears the old failure.
    fireEvent.pointerDown(screen.getByTestId("extcal-chip"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Sync now" }));
    await screen.findByTestId("extcal-sync-running");
    expect(screen.queryByText("Calendar sync failed: HTTP 503")).toBeNull();
    finish(true);
    await waitFor(() => expect(screen.queryByTestId("extcal-sync-running")).toBeNull());
  });

  it("reads the link again after Sync now, so a calendar found read-only is told at once", async () => {
    const { set } = world(
      { status: "connected", provider: "google", calendarId: "a", calendarName: "Work", readOnlyRefused: null },
      // The run changes nothing here, so no "calendar-changed" follows it.
      { extcal_sync_now: () => (set({ readOnlyRefused: "Work" }), 0) },
    );
    fireEvent.pointerDown(await screen.findByTestId("extcal-chip"));
    expect(screen.queryByTestId("extcal-readonly")).toBeNull();
    fireEvent.click(await screen.findByRole("menuitem", { name: "Sync now" }));
    expect((await screen.findByTestId("extcal-readonly")).textContent).toContain("Google says this calendar is read-only for your account.");
  });

  it.each([
    ["google", 3, "Disconnect Google Calendar?", "The 3 events that came from Work leave this Workspace's calendar; entries made here stay."],
    ["ms", 1, "Disconnect Outlook?", "The 1 event that came from Work leaves this Workspace's calendar; entries made here stay."],
  ] as const)("asks before a %s disconnect takes %i imported events away", async (provider, importedCount, title, question) => {
    const { fake } = world({ status: "connected", provider, calendarId: "a", calendarName: "Work", importedCount });
    const ask = async () => {
      fireEvent.pointerDown(await screen.findByTestId("extcal-chip"));
      fireEvent.click(await screen.findByRole("menuitem", { name: "Disconnect" }));
      return screen.findByRole("alertdialog", { name: title });
    };
    let dialog = await ask();
    expect(dialog.textContent).toContain(question);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByTestId("extcal-disconnect")).toBeNull());
    expect(fake.names()).not.toContain("extcal_disconnect");
    dialog = await ask();
    fireEvent.click(within(dialog).getByRole("button", { name: "Disconnect" }));
    await waitFor(() => expect(fake.calls.find((c) => c[0] === "extcal_disconnect")?.[1]).toEqual({ workspaceId: WS }));
  });

  it("reports the blocking switch and hides Sync now without its command", async () => {
    world({ status: "connected", provider: "google", calendarId: "a", calendarName: "Work", blocksTime: true });
    fireEvent.pointerDown(await screen.findByTestId("extcal-chip"));
    expect(screen.queryByText("Sync now")).toBeNull();
    fireEvent.click(await screen.findByText("For information only"));
    expect(await screen.findByText("Now for information only - 2 events no longer block your time.")).toBeTruthy();
  });
});

describe("the settings list", () => {
  it("lists every link with its badge and asks before disconnecting", async () => {
    installTestBridge();
    const rows = [
      { workspaceId: "w1", workspaceName: "Acme", provider: "google", status: "connected", accountEmail: "a@b", calendarName: "Work", syncedAt: 1000 - 30, failedAt: null, failedWhy: null },
      { workspaceId: "w2", workspaceName: "Beta", provider: "ms", status: "needs_reauth", accountEmail: null, calendarName: null, syncedAt: null, failedAt: null, failedWhy: null },
      { workspaceId: "w3", workspaceName: "Cobalt", provider: "ms", status: "connected", accountEmail: null, calendarName: "Team", syncedAt: 1000 - 20, failedAt: 1000 - 10, failedWhy: "graph delta: link refused - not the Microsoft Graph origin" },
    ];
    const fake = fakeBackend({ extcal_connections_all: () => rows, extcal_disconnect: () => null, open_workspace: () => null });
    render(<WorkspaceCalendarLinks be={fake.be} now={() => 1000} />);
    const shown = await screen.findAllByTestId("extcal-link-row");
    expect(shown[0].textContent).toContain("Google · Work");
    expect(shown[0].textContent).toContain("synced just now");
    expect(shown[1].textContent).toContain("Needs reconnecting");
    expect(shown[2].textContent).toContain("Last sync failed just now");
    expect(shown[2].textContent).toContain("graph delta: link refused - not the Microsoft Graph origin");
    expect(shown[2].textContent).not.toContain("synced just now");
    expect(screen.queryByText("Sync now")).toBeNull();
    fireEvent.click(screen.getAllByLabelText("Disconnect this calendar")[1]);
    fireEvent.click(await screen.findByText("Disconnect"));
    await waitFor(() => expect(fake.calls.find((c) => c[0] === "extcal_disconnect")?.[1]).toEqual({ workspaceId: "w2" }));
  });
});

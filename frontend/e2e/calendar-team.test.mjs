import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, settled, startBrowser, until, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// Two computers sharing a workspace's calendar: A puts B on an event, B's next round
// announces it and B's calendar shows the invitation, B declines and A's next pull shows B
// gone; then A lets B only read the calendar. A's rounds wait for the test; B's run by
// themselves. Light and dark pictures of the banner, the read-only calendar, the due panel
// and the series dialog.
const world = openWorld("server");
let server;
const machines = [];
const A = "ada@calendar-team.test";
const B = "bo@calendar-team.test";
let a, b, W, event;

async function machine(args) {
  const harness = await world.startHarness({ server, args });
  const m = { harness };
  machines.push(m);
  return m;
}
async function signIn(m, email) {
  await server.control("POST", "/control/accounts", { email, password: "password1" });
  const r = await m.harness.invoke("sync_sign_in", { email, password: "password1", remember: false });
  assert.equal(r.ok, true, r.error);
  m.accountId = r.value.accountId;
}
async function value(m, name, args = {}) {
  const r = await m.harness.invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return r.value;
}
const pad = (n) => String(n).padStart(2, "0");
const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const dayAt = (days, h) => {
  const d = new Date();
  return Math.floor(new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, h) / 1000);
};
const tomorrowAt = (h) => dayAt(1, h);
async function entriesOf(m, ws) {
  const from = new Date();
  const start = new Date(from.getFullYear(), from.getMonth(), from.getDate() - 1);
  const end = new Date(start.getFullYear(), start.getMonth(), start.getDate() + 40);
  return value(m, "list_entries", {
    workspaceId: ws, startUnix: Math.floor(start / 1000), endUnix: Math.floor(end / 1000),
    startDate: dayKey(start), endDate: dayKey(new Date(end - 86400000)),
  });
}
const calendarUrl = (m) => `${m.harness.url}/index.html?view=calendar&ws=${encodeURIComponent(W)}`;
const shoot = async (page, name) => {
  await settled(page);
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
};
async function bothThemes(m, name, show) {
  for (const colorScheme of ["light", "dark"]) {
    const br = await world.startBrowser(m.harness, { colorScheme });
    try {
      await show(br.page);
      await shoot(br.page, `${name}-${colorScheme}`);
      assert.deepEqual(br.errors, []);
    } finally {
      await br.close();
    }
  }
}

before(async () => {
  ({ server } = await world.ready);
  a = await machine(["--sync-wait-ms", "600000"]);
  b = await machine([]);
  await signIn(a, A);
  await signIn(b, B);
  W = (await value(a, "create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
  await value(a, "sync_push");
  await value(a, "team_invite", { workspaceId: W, email: B, role: "member", workspaceName: "Studio" });
  const invite = (await value(b, "team_my_invites")).find((i) => i.workspaceId === W);
  assert.ok(invite, "B was not invited");
  await value(b, "team_accept_invite", { id: invite.id });
});

test("A puts B on an event, B's next round announces it and B's calendar asks", async () => {
  event = await value(a, "create_entry", {
    input: { type: "event", title: "Design review", workspaceId: W, startUnix: tomorrowAt(10), endUnix: tomorrowAt(11), attendees: [a.accountId, b.accountId] },
  });
  await value(a, "sync_push");
  const notice = await until(async () => (await b.harness.alerts()).find((x) => x.title === "Added to your calendar"), "B's notice");
  assert.match(notice.body, /Design review/);
  assert.deepEqual((await value(b, "list_invites")).map((i) => i.title), ["Design review"]);
  await bothThemes(b, "calendar-invite-banner", async (page) => {
    await page.goto(calendarUrl(b));
    await page.getByTestId("invite-banner").getByText("Design review").waitFor({ timeout: patience });
  });
});

test("B declines, and A's next pull shows B gone from the event", async () => {
  const br = await startBrowser(b.harness);
  try {
    await br.page.goto(calendarUrl(b));
    const banner = br.page.getByTestId("invite-banner");
    await banner.getByRole("button", { name: "Decline" }).click();
    await banner.waitFor({ state: "detached" });
    assert.deepEqual(br.errors, []);
  } finally {
    await br.close();
  }
  assert.deepEqual(await value(b, "list_invites"), []);
  await until(async () => {
    await value(a, "sync_pull");
    const mine = (await entriesOf(a, W)).find((e) => e.id === event.id);
    return mine && !mine.attendees.includes(b.accountId) && mine.attendees.includes(a.accountId);
  }, "A to see B gone");
});

test("a member who may only read the calendar sees it read-only", async () => {
  await value(a, "team_update_access", { workspaceId: W, accountId: b.accountId, role: "member", permissions: { calendar: "read" } });
  await value(a, "create_entry", { input: { type: "task", title: "Print the boards", workspaceId: W, plannedDate: dayKey(new Date()) } });
  await value(a, "sync_push");
  await until(async () => (await entriesOf(b, W)).some((e) => e.title === "Print the boards"), "B to get the task");
  await until(async () => {
    const ms = await value(b, "team_memberships");
    return ms.find((m) => m.workspaceId === W)?.permissions?.calendar === "read";
  }, "B's membership to read only");
  await bothThemes(b, "calendar-read-only", async (page) => {
    await page.goto(calendarUrl(b));
    await page.getByTestId("calendar-screen").getByText("Read-only", { exact: true }).waitFor({ timeout: patience });
    assert.equal(await page.getByRole("button", { name: "New", exact: true }).count(), 0);
    await page.getByText("Print the boards").first().click();
    await page.getByTestId("entry-editor").getByText("Read-only access").waitFor();
  });
  // The list shows the done circles without a tick to give.
  const br = await startBrowser(b.harness);
  try {
    await br.page.goto(calendarUrl(b));
    await br.page.getByTestId("calendar-screen").getByText("Read-only", { exact: true }).waitFor({ timeout: patience });
    await br.page.getByRole("button", { name: "list", exact: true }).click();
    await br.page.getByTestId("list-view").getByText("Print the boards").first().waitFor();
    assert.equal(await br.page.getByTestId("list-view").getByRole("button", { name: /^Mark (not )?done$/ }).count(), 0);
  } finally {
    await br.close();
  }
});

test("the due panel and the series dialog in both themes", async () => {
  await value(a, "create_entry", { input: { type: "task", title: "Send the invoice", workspaceId: W, dueUnix: Math.floor(Date.now() / 1000) - 3600 } });
  await value(a, "create_entry", {
    input: { type: "event", title: "Weekly sync", workspaceId: W, startUnix: dayAt(0, 23), endUnix: dayAt(0, 23) + 1800, recurrenceRule: "FREQ=WEEKLY" },
  });
  await bothThemes(a, "calendar-due-panel", async (page) => {
    await page.goto(calendarUrl(a));
    const panel = page.getByTestId("due-panel");
    await panel.getByText(/due or overdue - review and clear$/).click();
    await panel.getByText("Send the invoice").waitFor();
  });
  await bothThemes(a, "calendar-delete-scope", async (page) => {
    await page.goto(calendarUrl(a));
    await page.getByRole("group", { name: "View" }).getByRole("button", { name: "list", exact: true }).click();
    await page.getByTestId("list-view").getByText("Weekly sync").first().click();
    await page.getByTestId("entry-editor").getByRole("button", { name: "Delete" }).click();
    await page.getByTestId("scope-dialog").getByText("Delete which events?").waitFor();
  });
});

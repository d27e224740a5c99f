// What a teammate has open follows the owner's changes as the sync rounds bring them: an
// open contact card shows the contact as the owner changed it, and the workspace toolbar
// lists the tab the owner opened while it goes on showing its own, and drops the one the
// owner closed. The teammate's pages run on a clock that stands still, so only the pulled
// change itself, not a page's own timer, can bring it.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, settled, until, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const world = openWorld("team", { member: "bo@team-follows.test" });
let owner, member, W, contactId;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
const value = async (c, name, args = {}) => ok(await c.harness.invoke(name, args));

// The member's page on `path`, its timers stopped from the start.
const openStill = async (path) => {
  const br = await world.startBrowser(member.harness);
  await br.page.clock.install();
  await br.page.clock.pauseAt(Date.now() + 1000);
  await br.page.goto(member.harness.url + path);
  return br.page;
};
const shoot = async (page, name) => {
  await settled(page);
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
};

before(async () => {
  ({ owner, member } = await world.ready);
  W = (await value(owner, "create_workspace", { input: { name: "Acme", colour: "#534AB7" } })).id;
  contactId = (await value(owner, "contact_save", { input: { workspaceId: W, firstName: "Cleo", lastName: "Ray", phone: "111" } })).id;
  await value(owner, "sync_push");
  const seeded = await world.server.control("POST", "/control/teams", {
    workspaceId: W,
    owner: owner.accountId,
    members: [{ email: member.email, name: "Bo Lind", role: "member", permissions: { contacts: true } }],
  });
  assert.equal(seeded.status, 200, JSON.stringify(seeded.body));
  await until(async () => {
    const list = await member.harness.invoke("contacts_list", { workspaceId: W });
    return list.ok && list.value.some((c) => c.id === contactId && c.phone === "111");
  }, "the member to get the workspace and its contact");
});

test("an open contact card follows the owner's change as it is pulled", async () => {
  const page = await openStill(`/index.html?view=contacts&ws=${W}`);
  await page.locator(`[data-contact="${contactId}"]`).click({ timeout: patience });
  const card = page.getByTestId("record-panel");
  await card.locator(".record-row", { hasText: "Phone" }).getByText("111", { exact: true }).waitFor({ timeout: patience });

  await value(owner, "contact_save", { input: { id: contactId, workspaceId: W, firstName: "Cleo", lastName: "Ray", phone: "222", role: "Finance lead" } });
  await value(owner, "sync_push");
  await until(async () => (await value(member, "contacts_list", { workspaceId: W })).some((c) => c.id === contactId && c.phone === "222"), "the change on the member's computer");
  await card.locator(".record-row", { hasText: "Phone" }).getByText("222", { exact: true }).waitFor({ timeout: patience });
  await card.getByText(/Finance lead/).first().waitFor();
  await shoot(page, "team-follows-contact-card-light");
});

test("the teammate's workspace toolbar lists the tab the owner opened", async () => {
  await value(owner, "open_workspace", { id: W });
  await value(owner, "create_tab", { workspaceId: W, url: "https://news.example.test/today" });
  await value(owner, "sync_push");
  await until(async () => (await value(member, "get_tabs", { workspaceId: W })).some((t) => t.url === "https://news.example.test/today"), "the owner's tab on the member's computer");
  const page = await openStill(`/index.html?view=toolbar&ws=${W}`);
  const toolbar = page.getByTestId("workspace-toolbar");
  await toolbar.getByText("news.example.test", { exact: false }).first().waitFor({ timeout: patience });

  await value(owner, "create_tab", { workspaceId: W, url: "https://docs.example.test/plan" });
  await value(owner, "sync_push");
  await until(async () => (await value(member, "get_tabs", { workspaceId: W })).some((t) => t.url === "https://docs.example.test/plan"), "the second tab on the member's computer");
  await toolbar.getByText("docs.example.test", { exact: false }).first().waitFor({ timeout: patience });
  // The rows carry the owner's active tab; the window goes on showing the one it showed.
  assert.equal(await page.getByPlaceholder("Search or enter address").inputValue(), "https://news.example.test/today");
  await shoot(page, "team-follows-toolbar-light");
});

test("a tab the owner closes leaves the teammate's workspace toolbar", async () => {
  const docs = (await value(owner, "get_tabs", { workspaceId: W })).find((t) => t.url === "https://docs.example.test/plan");
  assert.ok(docs, "the owner's docs tab");
  const page = await openStill(`/index.html?view=toolbar&ws=${W}`);
  const toolbar = page.getByTestId("workspace-toolbar");
  await toolbar.getByText("docs.example.test", { exact: false }).first().waitFor({ timeout: patience });

  await value(owner, "close_tab", { workspaceId: W, tabId: docs.id });
  await value(owner, "sync_push");
  await until(async () => !(await value(member, "get_tabs", { workspaceId: W })).some((t) => t.id === docs.id), "the closed tab gone from the member's computer");
  await toolbar.getByText("docs.example.test", { exact: false }).first().waitFor({ state: "detached", timeout: patience });
  await toolbar.getByText("news.example.test", { exact: false }).first().waitFor({ timeout: patience });
});

test("a tab the owner closes while the teammate's window shows it gives way to another", async () => {
  await value(owner, "create_tab", { workspaceId: W, url: "https://docs.example.test/review" });
  await value(owner, "sync_push");
  let review;
  await until(async () => (review = (await value(member, "get_tabs", { workspaceId: W })).find((t) => t.url === "https://docs.example.test/review")), "the owner's review tab on the member's computer");
  await value(member, "open_workspace", { id: W });
  await value(member, "switch_tab", { workspaceId: W, tabId: review.id });
  const page = await openStill(`/index.html?view=toolbar&ws=${W}`);
  const address = page.getByPlaceholder("Search or enter address");
  await until(async () => (await address.inputValue()) === "https://docs.example.test/review", "the member's window showing the review tab");

  const reviewHere = (await value(owner, "get_tabs", { workspaceId: W })).find((t) => t.url === "https://docs.example.test/review");
  await value(owner, "close_tab", { workspaceId: W, tabId: reviewHere.id });
  await value(owner, "sync_push");
  // The member's window shows a tab that is still there, and its toolbar says which.
  await until(async () => {
    const tabs = await value(member, "get_tabs", { workspaceId: W });
    return !tabs.some((t) => t.id === review.id) && tabs.some((t) => t.isActive);
  }, "the closed tab gone and another in front on the member's computer");
  const shown = (await value(member, "get_tabs", { workspaceId: W })).find((t) => t.isActive);
  await until(async () => (await address.inputValue()) === shown.url, "the member's toolbar naming the tab now shown");
  assert.notEqual(shown.url, "https://docs.example.test/review");
});

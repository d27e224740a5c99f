// Contacts and deals between two computers on one stand-in, as new users: A owns W and
// shares it with B, who may see its contacts and Funnel; A adds a contact and a deal whose
// next step is B's; after a push on A and a pull on B, B has the contact and the task. In
// a second workspace B lacks both grants: B's page shows the opt-in notice and B's commands
// refuse.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, signInAccount, settled, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const world = openWorld("server");
let server, a, b, annId, benId, shared, closed, browser;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};

before(async () => {
  ({ server } = await world.ready);
  a = await world.startHarness({ server, args: ["--sync-wait-ms", "600000"] });
  b = await world.startHarness({ server, args: ["--sync-wait-ms", "600000"] });
  annId = (await signInAccount(a, server, "ann@two.test")).accountId;
  benId = (await signInAccount(b, server, "ben@two.test")).accountId;
  shared = ok(await a.invoke("create_workspace", { input: { name: "Shared" } })).id;
  closed = ok(await a.invoke("create_workspace", { input: { name: "Closed book" } })).id;
  ok(await a.invoke("sync_push"));
  for (const [workspaceId, permissions] of [
    [shared, { contacts: true, funnel: true }],
    [closed, { contacts: false, funnel: false }],
  ]) {
    const seeded = await server.control("POST", "/control/teams", { workspaceId, owner: annId, members: [{ email: "ben@two.test", role: "member", permissions }] });
    assert.equal(seeded.status, 200, JSON.stringify(seeded.body));
  }
});

test("a contact and a deal made on A reach B, the deal's next step as B's task", async () => {
  ok(await a.invoke("contact_save", { input: { workspaceId: shared, firstName: "Cleo", lastName: "Ray", email: "cleo@client.test" } }));
  ok(await a.invoke("deal_save", { input: { id: "deal-shared", workspaceId: shared, title: "Retainer", stage: "lead", nextStep: "Call Cleo", nextStepDate: "2026-05-01", assignee: benId } }));
  ok(await a.invoke("sync_push"));
  ok(await b.invoke("sync_pull"));
  const contacts = ok(await b.invoke("contacts_list", { workspaceId: shared }));
  assert.deepEqual(contacts.map((c) => [c.name, c.email]), [["Cleo Ray", "cleo@client.test"]]);
  const deals = ok(await b.invoke("deals_list", { workspaceId: shared }));
  assert.equal(deals[0]?.assignee, benId);
  const start = Date.UTC(2026, 3, 1) / 1000;
  const entries = ok(await b.invoke("list_entries", { startUnix: start, endUnix: start + 60 * 86400, startDate: "2026-04-01", endDate: "2026-05-31" }));
  const task = entries.find((e) => e.dealId === "deal-shared" || e.title === "Call Cleo");
  assert.ok(task, `no task among ${JSON.stringify(entries.map((e) => e.title))}`);
  assert.ok(task.attendees.includes(benId), JSON.stringify(task.attendees));
});

test("without the grants B's commands refuse and B's page shows the opt-in notice", async () => {
  ok(await b.invoke("team_memberships"));
  const refused = await b.invoke("contacts_list", { workspaceId: closed });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /Contacts are opt-in here\./);
  const noFunnel = await b.invoke("deals_list", { workspaceId: closed });
  assert.equal(noFunnel.ok, false);
  assert.match(noFunnel.error, /The Funnel is opt-in here\./);
  const all = ok(await b.invoke("contacts_list_all"));
  assert.ok(all.every((c) => c.workspaceId !== closed));
  browser = await world.startBrowser(b);
  const page = browser.page;
  await page.goto(`${b.url}/index.html?view=contacts&ws=${closed}`);
  await page.getByText("Contacts are opt-in here", { exact: true }).waitFor({ timeout: patience });
  await page.getByText("This Workspace's contact book is managed by its owner. Ask them to enable Contacts for you in Team Admin.").waitFor();
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await settled(page);
    await page.screenshot({ path: join(screenshotDir, `contacts-opt-in-${scheme}.png`) });
  }
  await page.goto(`${b.url}/index.html?view=pipeline&ws=${closed}`);
  await page.getByText("The Funnel is opt-in here", { exact: true }).waitFor({ timeout: patience });
});

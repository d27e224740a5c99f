// One account on two computers with a workspace's Google or Outlook calendar linked on the
// first and the link roamed to the second: an entry made on either goes out to the provider
// once; a change and a delete made at the provider reach both; a change and a delete made on
// each computer change and remove that one provider event and that entry on both; and what
// the second computer did while it could reach neither the stand-in nor the provider goes
// out once when it is back, beside what the first did meanwhile.
import { test } from "node:test";
import assert from "node:assert/strict";
import { testWorld } from "./world.mjs";
import { linkCalendarInBrowser, patience, shootBothSchemes, until } from "./harness.mjs";

const master = "Two computers 1";

// How each provider's fake lists, changes and deletes events "as another client would".
const PROVIDERS = [
  {
    provider: "google",
    email: "ann@gmail.test",
    live: (e) => !e.cancelled,
    id: (e) => e.event.id,
    title: (e) => e.event.summary,
    renamed: (e, title) => {
      const event = { ...e.event, summary: title };
      for (const k of ["etag", "updated", "kind"]) delete event[k];
      return event;
    },
    createRoute: "POST /calendar/v3/calendars/{cal}/events",
    deleteRoute: "DELETE /calendar/v3/calendars/{cal}/events/{id}",
    patchRoute: "PATCH /calendar/v3/calendars/{cal}/events/{id}",
    signin: "/o/oauth2/v2/auth",
  },
  {
    provider: "microsoft",
    email: "ann@contoso.test",
    live: (e) => !e.deleted,
    id: (e) => e.id,
    title: (e) => e.event.subject,
    renamed: (e, title) => ({ ...e.event, subject: title }),
    createRoute: "POST /v1.0/me/calendars/{cal}/events",
    deleteRoute: "DELETE /v1.0/me/calendars/{cal}/events/{id}",
    patchRoute: "PATCH /v1.0/me/calendars/{cal}/events/{id}",
    signin: "/common/oauth2/v2.0/authorize",
  },
];

const value = (r, what) => {
  assert.equal(r.ok, true, `${what}: ${r.error}`);
  return r.value;
};

for (const p of PROVIDERS) {
  test(`${p.provider}: entries of two linked computers go out once, and changes and deletes on either reach both`, async (t) => {
    const world = await testWorld(t, "computers", { providers: true });
    const { providers, server } = world;
    const CAL = p.email;
    const c1 = await world.computer();
    value(await c1.harness.invoke("vault_setup", { masterPassword: master }), "vault_setup");
    const ws = await linkCalendarInBrowser(c1.harness, providers, c1.b, {
      provider: p.provider, email: CAL, workspace: { name: "Acme", colour: "#534AB7" },
    });
    await until(async () => {
      const rows = (await server.control("GET", "/control/sync/records?collection=roaming_secrets")).body.records;
      return rows.some((r) => r.id === `extcal:${ws}` && !r.deleted);
    }, "the sealed link on the server");

    // The second computer: its vault unlocked, the link connected without a sign-in there.
    const c2 = await world.computer();
    const unlocked = async (c) => {
      await until(async () => (await c.harness.invoke("list_workspaces")).value?.some?.((w) => w.id === ws), "the workspace on the computer");
      // The vault comes by its own pull, which may follow the workspace's.
      await until(async () => (await c.harness.invoke("vault_status")).value === "unlocked" ||
        (await c.harness.invoke("vault_unlock", { masterPassword: master })).ok, "the vault open on the computer");
      await until(async () => (await c.harness.invoke("extcal_status", { workspaceId: ws })).value?.status === "connected", "the link on the computer");
    };
    await unlocked(c2);
    assert.equal((await c2.harness.opened()).filter((u) => u.includes(p.signin)).length, 0);

    const now = Math.floor(Date.now() / 1000);
    const day = (s) => new Date(s * 1000).toISOString().slice(0, 10);
    const entries = async (c) => value(await c.harness.invoke("list_entries", {
      workspaceId: ws, startUnix: now - 40 * 86400, endUnix: now + 40 * 86400, startDate: day(now - 40 * 86400), endDate: day(now + 40 * 86400),
    }), "list_entries");
    const titles = async (c) => (await entries(c)).map((e) => e.title).sort();
    const entryOn = async (c, title) => (await entries(c)).find((e) => e.title === title);
    const all = async () => (await providers.control("GET", `/control/${p.provider}/events?calendarId=${encodeURIComponent(CAL)}`)).body.events;
    const live = async () => (await all()).filter(p.live);
    const liveTitles = async () => (await live()).map(p.title).sort();
    const syncBoth = async () => {
      for (const c of [c1, c2]) value(await c.harness.invoke("extcal_sync_now", { workspaceId: ws }), "extcal_sync_now");
    };
    // Both computers and the provider hold exactly these titles, after rounds on both.
    const everywhere = async (want, what) => {
      const sorted = [...want].sort();
      const same = (list) => JSON.stringify(list) === JSON.stringify(sorted);
      await until(async () => {
        await syncBoth();
        return same(await liveTitles()) && same(await titles(c1)) && same(await titles(c2));
      }, what);
      // Rounds more on both: nothing doubled, nothing lost.
      for (let i = 0; i < 2; i++) await syncBoth();
      const shown = async (c) => JSON.stringify((await entries(c)).map((e) => [e.id, e.title, e.externalOrigin]));
      assert.deepEqual(await liveTitles(), sorted);
      assert.deepEqual(await titles(c1), sorted, `${what}: the first holds ${await shown(c1)}`);
      assert.deepEqual(await titles(c2), sorted, `${what}: the second holds ${await shown(c2)}`);
    };
    const create = async (c, title, offsetHours) => {
      const startUnix = Math.floor(now + offsetHours * 3600);
      return value(await c.harness.invoke("create_entry", {
        input: { type: "event", title, workspaceId: ws, startUnix, endUnix: startUnix + 1800 },
      }), `create_entry ${title}`);
    };
    const rename = async (c, from, to) => {
      const e = await entryOn(c, from);
      assert.ok(e, `${from} on the computer`);
      value(await c.harness.invoke("update_entry", {
        id: e.id, input: { type: "event", title: to, workspaceId: ws, startUnix: e.startUnix, endUnix: e.endUnix },
      }), `update_entry ${from}`);
    };
    const remove = async (c, title) => {
      const e = await entryOn(c, title);
      assert.ok(e, `${title} on the computer`);
      value(await c.harness.invoke("delete_entry", { id: e.id }), `delete_entry ${title}`);
    };
    // As the user does it: the entry clicked on the calendar, Delete in its editor.
    const removeByClicks = async (c, title) => {
      await c.page.goto(`${c.harness.url}/index.html?view=calendar&ws=${ws}`);
      const grid = c.page.getByTestId("calendar-screen");
      await grid.getByText(title, { exact: true }).first().click({ timeout: patience });
      const editor = c.page.getByTestId("entry-editor");
      await editor.waitFor({ timeout: patience });
      await editor.getByRole("button", { name: "Delete" }).click();
      await editor.waitFor({ state: "detached", timeout: patience });
    };
    const requests = async (route) => (await providers.control("GET", "/control/requests?route=" + encodeURIComponent(route))).body.requests;
    const targetOf = (e) => `/events/${encodeURIComponent(p.id(e))}`;

    // One entry made on each computer goes out once, although each computer has the other's
    // entry before its maker could send it: the provider refuses new events for a while.
    assert.equal((await providers.control("POST", "/control/faults", { route: p.createRoute, status: 503, times: 100000 })).status, 200);
    await create(c1, "C1 client call", 1);
    await create(c2, "C2 planning", 2);
    await until(async () => {
      await syncBoth();
      const both = JSON.stringify(["C1 client call", "C2 planning"]);
      return JSON.stringify(await titles(c1)) === both && JSON.stringify(await titles(c2)) === both;
    }, "each computer holding the other's entry, not yet sent");
    for (let i = 0; i < 2; i++) await syncBoth();
    assert.deepEqual(await liveTitles(), []);
    assert.equal((await providers.control("DELETE", "/control/faults")).status, 200);
    await everywhere(["C1 client call", "C2 planning"], "each entry at the provider once and on both computers");

    await c2.page.goto(`${c2.harness.url}/index.html?view=calendar&ws=${ws}`);
    await c2.page.getByTestId("extcal-chip").waitFor({ timeout: patience });
    await shootBothSchemes(c2.page, `extcal-two-computers-${p.provider}`);

    // A change and a delete at the provider reach both computers.
    const [call] = (await live()).filter((e) => p.title(e) === "C1 client call");
    const [planning] = (await live()).filter((e) => p.title(e) === "C2 planning");
    const changed = await providers.control("POST", `/control/${p.provider}/events`, { calendarId: CAL, event: p.renamed(call, "C1 client call (moved)") });
    assert.equal(changed.status, 200, JSON.stringify(changed.body));
    assert.equal((await providers.control("DELETE", `/control/${p.provider}/events/${encodeURIComponent(CAL)}/${encodeURIComponent(p.id(planning))}`)).status, 200);
    await everywhere(["C1 client call (moved)"], "the provider's change and delete on both computers");

    // A change on each computer changes that one event at the provider and the entry on both:
    // the second renames the first's entry, the first the second's.
    // (starting this very moment, so that it shows on the calendar's first page, today's)
    await create(c2, "C2 review", (Date.now() / 1000 - now) / 3600);
    await everywhere(["C1 client call (moved)", "C2 review"], "the second's new entry everywhere");
    const review = (await live()).find((e) => p.title(e) === "C2 review");
    const patchesBefore = (await requests(p.patchRoute)).length;
    await rename(c2, "C1 client call (moved)", "C1 client call (renamed on 2)");
    await rename(c1, "C2 review", "C2 review (renamed on 1)");
    await everywhere(["C1 client call (renamed on 2)", "C2 review (renamed on 1)"], "each rename at the provider and on both");
    const patched = (await requests(p.patchRoute)).slice(patchesBefore).map((r) => r.target);
    assert.ok(patched.some((t) => t.includes(targetOf(call))), JSON.stringify(patched));
    assert.ok(patched.some((t) => t.includes(targetOf(review))), JSON.stringify(patched));
    assert.ok(patched.every((t) => t.includes(targetOf(call)) || t.includes(targetOf(review))), JSON.stringify(patched));

    // A delete on each computer removes that one provider event and the entry on both: the
    // first deletes the second's entry, the second the first's.
    const deletesBefore = (await requests(p.deleteRoute)).length;
    await removeByClicks(c1, "C2 review (renamed on 1)");
    await remove(c2, "C1 client call (renamed on 2)");
    await everywhere([], "both deletes at the provider and on both computers");
    const gone = (await all()).filter((e) => !p.live(e)).map(p.id).sort();
    assert.deepEqual(gone, [p.id(call), p.id(planning), p.id(review)].sort());
    const deleted = (await requests(p.deleteRoute)).slice(deletesBefore).map((r) => r.target);
    assert.ok(deleted.some((t) => t.includes(targetOf(call))), JSON.stringify(deleted));
    assert.ok(deleted.some((t) => t.includes(targetOf(review))), JSON.stringify(deleted));
    assert.ok(deleted.every((t) => t.includes(targetOf(call)) || t.includes(targetOf(review))), JSON.stringify(deleted));

    // The second computer away for a while: what it makes, changes and deletes meanwhile, and
    // what the first and the provider do meanwhile, meet once when it is back.
    await create(c1, "Kept call", 4);
    await create(c2, "Kept plan", 5);
    await everywhere(["Kept call", "Kept plan"], "the entries before the second goes away");
    await world.offline(c2);
    await unlocked(c2);
    await create(c2, "Made while away", 6);
    await rename(c2, "Kept call", "Kept call (renamed while away)");
    await remove(c2, "Kept plan");
    await create(c1, "Made meanwhile", 7);
    value(await c1.harness.invoke("extcal_sync_now", { workspaceId: ws }), "extcal_sync_now");
    await until(async () => (await liveTitles()).includes("Made meanwhile"), "the first's entry at the provider meanwhile");
    // Nothing of the second's reached the provider while it was away.
    assert.deepEqual(await liveTitles(), ["Kept call", "Kept plan", "Made meanwhile"]);
    await world.restart(c2);
    await unlocked(c2);
    await everywhere(["Kept call (renamed while away)", "Made while away", "Made meanwhile"], "what the second did while away, once, on both");

    assert.deepEqual(c1.b.errors, []);
    assert.deepEqual(c2.b.errors, []);
  });
}

// An owner on two computers and the team's one teammate: when the teammate leaves, both of
// the owner's computers show the workspace as nobody's team any more, at once, without a
// restart: its card offers "Add team" and the rail no longer offers the team's capacity.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { openWorld } from "./world.mjs";
import { patience, until } from "./harness.mjs";

const world = openWorld("team", { email: "ada@last-member.test", member: "bo@last-member.test" });
let owner, second, member, ws;

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};
const card = (c) => c.page.locator(`[data-workspace-id="${ws}"]`).getByTestId("card-team");

before(async () => {
  await world.ready;
  ({ owner, member } = world);
  ws = ok(await owner.harness.invoke("create_workspace", { input: { name: "Studio" } })).id;
  await world.shareWorkspace(ws, [{ email: member.email, role: "member", permissions: {} }]);
  second = await world.computer(owner.email);
  await until(async () => ok(await second.harness.invoke("list_workspaces")).some((w) => w.id === ws), "the workspace on the owner's second computer");
});

test("the last teammate leaves: both of the owner's computers stop showing a team at once", async () => {
  for (const c of [owner, second]) {
    await c.page.reload();
    await card(c).filter({ hasText: /^Manage team\s*2$/ }).waitFor({ timeout: patience });
  }
  ok(await member.harness.invoke("team_leave", { workspaceId: ws }));
  for (const c of [owner, second]) {
    await card(c).filter({ hasText: /^Add team$/ }).waitFor({ timeout: patience });
    await until(async () => (await c.page.locator('[data-rail="capacity"]').count()) === 0, "the rail without the team's capacity");
  }
});

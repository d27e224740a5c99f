// Chat and alerts through two real programs and one stand-in: A and B share a workspace;
// a direct chat both ways with the home badge and "Seen by", the team channel, a send while
// the send route is cut going out with a later poll, a third member's message raising one
// alert, the held-alerts sheet and a chime after a key press, and the settings sections.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { signInAccount, screenshotDir, patience } from "./harness.mjs";
import { openWorld } from "./world.mjs";

const world = openWorld("server");
let server, a, b, me, other, ws, third;
const browsers = [];

const ok = (r) => {
  assert.equal(r.ok, true, r.error);
  return r.value;
};

before(async () => {
  ({ server } = await world.ready);
  a = await world.startHarness({ server, args: ["--sync-wait-ms", "600000"] });
  b = await world.startHarness({ server, args: ["--sync-wait-ms", "600000"] });
  me = await signInAccount(a, server, "ann@chat.test");
  other = await signInAccount(b, server, "ben@chat.test");
  ws = ok(await a.invoke("create_workspace", { input: { name: "Studio" } })).id;
  ok(await a.invoke("sync_push"));
  const seeded = await server.control("POST", "/control/teams", {
    workspaceId: ws,
    owner: me.accountId,
    members: [{ email: "ben@chat.test", role: "member" }, { email: "cy@chat.test", name: "Cy", role: "member" }],
  });
  assert.equal(seeded.status, 200, JSON.stringify(seeded.body));
  third = seeded.body.accounts["cy@chat.test"];
  // Both first polls: silent, they only take the cursor.
  ok(await a.invoke("chat_poll_now"));
  ok(await b.invoke("chat_poll_now"));
});

// Each test closes what the one before opened: a machine running many browsers at once
// draws them slowly.
async function closeAll() {
  for (const x of browsers.splice(0)) await x.close();
}

async function open(h, scheme = "light", path = "/#/chat") {
  const x = await world.startBrowser(h, { colorScheme: scheme });
  browsers.push(x);
  await x.page.goto(h.url + path);
  return x;
}

test("a direct chat both ways: B's list and badge, the answer and Seen by", async () => {
  const dm = ok(await a.invoke("chat_create", { input: { kind: "dm", otherAccountId: other.accountId } }));
  ok(await a.invoke("chat_send", { id: dm.id, body: "Hi Ben <img src=x onerror=alert(1)>" }));

  const bb = await open(b);
  const row = bb.page.locator(`[data-conversation="${dm.id}"]`);
  await row.waitFor({ timeout: patience });
  assert.equal(await row.locator(".chat-unread").textContent(), "1");
  await bb.page.locator('[data-rail="chat"] .rail-badge').filter({ hasText: "1" }).waitFor({ timeout: patience });
  for (const scheme of ["light", "dark"]) {
    const x = scheme === "light" ? bb : await open(b, "dark");
    await x.page.locator(`[data-conversation="${dm.id}"]`).waitFor({ timeout: patience });
    await x.page.screenshot({ path: join(screenshotDir, `chat-list-${scheme}.png`) });
  }
  await row.click();
  await bb.page.getByTestId("chat-messages").getByText("Hi Ben <img src=x onerror=alert(1)>").waitFor({ timeout: patience });
  assert.equal(await bb.page.locator(".chat-messages img").count(), 0, "a body stays text");
  await bb.page.getByRole("textbox", { name: "Message" }).fill("Hi Ann");
  await bb.page.getByRole("textbox", { name: "Message" }).press("Enter");
  await bb.page.locator(".chat-msg.is-mine").filter({ hasText: "Hi Ann" }).waitFor();

  const aa = await open(a);
  await aa.page.locator(`[data-conversation="${dm.id}"]`).click({ timeout: patience });
  await aa.page.getByTestId("chat-messages").getByText("Hi Ann").waitFor({ timeout: patience });
  await aa.page.getByTestId("chat-messages").getByText("Seen by all").waitFor({ timeout: patience });
  for (const scheme of ["light", "dark"]) {
    const x = scheme === "light" ? aa : await open(a, "dark");
    if (scheme === "dark") {
      await x.page.locator(`[data-conversation="${dm.id}"]`).click({ timeout: patience });
      await x.page.getByTestId("chat-messages").getByText("Seen by all").waitFor({ timeout: patience });
    }
    await x.page.screenshot({ path: join(screenshotDir, `chat-conversation-${scheme}.png`) });
  }
  assert.deepEqual(bb.errors, []);
  assert.deepEqual(aa.errors, []);
});

test("the team channel, a send while the route is cut, and a third member's alert", async () => {
  await closeAll();
  const list = ok(await a.invoke("chat_conversations")).conversations;
  const team = list.find((c) => c.kind === "team" && c.workspaceId === ws);
  assert.ok(team, JSON.stringify(list));
  ok(await b.invoke("chat_send", { id: team.id, body: "Ben in the channel" }));
  const aa = await open(a);
  await aa.page.locator(`[data-conversation="${team.id}"]`).click({ timeout: patience });
  await aa.page.getByTestId("chat-messages").getByText("Ben in the channel").waitFor({ timeout: patience });

  const cut = await server.control("POST", "/control/faults", { route: "POST /v1/chat/conversations/{id}/messages", cut: true });
  assert.equal(cut.status, 200, JSON.stringify(cut.body));
  await aa.page.getByRole("textbox", { name: "Message" }).fill("Ann while cut off");
  await aa.page.getByRole("button", { name: "Send", exact: true }).click();
  await aa.page.getByTestId("chat-messages").getByText("🕓 sending…").waitFor({ timeout: patience });
  await aa.page.screenshot({ path: join(screenshotDir, "chat-sending-light.png") });
  // (A cut reply may come after the server kept the message; the outbox sends it once more.)
  assert.equal(ok(await a.invoke("chat_poll_now")) >= 1, true);
  await aa.page.getByTestId("chat-messages").getByText("🕓 sending…").waitFor({ state: "detached", timeout: patience });
  const view = await server.control("GET", `/control/chat/conversations/${encodeURIComponent(team.id)}`);
  assert.ok(view.body.messages.some((m) => m.body === "Ann while cut off"));

  const before = (await a.alerts()).length;
  const posted = await server.control("POST", "/control/chat/messages", { accountId: third, workspaceId: ws, body: "Cy says hi" });
  assert.equal(posted.status, 200, JSON.stringify(posted.body));
  ok(await a.invoke("chat_set_active", { id: null }));
  ok(await a.invoke("chat_poll_now"));
  const alerts = (await a.alerts()).slice(before);
  assert.equal(alerts.length, 1, JSON.stringify(alerts));
  assert.equal(alerts[0].title, "Studio");
  assert.equal(alerts[0].body, "Cy says hi");
});

test("New conversation and the emoji grid", async () => {
  await closeAll();
  const aa = await open(a);
  await aa.page.getByRole("button", { name: "New" }).click({ timeout: patience });
  await aa.page.getByTestId("chat-new").getByRole("button", { name: "Cy" }).waitFor({ timeout: patience });
  await aa.page.screenshot({ path: join(screenshotDir, "chat-new-light.png") });
  await aa.page.getByRole("button", { name: "Cancel" }).click();
  await aa.page.locator(".chat-row").first().click();
  await aa.page.getByRole("button", { name: "Insert emoji" }).click();
  assert.equal(await aa.page.getByRole("option").count(), 64);
  await aa.page.screenshot({ path: join(screenshotDir, "chat-emoji-light.png") });
  await aa.page.getByRole("option", { name: "🚀" }).click();
  assert.equal(await aa.page.getByRole("textbox", { name: "Message" }).inputValue(), "🚀");
});

test("the held-alerts sheet and a chime after a key press", async () => {
  await closeAll();
  for (const scheme of ["light", "dark"]) {
    const x = await open(a, scheme, "/");
    await x.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
    await x.page.keyboard.press("Shift");
    await x.page.evaluate(() => window.__ZV__.invoke("plugin:event|emit", { event: "zorvane-chime", payload: "complete" }));
    await x.page.evaluate(() =>
      window.__ZV__.invoke("plugin:event|emit", {
        event: "focus-held-alerts",
        payload: [
          { workspace: "Studio", title: "Task due", body: "Write the <b>report</b>" },
          { workspace: null, title: "New message", body: "" },
        ],
      }),
    );
    const sheet = x.page.getByTestId("held-alerts");
    await sheet.waitFor({ timeout: patience });
    assert.equal(await sheet.getByText("Zorvane").count(), 1);
    await x.page.screenshot({ path: join(screenshotDir, `held-alerts-${scheme}.png`) });
    await sheet.getByRole("button", { name: "OK" }).click();
    await sheet.waitFor({ state: "detached" });
    assert.deepEqual(x.errors, []);
  }
});

test("Settings: Notifications & Privacy", async () => {
  await closeAll();
  for (const scheme of ["light", "dark"]) {
    const x = await open(a, scheme, "/");
    await x.page.getByRole("button", { name: "Add Workspace" }).waitFor({ timeout: patience });
    await x.page.getByRole("button", { name: "Account" }).click({ timeout: patience });
    await x.page.getByRole("menuitem", { name: "Settings" }).click();
    await x.page.getByRole("button", { name: "Notifications & Privacy" }).click();
    await x.page.getByTestId("settings-alerts").waitFor();
    await x.page.getByTestId("settings-chat").waitFor({ timeout: patience });
    await x.page.screenshot({ path: join(screenshotDir, `settings-notifications-${scheme}.png`) });
  }
});

test("a deleted message, a pending message seen from both sides, the banner and the offline notice", async () => {
  await closeAll();
  const dm = ok(await a.invoke("chat_conversations")).conversations.find((c) => c.kind === "dm");
  assert.ok(dm);
  ok(await a.invoke("chat_send", { id: dm.id, body: "This one goes away" }));
  const aa = await open(a);
  await aa.page.locator(`[data-conversation="${dm.id}"]`).click({ timeout: patience });
  const doomed = aa.page.locator(".chat-msg.is-mine").filter({ hasText: "This one goes away" });
  await doomed.getByRole("button", { name: "Delete message" }).click({ timeout: patience });
  await aa.page.getByTestId("chat-messages").getByText("message deleted").waitFor({ timeout: patience });
  assert.equal(await aa.page.getByTestId("chat-messages").getByText("This one goes away").count(), 0);
  for (const scheme of ["light", "dark"]) {
    const x = scheme === "light" ? aa : await open(a, "dark");
    if (scheme === "dark") {
      await x.page.locator(`[data-conversation="${dm.id}"]`).click({ timeout: patience });
      await x.page.getByTestId("chat-messages").getByText("message deleted").waitFor({ timeout: patience });
      await x.page.waitForTimeout(300);
    }
    await x.page.screenshot({ path: join(screenshotDir, `chat-deleted-${scheme}.png`) });
  }
  await closeAll();

  // A pending message: A sees it waiting, B does not have it until A's next poll sends it.
  const mine = await open(a);
  const theirs = await open(b);
  for (const x of [mine, theirs]) await x.page.locator(`[data-conversation="${dm.id}"]`).click({ timeout: patience });
  await theirs.page.getByTestId("chat-messages").getByText("message deleted").waitFor({ timeout: patience });
  // A 503 is answered before the route runs: the server keeps nothing and the message waits.
  // The line stays down until the test brings it back, so the chat screen's own polls cannot
  // deliver the message early.
  const down = await server.control("POST", "/control/faults", { route: "POST /v1/chat/conversations/{id}/messages", status: 503, json: { error: "unavailable" }, times: 1000 });
  assert.equal(down.status, 200, JSON.stringify(down.body));
  await mine.page.getByRole("textbox", { name: "Message" }).fill("Waiting for the line");
  await mine.page.getByRole("textbox", { name: "Message" }).press("Enter");
  await mine.page.locator(".chat-msg.is-mine").filter({ hasText: "Waiting for the line" }).getByText("🕓 sending…").waitFor({ timeout: patience });
  await mine.page.screenshot({ path: join(screenshotDir, "chat-pending-sender-light.png") });
  ok(await b.invoke("chat_poll_now"));
  await theirs.page.waitForTimeout(500);
  assert.equal(await theirs.page.getByText("Waiting for the line").count(), 0);
  await theirs.page.screenshot({ path: join(screenshotDir, "chat-pending-receiver-light.png") });
  await server.control("DELETE", "/control/faults");
  ok(await a.invoke("chat_poll_now"));
  await mine.page.getByTestId("chat-messages").getByText("🕓 sending…").waitFor({ state: "detached", timeout: patience });
  ok(await b.invoke("chat_poll_now"));
  await theirs.page.getByTestId("chat-messages").getByText("Waiting for the line").waitFor({ timeout: patience });
  await theirs.page.screenshot({ path: join(screenshotDir, "chat-pending-delivered-light.png") });
  await closeAll();

  // The banner: a deletion the server fails.
  for (const scheme of ["light", "dark"]) {
    const x = await open(a, scheme);
    await x.page.locator(`[data-conversation="${dm.id}"]`).click({ timeout: patience });
    const fault = await server.control("POST", "/control/faults", { route: "PATCH /v1/chat/messages/{id}", status: 500, json: { error: "internal" } });
    assert.equal(fault.status, 200, JSON.stringify(fault.body));
    await x.page.locator(".chat-msg.is-mine").last().getByRole("button", { name: "Delete message" }).click({ timeout: patience });
    const banner = x.page.locator(".chat-banner");
    await banner.waitFor({ timeout: patience });
    assert.match(await banner.textContent(), /^Couldn't delete that message - /);
    await x.page.waitForTimeout(300);
    await x.page.screenshot({ path: join(screenshotDir, `chat-banner-${scheme}.png`) });
    await banner.getByRole("button", { name: "dismiss" }).click();
    await banner.waitFor({ state: "detached" });
  }
  await closeAll();

  // The offline notice: the list cannot be reached, then comes back with the next update.
  for (const scheme of ["light", "dark"]) {
    const fault = await server.control("POST", "/control/faults", { route: "GET /v1/chat/conversations", cut: true, times: 10 });
    assert.equal(fault.status, 200, JSON.stringify(fault.body));
    const x = await open(a, scheme);
    const notice = x.page.locator(".chat-offline");
    await notice.waitFor({ timeout: patience });
    assert.equal(await notice.textContent(), "You're offline - anything you send is queued and will go out the moment you reconnect.");
    await x.page.waitForTimeout(300);
    await x.page.screenshot({ path: join(screenshotDir, `chat-offline-${scheme}.png`) });
    await server.control("DELETE", "/control/faults");
    ok(await b.invoke("chat_send", { id: dm.id, body: "Back again" }));
    ok(await a.invoke("chat_poll_now"));
    await notice.waitFor({ state: "detached", timeout: patience });
  }
});

test("offline the list keeps what this computer has and comes back by itself; every badge shows one count", async () => {
  await closeAll();
  const list = ok(await a.invoke("chat_conversations")).conversations;
  const dm = list.find((c) => c.kind === "dm");
  const team = list.find((c) => c.kind === "team" && c.workspaceId === ws);
  assert.ok(dm && team, JSON.stringify(list));

  // The list cannot be reached: what this computer last heard shows, marked offline.
  const cut = await server.control("POST", "/control/faults", { route: "GET /v1/chat/conversations", cut: true, times: 1000 });
  assert.equal(cut.status, 200, JSON.stringify(cut.body));
  const x = await open(a);
  await x.page.locator(".chat-offline").waitFor({ timeout: patience });
  await x.page.locator(`[data-conversation="${dm.id}"]`).waitFor({ timeout: patience });
  await x.page.locator(`[data-conversation="${team.id}"]`).waitFor({ timeout: patience });
  assert.equal(await x.page.getByText("No conversations yet", { exact: false }).count(), 0);
  await x.page.screenshot({ path: join(screenshotDir, "chat-offline-list-light.png") });
  // The server answers again: the list follows without the screen being left.
  ok(await b.invoke("chat_send", { id: dm.id, body: "While you were away" }));
  await server.control("DELETE", "/control/faults");
  await x.page.locator(".chat-offline").waitFor({ state: "detached", timeout: patience });
  await x.page.locator(`[data-conversation="${dm.id}"]`).getByText("While you were away").waitFor({ timeout: patience });
  await closeAll();

  // One count per conversation from one place: the rail (direct chats), the workspace card
  // (its team channel) and the toolbar (every conversation) all show the server's numbers.
  ok(await b.invoke("chat_send", { id: team.id, body: "One for the channel" }));
  const home = await open(a, "light", "/");
  const bar = await open(a, "light", `/index.html?view=toolbar&ws=${ws}`);
  // On a screen this wide every tool button shows; narrower ones keep the last in More.
  await bar.page.setViewportSize({ width: 1920, height: 800 });
  ok(await a.invoke("chat_conversations")); // what every round does
  const heard = ok(await a.invoke("chat_known_lists")).conversations;
  const unread = (c) => (c.unread > 0 ? c.unread : 0);
  const direct = heard.filter((c) => c.kind !== "team").reduce((n, c) => n + unread(c), 0);
  const all = heard.reduce((n, c) => n + unread(c), 0);
  const channel = unread(heard.find((c) => c.id === team.id));
  assert.ok(direct > 0 && channel > 0, JSON.stringify(heard));
  const shown = (n) => (n > 9 ? "9+" : String(n));
  await home.page.locator('[data-rail="chat"] .rail-badge').filter({ hasText: shown(direct) }).waitFor({ timeout: patience });
  await home.page.locator(`[data-workspace-id="${ws}"] .card-chat`).filter({ hasText: String(channel) }).waitFor({ timeout: patience });
  await bar.page.locator('[data-tool="chat"] .rail-badge').filter({ hasText: shown(all) }).waitFor({ timeout: patience });
  await home.page.screenshot({ path: join(screenshotDir, "chat-badges-home-light.png") });
  // Read in the chat screen: every badge drops together.
  const reader = await open(a);
  await reader.page.locator(`[data-conversation="${team.id}"]`).click({ timeout: patience });
  await reader.page.getByTestId("chat-messages").getByText("One for the channel").waitFor({ timeout: patience });
  await home.page.locator(`[data-workspace-id="${ws}"] .card-chat`).waitFor({ state: "detached", timeout: patience });
  await bar.page.locator('[data-tool="chat"] .rail-badge').filter({ hasText: shown(direct) }).waitFor({ timeout: patience });
  for (const p of [home, bar, reader]) assert.deepEqual(p.errors, []);
});

test("Find a time books a meeting from a conversation; the other side answers on its card", async () => {
  await closeAll();
  await server.control("DELETE", "/control/faults");
  const dm = ok(await a.invoke("chat_conversations")).conversations.find((c) => c.kind === "dm");
  const aa = await open(a);
  await aa.page.locator(`[data-conversation="${dm.id}"]`).click({ timeout: patience });
  await aa.page.getByRole("button", { name: "Find a time" }).click({ timeout: patience });
  const dialog = aa.page.getByTestId("find-time-dialog");
  await dialog.waitFor({ timeout: patience });
  const slot = dialog.getByTestId("slot-row").first();
  await slot.waitFor({ timeout: patience });
  await aa.page.screenshot({ path: join(screenshotDir, "chat-find-time-light.png") });
  await slot.getByRole("button").click();
  const form = aa.page.getByTestId("book-slot");
  await form.getByText("Goes on the Studio calendar").waitFor({ timeout: patience });
  await form.getByRole("textbox", { name: "Title" }).fill("Kick-off");
  await aa.page.screenshot({ path: join(screenshotDir, "chat-book-slot-light.png") });
  await form.getByRole("button", { name: "Book it" }).click();
  await form.waitFor({ state: "detached", timeout: patience });
  const card = aa.page.locator(".chat-msg.is-mine").filter({ hasText: '📅 Booked "Kick-off" - ' });
  await card.waitFor({ timeout: patience });
  // The booker's own card waits for nobody's answer.
  assert.equal(await card.getByRole("button", { name: "Accept" }).count(), 0);

  // B receives the entry with a round and answers it from the card.
  ok(await a.invoke("sync_push"));
  ok(await b.invoke("sync_pull"));
  assert.ok(ok(await b.invoke("list_invites")).some((e) => e.title === "Kick-off"));
  for (const scheme of ["light", "dark"]) {
    const bb = await open(b, scheme);
    await bb.page.locator(`[data-conversation="${dm.id}"]`).click({ timeout: patience });
    const theirs = bb.page.locator(".chat-msg").filter({ hasText: '📅 Booked "Kick-off" - ' });
    await theirs.getByRole("button", { name: "Accept" }).waitFor({ timeout: patience });
    await bb.page.waitForTimeout(300);
    await bb.page.screenshot({ path: join(screenshotDir, `chat-invite-card-${scheme}.png`) });
    if (scheme === "dark") {
      await theirs.getByRole("button", { name: "Accept" }).click();
      await theirs.getByRole("button", { name: "Accept" }).waitFor({ state: "detached", timeout: patience });
      assert.deepEqual(bb.errors, []);
    }
  }
  assert.equal(ok(await b.invoke("list_invites")).some((e) => e.title === "Kick-off"), false);
  assert.deepEqual(aa.errors, []);
});

// Whole process, in Chromium over the test harness (the real backend) and the local
// stand-in:
// - a 500-member team screen: from the click on its row in the teams list to the frame
//   after the one that first shows every roster row (target: within 400 ms);
// - a quiet reload of that screen (the answer unchanged): the script time it costs the
//   page, from the engine's own counters (target: under 30 ms);
// - an invitation round trip between two computers on loopback: the owner invites, the
//   invitee lists and accepts (which brings the workspace's records), the owner reads the
//   roster (targets: median under 80 ms, under 800 ms with 2,000 records to bring).
// Prints medians of RUNS (default 10) runs.
import { startServer, startHarness, startBrowser, signInAccount } from "../frontend/e2e/harness.mjs";

const runs = Number(process.env.RUNS ?? 10);
const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

async function value(harness, name, args = {}) {
  const r = await harness.invoke(name, args);
  if (!r.ok) throw new Error(`${name}: ${r.error}`);
  return r.value;
}

const server = await startServer();
const owner = await startHarness({ server, args: ["--sync-wait-ms", "600000"] });
const guest = await startHarness({ server, args: ["--sync-wait-ms", "600000"] });
const browser = await startBrowser(owner);
try {
  const me = await signInAccount(owner, server, "owner@bench-teams.test");
  const big = (await value(owner, "create_workspace", { input: { name: "Five hundred" } })).id;
  await value(owner, "sync_push");
  const members = Array.from({ length: 499 }, (_, i) => ({ email: `person${i}@bench-teams.test`, name: `Person ${i}`, role: "member" }));
  const seeded = await server.control("POST", "/control/teams", { workspaceId: big, owner: me.accountId, members });
  if (seeded.status !== 200) throw new Error(JSON.stringify(seeded.body));

  // The team screen of 500.
  const page = browser.page;
  const paints = [];
  for (let i = 0; i < runs + 1; i++) {
    // A fresh page each run: the list, then the click.
    await page.goto("about:blank");
    await page.goto(owner.url + "/#/teams");
    await page.getByTestId("team-row").filter({ hasText: "Five hundred" }).waitFor({ timeout: 30000 });
    const t = await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const row = [...document.querySelectorAll("[data-testid=team-row]")].find((r) => r.textContent.includes("Five hundred"));
          const t0 = performance.now();
          const frame = () => {
            if (document.querySelectorAll("[data-testid=roster-row]").length === 500) requestAnimationFrame(() => resolve(performance.now() - t0));
            else if (performance.now() - t0 > 20000) reject(new Error("the roster never painted"));
            else requestAnimationFrame(frame);
          };
          row.click();
          requestAnimationFrame(frame);
        }),
    );
    if (i > 0) paints.push(t);
  }
  console.log(`500-member team screen, click to painted: median ${ms(median(paints))} (target 400 ms)`);

  // Quiet reloads: the screen asks again on focus; nothing changed, so little should run.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const scriptSeconds = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ScriptDuration").value;
  const reloads = [];
  for (let i = 0; i < runs; i++) {
    const before = await scriptSeconds();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    // The reload's answer comes back over the bridge; give it time to land and settle.
    await page.waitForTimeout(400);
    reloads.push((await scriptSeconds()) - before);
  }
  console.log(`500-member team screen, quiet reload: median ${ms(median(reloads) * 1000)} of script (target 30 ms)`);

  // Invitation round trips.
  const guestEmail = "guest@bench-teams.test";
  await signInAccount(guest, server, guestEmail);
  for (const records of [0, 2000]) {
    const ws = (await value(owner, "create_workspace", { input: { name: `Invited ${records}` } })).id;
    await value(owner, "sync_push");
    if (records > 0) {
      const r = await server.control("POST", "/control/sync/seed", { workspaceId: ws, collection: "stickies", count: records });
      if (r.status !== 200) throw new Error(JSON.stringify(r.body));
    }
    const times = [];
    for (let i = 0; i < runs + 1; i++) {
      const t0 = performance.now();
      await value(owner, "team_invite", { workspaceId: ws, email: guestEmail, role: "member" });
      const invite = (await value(guest, "team_my_invites")).find((x) => x.workspaceId === ws);
      if (!invite) throw new Error("the invitation was not listed");
      await value(guest, "team_accept_invite", { id: invite.id });
      const roster = await value(owner, "team_roster", { workspaceId: ws });
      const t = performance.now() - t0;
      if (!roster.activeMembers.some((m) => m.email === guestEmail)) throw new Error("the guest is not on the roster");
      if (i > 0) times.push(t);
      // Out again, so the next round trip starts from the same place.
      await value(guest, "team_leave", { workspaceId: ws });
    }
    console.log(`invitation round trip with ${records} records: median ${ms(median(times))} (target ${records ? 800 : 80} ms)`);
  }
} finally {
  await browser.close();
  await guest.stop();
  await owner.stop();
  await server.stop();
}

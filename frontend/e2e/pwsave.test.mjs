import { test, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, shootBothSchemes, startBrowser, until } from "./harness.mjs";
import { openWorld } from "./world.mjs";

// The save-password view as its panel shows it: a sign-in typed into a workspace tab (the
// probe's "typed" and "submit", posted from the tab's isolated world) is offered, the panel
// opens, and its page, speaking as the panel's own view, is pictured light and dark and
// saves it.
const world = openWorld("one", {
  prepare: async (harness) => {
    const v = await harness.invoke("vault_setup", { masterPassword: "A long master password 9" });
    if (!v.ok) throw new Error(v.error);
  },
});

before(async () => {
  await world.ready;
});

const call = async (name, args = {}) => {
  const r = await world.harness.invoke(name, args);
  if (!r.ok) throw new Error(`${name}: ${r.error}`);
  return r.value;
};

test("a typed sign-in's save view, light and dark, and its Save", async () => {
  const { harness } = world;
  const ws = (await call("create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
  await call("open_workspace", { id: ws });
  await call("create_tab", { workspaceId: ws, url: "https://login.example.com/signin" });
  const tab = await until(async () => (await harness.invoke("get_tabs", { workspaceId: ws })).value
    ?.find((t) => t.url.startsWith("https://login.example.com")), "the sign-in tab");
  const tabLabel = "tabwv_" + tab.id.replace(/-/g, "_");
  // The probe of the page's document: the user entered a password there, then sent it.
  const doc = { doc: "0123456789abcdef0123456789abcdef", origin: "https://login.example.com" };
  await harness.engine(tabLabel, "message", { world: "isolated", text: JSON.stringify({ t: "typed", ...doc }) });
  await harness.engine(tabLabel, "message", {
    world: "isolated",
    text: JSON.stringify({ t: "submit", ...doc, username: "ann@example.com", password: "Typed-pw-1" }),
  });
  const pending = await until(async () => (await harness.invoke("capture_pending")).value, "the offer");
  assert.deepEqual(pending, { workspace_id: ws, origin: "https://login.example.com", username: "ann@example.com" });

  await call("open_pw_save_panel", { workspaceId: ws });
  const panel = `pwsave_${ws.replace(/-/g, "_")}_0`;
  await until(async () => (await harness.invoke("plugin:window|is_visible", { label: panel })).ok === true, "the panel");
  const b = await startBrowser(harness);
  try {
    const { page } = b;
    await page.setViewportSize({ width: 460, height: 620 });
    await page.addInitScript((as) => { window.__ZV_HARNESS_AS__ = as; }, panel);
    await page.goto(`${harness.url}/index.html?view=pwsave&ws=${ws}`);
    await page.getByText("Save password?").waitFor();
    await page.getByText("For login.example.com as ann@example.com. Change where it autofills any time from the Vault.").waitFor();
    await page.getByText("Only autofills here, in Studio.").waitFor();
    await page.locator(".pwsave-card.pwsave-shown").waitFor();
    await shootBothSchemes(page, "pwsave-view");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    // The card confirms the save before it goes.
    await page.getByRole("status").filter({ hasText: "Saved for login.example.com" }).waitFor();
    await page.screenshot({ path: join(screenshotDir, "pwsave-saved.png") });
    await until(async () => {
      const r = await harness.invoke("capture_pending");
      return r.ok && r.value === null;
    }, "the offer answered");
    assert.deepEqual(await call("match_credentials", { workspaceId: ws, origin: "https://login.example.com" }),
      { username: "ann@example.com", password: "Typed-pw-1" });
    await until(async () => (await harness.invoke("plugin:window|is_visible", { label: panel })).ok !== true, "the panel to close");
    // In the program the panel's page ends with its window; here it outlives it, and its
    // close after the slide-out, late on a busy machine, would close the next panel too.
    await page.goto("about:blank");

    // A second offer in a workspace whose team shares its passwords (the sharing status is
    // played by the test, the rest is the program's): the switch, the consent first.
    await harness.engine(tabLabel, "message", {
      world: "isolated",
      text: JSON.stringify({ t: "submit", ...doc, username: "ann", password: "Typed-pw-2" }),
    });
    await until(async () => (await harness.invoke("capture_pending")).value?.username === "ann", "the second offer");
    await call("open_pw_save_panel", { workspaceId: ws });
    const second = `pwsave_${ws.replace(/-/g, "_")}_1`;
    await until(async () => (await harness.invoke("plugin:window|is_visible", { label: second })).ok === true, "the second panel");
    const status = { vaultExists: true, iOwnIt: true, sharedEntries: 0, consentAcked: false, members: [], mode: "all",
      sharing: true, iManage: true, pendingMigration: 0 };
    await page.route("**/invoke", async (route) => {
      const body = JSON.parse(route.request().postData() ?? "{}");
      if (body.name === "pwshare_status") return route.fulfill({ json: { ok: true, value: status } });
      return route.continue();
    });
    await page.addInitScript((as) => { window.__ZV_HARNESS_AS__ = as; }, second);
    await page.goto(`${harness.url}/index.html?view=pwsave&ws=${ws}`);
    await page.locator(".pwsave-card.pwsave-shown").waitFor();
    const sw = page.getByRole("switch");
    await page.getByText("Shared with teammates who have password access.").waitFor();
    await page.getByText("Not shared with your team.").waitFor();
    assert.equal(await sw.isChecked(), false, "no consent yet: not preselected");
    await sw.click();
    await page.getByText("Sharing passwords with your team").waitFor();
    // The preview's heading, whichever the program answers for this workspace.
    await page.getByText(/becomes? shared with the team right now|New ones will be shared|Unlock your vault to see/).waitFor();
    await shootBothSchemes(page, "pwsave-team-consent");
    await page.getByLabel("I understand and accept the risks").check();
    await page.getByRole("button", { name: "Continue" }).click();
    await until(async () => sw.isChecked(), "the switch on");
    await shootBothSchemes(page, "pwsave-team");
    await page.getByRole("button", { name: "Not now" }).click();
    await until(async () => (await harness.invoke("capture_pending")).value === null, "the offer dismissed");
    assert.deepEqual(b.errors ?? [], []);
  } finally {
    await b.close();
  }
});

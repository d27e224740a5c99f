// Linking a workspace's calendar to Google through the real sign-in: the program hands the
// sign-in page to the browser, the fake's consent page answers, the loopback listener takes
// the redirect, the calendar list comes up, a calendar is chosen and the chip shows it; the
// settings list names the link. A revoked grant met at "Change calendar" asks to reconnect.
// Outlook the same way, its sign-in coming back to the listener at "localhost".
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, settled, until, patience } from "./harness.mjs";
import { testWorld } from "./world.mjs";

test("a workspace's calendar is linked to Google in the user's browser, shown, and reconnected after a revoked grant", async (t) => {
  const world = await testWorld(t, "one", { providers: true, manualClock: true, browser: false });
  const { providers, harness } = world;
  const browsers = [];
  assert.equal((await providers.control("POST", "/control/google/account", {
    email: "ann@gmail.test", calendars: [{ id: "ann@gmail.test", name: "Work", primary: true }, { id: "hol", name: "Holidays", readOnly: true }],
  })).status, 200);
  const made = await harness.invoke("create_workspace", { input: { name: "Acme", colour: "#534AB7" } });
  assert.ok(made.ok, JSON.stringify(made));
  const ws = made.value.id;
  for (const scheme of ["light", "dark"]) {
    const b = await world.startBrowser(harness, { colorScheme: scheme });
    browsers.push(b);
  }
  const [light, dark] = browsers;
  const page = light.page;
  await page.goto(`${harness.url}/index.html?view=calendar&ws=${ws}`);
  await page.getByRole("button", { name: "Connect calendar" }).click();
  await page.getByText("Connect a calendar").waitFor();
  await page.screenshot({ path: join(screenshotDir, "extcal-dialog-choose-light.png") });
  await page.getByRole("button", { name: "Google Calendar" }).click();
  await page.getByText("Waiting for the sign-in window…").waitFor();
  const url = await until(async () => (await harness.opened()).find((u) => u.includes("/o/oauth2/v2/auth")), "the sign-in page handed over");
  // The user's browser: the fake's consent page, then the loopback's answer.
  const signin = await light.context.newPage();
  await signin.goto(url);
  await signin.getByRole("button", { name: "Allow" }).click();
  await signin.getByText("Zorvane is connected.").waitFor({ timeout: patience });
  await signin.screenshot({ path: join(screenshotDir, "extcal-browser-connected.png") });
  await page.getByText("Choose which calendar syncs with this workspace.").waitFor({ timeout: patience });
  await page.screenshot({ path: join(screenshotDir, "extcal-dialog-list-light.png") });
  await page.getByRole("button", { name: /Work/ }).click();
  await page.getByText("How should these events affect your availability?").waitFor();
  await page.getByRole("button", { name: /They're my commitments/ }).click();
  const chip = page.getByTestId("extcal-chip");
  await chip.waitFor();
  assert.match(await chip.textContent(), /Google · Work · ann@gmail\.test/);
  await settled(page);
  await page.screenshot({ path: join(screenshotDir, "extcal-chip-light.png") });
  await dark.page.goto(`${harness.url}/index.html?view=calendar&ws=${ws}`);
  await dark.page.getByTestId("extcal-chip").waitFor();
  await settled(dark.page);
  await dark.page.screenshot({ path: join(screenshotDir, "extcal-chip-dark.png") });

  const all = await harness.invoke("extcal_connections_all");
  assert.deepEqual(all.value.map((c) => [c.workspaceName, c.status, c.calendarName]), [["Acme", "connected", "Work"]]);

  // The grant is revoked at Google and the access token runs out: "Change calendar" meets it.
  assert.equal((await providers.control("POST", "/control/google/grants/revoke")).status, 200);
  await harness.clock({ advanceMs: 2 * 3600 * 1000 });
  // The clock's move also starts a round, whose pull may meet the revoked grant first: the
  // chip has then given way to the reconnect notice before "Change calendar" could.
  const reconnect = page.getByTestId("extcal-reconnect");
  let changing = true;
  try {
    await chip.click({ timeout: patience });
    await page.getByRole("menuitem", { name: "Change calendar" }).click({ timeout: patience });
  } catch (e) {
    if (!(await reconnect.isVisible())) throw e;
    changing = false;
  }
  if (changing) {
    await page.getByText(/Could not list your calendars: /).waitFor({ timeout: patience });
    await page.getByRole("button", { name: "Close" }).first().click();
  }
  await reconnect.waitFor({ timeout: patience });
  await page.screenshot({ path: join(screenshotDir, "extcal-reconnect-light.png") });
  const before = (await harness.opened()).length;
  await page.getByTestId("extcal-reconnect").click();
  const again = await until(async () => (await harness.opened()).slice(before).find((u) => u.includes("/o/oauth2/v2/auth")), "the second sign-in");
  await signin.goto(again);
  await signin.getByRole("button", { name: "Allow" }).click();
  await signin.getByText("Zorvane is connected.").waitFor({ timeout: patience });
  await page.getByText("Choose which calendar syncs with this workspace.").waitFor({ timeout: patience });
  for (const b of browsers) assert.deepEqual(b.errors, []);
});

test("a workspace's calendar is linked to Outlook in the user's browser and the chip shows it", async (t) => {
  const world = await testWorld(t, "one", { providers: true, manualClock: true, browser: false });
  const { providers, harness } = world;
  const browsers = [];
  assert.equal((await providers.control("POST", "/control/microsoft/account", {
    email: "ann@contoso.test", calendars: [{ id: "AAMk-cal", name: "Calendar", primary: true }, { id: "AAMk-team", name: "Team", readOnly: false }],
  })).status, 200);
  const made = await harness.invoke("create_workspace", { input: { name: "Contoso", colour: "#1D9E75" } });
  assert.ok(made.ok, JSON.stringify(made));
  const ws = made.value.id;
  for (const scheme of ["light", "dark"]) browsers.push(await world.startBrowser(harness, { colorScheme: scheme }));
  const [light, dark] = browsers;
  const page = light.page;
  await page.goto(`${harness.url}/index.html?view=calendar&ws=${ws}`);
  await page.getByRole("button", { name: "Connect calendar" }).click();
  await page.getByText("Connect a calendar").waitFor();
  await page.getByRole("button", { name: "Outlook" }).click();
  await page.getByText("Waiting for the sign-in window…").waitFor();
  const url = await until(async () => (await harness.opened()).find((u) => u.includes("/common/oauth2/v2.0/authorize")), "the Microsoft sign-in page handed over");
  assert.match(decodeURIComponent(url), /redirect_uri=http:\/\/localhost:\d+(&|$)/);
  const signin = await light.context.newPage();
  await signin.goto(url);
  await signin.getByRole("button", { name: "Allow" }).click();
  await signin.getByText("Zorvane is connected.").waitFor({ timeout: patience });
  await signin.screenshot({ path: join(screenshotDir, "extcal-outlook-browser-connected.png") });
  await page.getByText("Choose which calendar syncs with this workspace.").waitFor({ timeout: patience });
  await settled(page);
  await page.screenshot({ path: join(screenshotDir, "extcal-outlook-dialog-list-light.png") });
  await page.getByRole("button", { name: /Team/ }).click();
  await page.getByText("How should these events affect your availability?").waitFor();
  await page.getByRole("button", { name: /They're my commitments/ }).click();
  const chip = page.getByTestId("extcal-chip");
  await chip.waitFor();
  assert.match(await chip.textContent(), /Outlook · Team · ann@contoso\.test/);
  await settled(page);
  await page.screenshot({ path: join(screenshotDir, "extcal-outlook-chip-light.png") });
  await dark.page.goto(`${harness.url}/index.html?view=calendar&ws=${ws}`);
  await dark.page.getByTestId("extcal-chip").waitFor();
  await settled(dark.page);
  await dark.page.screenshot({ path: join(screenshotDir, "extcal-outlook-chip-dark.png") });

  const all = await harness.invoke("extcal_connections_all");
  assert.deepEqual(all.value.map((c) => [c.workspaceName, c.provider, c.status, c.calendarName]), [["Contoso", "ms", "connected", "Team"]]);
  for (const b of browsers) assert.deepEqual(b.errors, []);
});

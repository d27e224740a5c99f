// The calendar providers' fakes as a person trying them by hand meets them: the control
// face's page adds a Google account through its form, and "Try a sign-in" goes through the
// consent page (Deny, then Allow) to the echo page; Microsoft's redirect, without a path,
// lands on the page itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir } from "./harness.mjs";
import { testWorld } from "./world.mjs";

test("the fakes' page adds an account and a trial sign-in comes back denied, then with a code", async (t) => {
  const world = await testWorld(t, "providers");
  const { providers } = world;
  // No harness here: the header the browser helper adds for one is ignored by the fakes.
  const browser = await world.startBrowser({ token: "none" });
  const { page, errors } = browser;
  await page.goto(`${providers.controlUrl}/`);
  const google = page.locator("#google");
  await google.getByLabel("E-mail").fill("ann@gmail.test");
  await google.locator("textarea").fill("Work, primary\nHolidays, read-only");
  await google.getByRole("button", { name: "Add the account" }).click();
  await google.getByText("Holidays").waitFor();
  await google.locator(".account", { hasText: "ann@gmail.test" }).getByText("Work").waitFor();
  await page.screenshot({ path: join(screenshotDir, "provider-fakes-root.png"), fullPage: true });

  for (const [button, expected] of [["Deny", "access_denied"], ["Allow", null]]) {
    await page.goto(`${providers.controlUrl}/`);
    const href = await google.getByRole("link", { name: "Try a sign-in" }).getAttribute("href");
    const state = new URL(href).searchParams.get("state");
    await google.getByRole("link", { name: "Try a sign-in" }).click();
    await page.getByRole("button", { name: button }).click();
    await page.locator("#echo").waitFor();
    const echoed = new URL(page.url());
    assert.equal(echoed.pathname, "/echo");
    assert.equal(echoed.searchParams.get("state"), state);
    if (expected) {
      assert.equal(echoed.searchParams.get("error"), expected);
      await page.locator("#echo").getByText(expected).waitFor();
    } else {
      assert.ok(echoed.searchParams.get("code"));
      await page.locator("#echo").getByText(echoed.searchParams.get("code")).waitFor();
      await page.screenshot({ path: join(screenshotDir, "provider-fakes-echo.png"), fullPage: true });
    }
  }

  assert.equal((await providers.control("POST", "/control/microsoft/account", {
    email: "cy@outlook.test", calendars: [{ id: "AAMk-1", name: "Calendar", primary: true }],
  })).status, 200);
  await page.goto(`${providers.controlUrl}/`);
  await page.locator("#microsoft").getByRole("link", { name: "Try a sign-in" }).click();
  await page.getByRole("button", { name: "Allow" }).click();
  await page.locator("#echo").waitFor();
  assert.ok(new URL(page.url()).searchParams.get("code"));
  assert.deepEqual(errors, []);
});

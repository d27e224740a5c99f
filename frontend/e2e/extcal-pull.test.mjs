// A linked Google calendar brings its events in with the sync rounds: a one-off with an HTML
// description and a weekly series put in at the provider show in the workspace's calendar,
// the editor reads the description as text with its link, and a change and a delete made at
// the provider follow by themselves.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shootBothSchemes, signInAccount, startBrowser, startHarness, startProviderFakes, startServer, until, patience } from "./harness.mjs";

// The events sit at this hour and the next: "now" falls on today wherever the machine's zone
// is, so they show in the month the calendar opens on, at any date and hour of the run.
const hourStart = new Date();
hourStart.setUTCMinutes(0, 0, 0);
const at = (hours) => new Date(hourStart.getTime() + hours * 3600_000).toISOString().replace(".000Z", "+00:00");

test("a linked Google calendar's events come in, are read in the editor, and follow changes made there", async () => {
  const server = await startServer();
  const providers = await startProviderFakes();
  const harness = await startHarness({ server, providers, args: ["--sync-wait-ms", "400"] });
  let b;
  try {
    await signInAccount(harness, server);
    assert.equal((await providers.control("POST", "/control/google/account", {
      email: "ann@gmail.test", calendars: [{ id: "ann@gmail.test", name: "Work", primary: true }],
    })).status, 200);
    // The consent page is another test's: here the provider answers at once.
    assert.equal((await providers.control("POST", "/control/google/consent", { mode: "allow" })).status, 200);
    const made = await harness.invoke("create_workspace", { input: { name: "Acme", colour: "#534AB7" } });
    assert.ok(made.ok, JSON.stringify(made));
    const ws = made.value.id;

    b = await startBrowser(harness);
    const page = b.page;
    await page.goto(`${harness.url}/index.html?view=calendar&ws=${ws}`);
    await page.getByRole("button", { name: "Connect calendar" }).click();
    await page.getByRole("button", { name: "Google Calendar" }).click();
    const url = await until(async () => (await harness.opened()).find((u) => u.includes("/o/oauth2/v2/auth")), "the sign-in page handed over");
    const signin = await b.context.newPage();
    await signin.goto(url);
    await signin.getByText("Zorvane is connected.").waitFor({ timeout: patience });
    await signin.close();
    await page.getByRole("button", { name: /Work/ }).click({ timeout: patience });
    await page.getByRole("button", { name: /They're my commitments/ }).click();
    await page.getByTestId("extcal-chip").waitFor();

    const put = async (event) => {
      const r = await providers.control("POST", "/control/google/events", { calendarId: "ann@gmail.test", event });
      assert.equal(r.status, 200, JSON.stringify(r.body));
      return r.body.id;
    };
    const review = await put({
      summary: "Design review",
      description: "Agenda: <b>mock-ups</b><br>Notes at https://example.com/notes",
      start: { dateTime: at(0) },
      end: { dateTime: at(1) },
    });
    await put({
      summary: "Weekly standup",
      start: { dateTime: at(0), timeZone: "Europe/London" },
      end: { dateTime: at(1), timeZone: "Europe/London" },
      recurrence: ["RRULE:FREQ=WEEKLY;COUNT=6"],
    });
    const grid = page.getByTestId("calendar-screen");
    await grid.getByText("Design review").first().waitFor({ timeout: patience });
    await grid.getByText("Weekly standup").first().waitFor({ timeout: patience });
    await shootBothSchemes(page, "extcal-pull-month");

    // The editor reads the provider's description: text, with its link.
    await grid.getByText("Design review").first().click();
    const described = page.getByText("Description from Google Calendar");
    await described.waitFor({ timeout: patience });
    await page.getByText("Agenda: mock-ups").waitFor({ timeout: patience });
    assert.equal(await page.getByRole("button", { name: "https://example.com/notes" }).or(page.getByText("https://example.com/notes")).count() > 0, true);
    assert.equal(await page.locator("b", { hasText: "mock-ups" }).count(), 0, "the description's HTML is never drawn as HTML");
    await shootBothSchemes(page, "extcal-pull-description");
    await page.getByRole("button", { name: "Cancel" }).click();

    // Renamed, then deleted at the provider: the calendar follows without a word from the user.
    await put({ id: review, summary: "Design review (renamed)", start: { dateTime: at(0) }, end: { dateTime: at(1) } });
    await grid.getByText("Design review (renamed)").first().waitFor({ timeout: patience });
    assert.equal((await providers.control("DELETE", `/control/google/events/ann@gmail.test/${review}`)).status, 200);
    await until(async () => (await grid.getByText(/^Design review/).count()) === 0, "the deleted event gone");
    assert.deepEqual(b.errors, []);
  } finally {
    await b?.close();
    await harness.stop();
    await providers.stop();
    await server.stop();
  }
});

// A linked Google calendar brings its events in with the sync rounds: a one-off with an HTML
// description and a weekly series put in at the provider show in the workspace's calendar,
// the editor reads the description as text with its link, and a change and a delete made at
// the provider follow by themselves.
import { test } from "node:test";
import assert from "node:assert/strict";
import { linkCalendarInBrowser, shootBothSchemes, until, patience } from "./harness.mjs";
import { testWorld } from "./world.mjs";

// The events sit at this hour and the next: "now" falls on today wherever the machine's zone
// is, so they show in the month the calendar opens on, at any date and hour of the run.
const hourStart = new Date();
hourStart.setUTCMinutes(0, 0, 0);
const at = (hours) => new Date(hourStart.getTime() + hours * 3600_000).toISOString().replace(".000Z", "+00:00");

test("a linked Google calendar's events come in, are read in the editor, and follow changes made there", async (t) => {
  const world = await testWorld(t, "one", { providers: true, browser: false, args: ["--sync-wait-ms", "400"] });
  const { server, providers, harness } = world;
  const b = await world.startBrowser(harness);
  const page = b.page;
  const ws = await linkCalendarInBrowser(harness, providers, b, {
    provider: "google", email: "ann@gmail.test", workspace: { name: "Acme", colour: "#534AB7" },
  });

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
});

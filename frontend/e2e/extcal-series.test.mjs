// A weekly Outlook series the user organises, pulled into a workspace's calendar: a title
// changed on one date for "All events" changes every date at Outlook and here, and a
// delete for "All events" removes the series at Outlook and every date here.
import { test } from "node:test";
import assert from "node:assert/strict";
import { linkCalendarInBrowser, shootBothSchemes, until, patience } from "./harness.mjs";
import { testWorld } from "./world.mjs";

// The series starts at this hour of today (UTC), so its first date shows in the month the
// calendar opens on at any date and hour of the run.
const hourStart = new Date();
hourStart.setUTCMinutes(0, 0, 0);
const wall = (hours) => new Date(hourStart.getTime() + hours * 3600_000).toISOString().slice(0, 19);
const DAYS = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"];

test("a whole Outlook series is renamed and deleted from one of its dates", async (t) => {
  const world = await testWorld(t, "one", { providers: true, browser: false, args: ["--sync-wait-ms", "400"] });
  const { server, providers, harness } = world;
  const b = await world.startBrowser(harness);
  const page = b.page;
  const ws = await linkCalendarInBrowser(harness, providers, b, {
    provider: "microsoft", email: "ann@contoso.test", workspace: { name: "Contoso", colour: "#1D9E75" },
  });

  const put = await providers.control("POST", "/control/microsoft/events", {
    calendarId: "ann@contoso.test",
    event: {
      subject: "Weekly sync",
      body: { contentType: "text", content: "Agenda at https://wiki.example/sync" },
      start: { dateTime: wall(0), timeZone: "UTC" },
      end: { dateTime: wall(1), timeZone: "UTC" },
      recurrence: {
        pattern: { type: "weekly", interval: 1, daysOfWeek: [DAYS[hourStart.getUTCDay()]] },
        range: { type: "numbered", startDate: wall(0).slice(0, 10), numberOfOccurrences: 3 },
      },
    },
  });
  assert.equal(put.status, 200, JSON.stringify(put.body));
  const master = put.body.event.id;
  const masterAtOutlook = async () => (await providers.control("GET", "/control/microsoft/events")).body.events.find((e) => e.id === master);

  const grid = page.getByTestId("calendar-screen");
  await grid.getByText("Weekly sync", { exact: true }).first().waitFor({ timeout: patience });

  // One date renamed for all events.
  await grid.getByText("Weekly sync", { exact: true }).first().click();
  const editor = page.getByTestId("entry-editor");
  await editor.waitFor();
  await editor.getByLabel("Title").fill("Weekly sync with the team");
  await editor.getByRole("button", { name: "Save" }).click();
  const scope = page.getByTestId("scope-dialog");
  await scope.waitFor();
  assert.equal(await scope.getByRole("button", { name: "This and following events" }).count(), 0);
  await scope.getByRole("button", { name: "This event" }).waitFor();
  await shootBothSchemes(page, "extcal-series-scope");
  await scope.getByRole("button", { name: "All events" }).click();
  await editor.waitFor({ state: "detached", timeout: patience });
  await until(async () => (await masterAtOutlook())?.event.subject === "Weekly sync with the team", "the series renamed at Outlook");
  await until(async () => (await grid.getByText("Weekly sync", { exact: true }).count()) === 0, "no date left with the old title");
  await grid.getByText("Weekly sync with the team").first().waitFor({ timeout: patience });
  const entries = await harness.invoke("list_entries", { workspaceId: ws, startUnix: 0, endUnix: 4102444800, startDate: "1970-01-01", endDate: "2100-01-01" });
  assert.ok(entries.ok, JSON.stringify(entries));
  const dates = entries.value.filter((e) => e.seriesMaster === master);
  assert.equal(dates.length, 3, JSON.stringify(entries.value.map((e) => [e.title, e.seriesMaster])));
  assert.ok(dates.every((e) => e.title === "Weekly sync with the team"));
  await shootBothSchemes(page, "extcal-series-renamed");
  // The list shows each date's whole title.
  await page.getByRole("button", { name: "list" }).click();
  await page.getByTestId("list-view").getByText("Weekly sync with the team").first().waitFor({ timeout: patience });
  await shootBothSchemes(page, "extcal-series-renamed-list");
  await page.getByRole("button", { name: "month" }).click();

  // The whole series deleted from one date.
  await grid.getByText("Weekly sync with the team").first().click();
  await editor.waitFor();
  await editor.getByRole("button", { name: "Delete" }).click();
  await scope.waitFor();
  await scope.getByRole("button", { name: "All events" }).click();
  await until(async () => (await masterAtOutlook())?.deleted === true, "the series deleted at Outlook");
  await until(async () => (await grid.getByText("Weekly sync with the team").count()) === 0, "every date gone here");
  await shootBothSchemes(page, "extcal-series-deleted");
  assert.deepEqual(b.errors, []);
});

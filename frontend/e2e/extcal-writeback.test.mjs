// A meeting from a linked Google calendar, changed here: the question comes before the
// change also goes there. A rename answered Yes reaches the provider's copy; a delete
// answered No stays here only, and one answered Yes deletes it there too.
import { test } from "node:test";
import assert from "node:assert/strict";
import { linkCalendarInBrowser, shootBothSchemes, until, patience } from "./harness.mjs";
import { testWorld } from "./world.mjs";

const hourStart = new Date();
hourStart.setUTCMinutes(0, 0, 0);
const at = (hours) => new Date(hourStart.getTime() + hours * 3600_000).toISOString().replace(".000Z", "+00:00");

test("a change of an imported meeting asks first and goes there only on Yes", async (t) => {
  const world = await testWorld(t, "one", { providers: true, browser: false, args: ["--sync-wait-ms", "400"] });
  const { server, providers, harness } = world;
  const b = await world.startBrowser(harness);
  const page = b.page;
  const ws = await linkCalendarInBrowser(harness, providers, b, {
    provider: "google", email: "ann@gmail.test", workspace: { name: "Acme", colour: "#534AB7" },
  });

  const put = await providers.control("POST", "/control/google/events", {
    calendarId: "ann@gmail.test",
    event: {
      summary: "Design review",
      start: { dateTime: at(0) },
      end: { dateTime: at(1) },
      organizer: { email: "ann@gmail.test", self: true },
      attendees: [{ email: "bo@example.com", responseStatus: "needsAction" }],
    },
  });
  assert.equal(put.status, 200, JSON.stringify(put.body));
  const id = put.body.id;
  const there = async () => {
    const listed = await providers.control("GET", "/control/google/events?calendarId=ann@gmail.test");
    return listed.body.events.find((e) => e.event.id === id);
  };
  const grid = page.getByTestId("calendar-screen");
  await grid.getByText("Design review").first().waitFor({ timeout: patience });

  // Renamed in the editor: asked, Yes, and the provider's copy follows.
  await grid.getByText("Design review").first().click();
  const title = page.getByTestId("entry-editor").getByLabel("Title");
  await title.fill("Design review (moved)");
  await page.getByTestId("entry-editor").getByRole("button", { name: "Save" }).click();
  const ask = page.getByRole("alertdialog");
  await ask.getByText("Update in Google Calendar for everyone?").waitFor({ timeout: patience });
  await shootBothSchemes(page, "extcal-writeback-update");
  await ask.getByRole("button", { name: "Yes" }).click();
  await until(async () => (await there())?.event.summary === "Design review (moved)", "the rename sent to Google");

  // Deleted with No: here only.
  const remove = async () => {
    await grid.getByText("Design review (moved)").first().click({ button: "right" });
    await page.getByRole("menu").getByRole("menuitem", { name: "Delete" }).click();
    await ask.getByText("Delete in Google Calendar for everyone?").waitFor({ timeout: patience });
  };
  await remove();
  await shootBothSchemes(page, "extcal-writeback-delete");
  await ask.getByRole("button", { name: "No" }).click();
  await until(async () => (await grid.getByText("Design review (moved)").count()) === 0, "the meeting gone here");
  assert.equal((await there())?.cancelled, false, "still there at Google");
  assert.deepEqual(b.errors, []);
});

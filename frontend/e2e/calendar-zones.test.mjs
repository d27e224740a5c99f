// An all-day entry made on one computer of an account shows on exactly its days in the
// month view of the account's other computer, in a zone far from the first (each computer
// runs, and its page reads, in its own zone): a day covers one cell and a three-day offsite
// three, both ways across the date line.
import { test } from "node:test";
import assert from "node:assert/strict";
import { testWorld } from "./world.mjs";
import { patience, until } from "./harness.mjs";

const pairs = [
  { made: "America/Denver", read: "Pacific/Kiritimati" },
  { made: "Pacific/Kiritimati", read: "Pacific/Pago_Pago" },
];

for (const [n, { made, read }] of pairs.entries()) {
  test(`an all-day entry made in ${made} covers its days in ${read}`, async (t) => {
    const world = await testWorld(t, "computers", { email: `zones-${n}@calendar-zones.test` });
    const one = await world.computer(undefined, { zone: made });
    const two = await world.computer(undefined, { zone: read });

    // Days 11 to 13 of the month the reading computer is in, so its month view shows them.
    const month = await two.page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}`;
    });
    const days = ["11", "12", "13"].map((d) => `${month}-${d}`);
    // As the entry editor makes them: the midnights of the first day and of the day after
    // the last, where the entry is made.
    const midnights = async (first, count) =>
      one.page.evaluate(
        ([f, n]) => {
          const [y, m, d] = f.split("-").map(Number);
          return [new Date(y, m - 1, d).getTime() / 1000, new Date(y, m - 1, d + n).getTime() / 1000];
        },
        [first, count],
      );
    for (const [title, count] of [["Offsite", 3], ["Day off", 1]]) {
      const [startUnix, endUnix] = await midnights(days[0], count);
      const r = await one.harness.invoke("create_entry", {
        input: { type: "event", title, allDay: true, plannedDate: days[0], startUnix, endUnix, attendees: [] },
      });
      assert.equal(r.ok, true, r.error);
    }

    const shownOn = async (title) =>
      two.page
        .getByTestId("month-view")
        .locator(`[data-day]:has([data-entry="${title}"])`)
        .evaluateAll((cells) => cells.map((c) => c.getAttribute("data-day")));
    await until(async () => {
      await two.page.goto(`${two.harness.url}/index.html?view=calendar`);
      await two.page.getByRole("group", { name: "View" }).getByRole("button", { name: "month", exact: true }).click({ timeout: patience });
      try {
        await two.page.getByTestId("month-view").locator('[data-entry="Day off"]').first().waitFor({ timeout: 3000 });
        return true;
      } catch {
        return false;
      }
    }, "the entries in the other computer's month view");
    assert.deepEqual(await shownOn("Offsite"), days);
    assert.deepEqual(await shownOn("Day off"), days.slice(0, 1));
  });
}

// Invoices for December and January finalised on a computer in Denver name exactly those
// months on the account's other computer, far across the date line (each computer runs,
// and its page reads, in its own zone): in the list and on the opened invoice.
import { test } from "node:test";
import assert from "node:assert/strict";
import { testWorld } from "./world.mjs";
import { patience, until } from "./harness.mjs";

const readers = ["Pacific/Pago_Pago", "Pacific/Kiritimati"];

for (const [n, read] of readers.entries()) {
  test(`invoices finalised in Denver name 1-31 Dec and 1-31 Jan in ${read}`, async (t) => {
    const world = await testWorld(t, "computers", { email: `periods-${n}@invoice-periods.test` });
    const one = await world.computer(undefined, { zone: "America/Denver" });
    const two = await world.computer(undefined, { zone: read });
    const call = async (h, name, args) => {
      const r = await h.invoke(name, args);
      assert.equal(r.ok, true, `${name}: ${r.error}`);
      return r.value;
    };
    const ws = (await call(one.harness, "create_workspace", { input: { name: "Studio", colour: "#1D9E75" } })).id;
    // As the invoices screen makes a month's period: the midnights of its first day and of
    // the next month's, where the invoice is made.
    const midnights = await one.page.evaluate(() =>
      [[2026, 11, 1], [2027, 0, 1], [2027, 1, 1]].map(([y, m, d]) => new Date(y, m, d).getTime() / 1000),
    );
    const numbers = [];
    for (const i of [0, 1]) {
      const line = { kind: "manual", sourceRef: null, description: "Work", quantity: null, unitPriceMinor: null, amountMinor: 10000, taxable: false, groupLabel: null };
      const draft = await call(one.harness, "save_invoice", {
        invoice: { wsId: ws, periodStart: midnights[i], periodEnd: midnights[i + 1], dueDate: null, currency: "GBP", taxLabel: null, taxRateBps: 0, notes: null, clientName: null, clientAddress: null, clientCompany: null, lines: [line] },
      });
      numbers.push((await call(one.harness, "finalise_invoice", { id: draft.id })).number);
    }

    // The list names the first day and the stored end's day, in the reader's own words.
    const shortDays = await two.page.evaluate(() =>
      [[2026, 11, 1], [2027, 0, 1], [2027, 1, 1]].map(([y, m, d]) => new Date(y, m, d).toLocaleDateString(undefined, { day: "numeric", month: "short" })),
    );
    const list = two.page.getByTestId("inv-list");
    await until(async () => {
      await two.page.goto(`${two.harness.url}/index.html?view=invoices&ws=${ws}`);
      try {
        await list.getByText(numbers[1]).waitFor({ timeout: 3000 });
        await list.getByText(numbers[0]).waitFor({ timeout: 1000 });
        return true;
      } catch {
        return false;
      }
    }, "both invoices on the other computer");
    const rowOf = (number) => list.locator("tr", { hasText: number });
    assert.match(await rowOf(numbers[0]).innerText(), new RegExp(`${shortDays[0]} – ${shortDays[1]}`));
    assert.match(await rowOf(numbers[1]).innerText(), new RegExp(`${shortDays[1]} – ${shortDays[2]}`));

    for (const [i, shown] of ["Period 1 Dec – 31 Dec 2026", "Period 1 Jan – 31 Jan 2027"].entries()) {
      await rowOf(numbers[i]).getByRole("button", { name: "Open" }).click({ timeout: patience });
      const view = two.page.getByTestId("inv-final");
      await view.getByText(numbers[i]).first().waitFor({ timeout: patience });
      assert.equal(await view.getByText(/^Period /).innerText(), shown);
      await two.page.goto(`${two.harness.url}/index.html?view=invoices&ws=${ws}`);
      await list.getByText(numbers[i]).waitFor({ timeout: patience });
    }
  });
}

// Every form that keeps what a person types: each field filled with a value unlike its
// default, typed one key at a time, saved, and found again after a reopen, a restart and,
// where the record syncs, on the account's other computer. One entry per form.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startComputers } from "./computers.mjs";
import { patience, until } from "./harness.mjs";
import { roundTrip } from "./roundtrip.mjs";

let world;
let ws;
const WORKSPACE = "Quintero Round Trip";

before(async () => {
  world = await startComputers();
  const first = await world.computer();
  const made = await first.harness.invoke("create_workspace", { input: { name: WORKSPACE, colour: "#534AB7" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
});

after(async () => {
  await world?.stop();
});

// Opens `path` of the program on computer c until `ready` (a locator of that page) shows:
// on a computer the record has yet to reach, the page is opened again until a round brought it.
async function openUntil(c, path, ready, what) {
  await until(async () => {
    await c.page.goto(`${c.harness.url}/index.html?${path}`);
    try {
      await ready(c.page).first().waitFor({ timeout: 3000 });
      return true;
    } catch {
      return false;
    }
  }, what);
  return ready(c.page).first();
}

// A box of the draft's line `i`, by its label.
const line = (form, i, label) => form.getByTestId("inv-line").nth(i).getByLabel(label, { exact: true });

// The first of this month, or the second when today is the first: a day the timesheet's
// month shows that is not the dialog's default.
const expenseDay = (() => {
  const now = new Date();
  const d = now.getDate() === 1 ? 2 : 1;
  const mm = String(now.getMonth() + 1).padStart(2, "0");
  const dd = String(d).padStart(2, "0");
  return { typed: `${mm}${dd}${now.getFullYear()}`, shown: `${mm}/${dd}/${now.getFullYear()}` };
})();

const forms = [
  {
    name: "contact",
    synced: true,
    // The workspace choice moves the record: the contacts view's own tests cover it.
    fields: [
      { label: "First name", value: "Carola" },
      { label: "Last name", value: "Quintero-Öst" },
      { label: "Role", value: "Head of Finance" },
      { label: "Company", value: "Quintero & Sons" },
      { label: "Email", value: "carola@quintero.test" },
      { label: "Phone", value: "+44 20 7946 0958" },
      { label: "Tags", kind: "tags", value: ["signs-off"] },
      { label: "Link (website, LinkedIn...)", value: "https://quintero.test/team" },
      { label: "Notes", value: "Prefers calls after 3pm\nDoor code 4411" },
      { label: "Do not email - this person has asked not to receive emails", kind: "check", value: true },
    ],
    open: async (c) => {
      await c.page.goto(`${c.harness.url}/index.html?view=contacts&ws=${ws}`);
      await c.page.getByRole("button", { name: "Add contact" }).click();
      return c.page.getByTestId("contact-form");
    },
    save: async (form) => {
      await form.getByRole("button", { name: "Save", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
    reopen: async (c) => {
      const card = await openUntil(c, `view=contacts&ws=${ws}`, (p) => p.locator("[data-contact]", { hasText: "Carola Quintero-Öst" }), "the contact");
      await card.locator(".contact-name").click();
      await c.page.getByRole("button", { name: "Edit", exact: true }).click();
      return c.page.getByTestId("contact-form");
    },
    close: async (form) => {
      await form.getByRole("button", { name: "Cancel", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
  },
  {
    name: "workspace",
    synced: true,
    // The logo comes from a file picked or the website's icon: the workspace tests cover both.
    fields: [
      { label: "Name", value: "Quintero & Partners" },
      { label: "Company website", value: "quintero.test" },
      { label: "Accent colour", kind: "pick", value: true, find: (f) => f.getByRole("radio", { name: "#0EA5E9" }) },
      { label: "Homepage URL", value: "https://quintero.test/start" },
      { label: "Search engine", kind: "select", value: "DuckDuckGo" },
    ],
    open: (c) => editWorkspace(c, WORKSPACE),
    save: async (form) => {
      await form.getByRole("button", { name: "Save changes" }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
    reopen: (c) => editWorkspace(c, "Quintero & Partners"),
    close: async (form) => {
      await form.getByRole("button", { name: "Cancel", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
  },
  {
    name: "deal",
    synced: true,
    // The lead is picked before the company is typed: picking a contact offers their company.
    fields: [
      { label: "Deal", value: "Quintero site rebuild" },
      { label: "Contact (lead)", kind: "select", value: "Carola Quintero-Öst" },
      { label: "Workspace / Company", value: "Quintero Holdings" },
      { label: "Value", value: "12500.5" },
      { label: "Monthly", kind: "pick", value: true, find: (f) => f.getByRole("button", { name: "Monthly", exact: true }) },
      { label: "Stage", kind: "select", value: "Proposal" },
      { label: "Next step *", value: "Send the revised proposal" },
      { label: "By when", value: "03152027", shows: "03/15/2027" },
      { label: "Next step owner", kind: "select", value: "Outside email..." },
      { label: "Outside email", value: "finance@quintero.test" },
      { label: "Source", value: "Referral from Ana at Northwind" },
      { label: "Notes", value: "Budget signed off in March\nWants a fixed fee" },
    ],
    open: async (c) => {
      await c.page.goto(`${c.harness.url}/index.html?view=pipeline&ws=${ws}`);
      await c.page.getByRole("button", { name: "New deal", exact: true }).click();
      return c.page.getByTestId("deal-form");
    },
    save: async (form) => {
      await form.getByRole("button", { name: "Save", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
    reopen: async (c) => {
      const card = await openUntil(c, `view=pipeline&ws=${ws}`, (p) => p.locator("[data-deal]", { hasText: "Quintero site rebuild" }), "the deal");
      await card.getByText("Quintero site rebuild", { exact: true }).click();
      return c.page.getByTestId("deal-form");
    },
    close: async (form) => {
      await form.getByRole("button", { name: "Cancel", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
  },
  {
    name: "business details",
    synced: true,
    // The logo is a picked file; the invoices' own tests show it on the document.
    fields: [
      { label: "Business name", value: "Quintero Studio Ltd" },
      { label: "Address", value: "4 Mill Lane\nLeeds LS1 4AB" },
      { label: "Email", value: "accounts@quintero.test" },
      { label: "Phone", value: "+44 113 496 0000" },
      { label: "Tax / VAT number", value: "GB123456789" },
      { label: "Company number", value: "09876543" },
      { label: "Payment details", value: "Sort code 12-34-56\nAccount 12345678" },
      { label: "Payment terms", value: "Net 14" },
      { label: "Invoice footer", value: "Thank you for your business" },
      { label: "Mode", kind: "select", value: "Sequential" },
      { label: "Prefix", value: "QS-" },
      { label: "Next number", value: "42" },
      { label: "Apply tax to new invoices by default", kind: "check", value: true },
      { label: "Tax label", value: "GST" },
      { label: "Tax rate", value: "12.5" },
    ],
    open: (c) => businessDetails(c),
    save: async (form) => {
      await form.getByRole("button", { name: "Save", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
    reopen: (c) => businessDetails(c, "Quintero Studio Ltd"),
    close: async (form) => {
      await form.getByRole("button", { name: "Cancel", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
  },
  {
    name: "account profile",
    synced: true,
    // The photo is a picked file, the sign-in address changes through its own confirmed steps.
    fields: [
      { label: "First name", value: "Carmen" },
      { label: "Last name", value: "Ibáñez-Quintero" },
    ],
    open: (c) => settings(c),
    save: async (form) => {
      await form.getByRole("button", { name: "Save and Close" }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
    reopen: (c) => settings(c, "Carmen"),
    close: async (form) => {
      await form.getByRole("button", { name: "Cancel", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
  },
  {
    name: "billing rates",
    synced: true,
    // Cost first, then a click into Bill: the way a second value once went missing. The
    // category bands and their dated history are the rates screen's own tests.
    fields: [
      { label: "Cost / hr", value: "30" },
      // Leaving Cost saves it: its band comes back while Bill has the focus.
      { label: "Bill / hr", value: "80", settled: (f) => f.locator(".rates-badge").filter({ hasNotText: "Not set" }).waitFor({ timeout: patience }) },
    ],
    open: (c) => openUntil(c, `view=rates&ws=${ws}`, (p) => p.getByTestId("rates-default"), "the rates screen"),
    save: async (form, c) => {
      // A field saves as it is left.
      await form.getByLabel(/^\s*Bill \/ hr/).press("Tab");
      await until(async () => {
        const r = await c.harness.invoke("list_rates", { workspaceId: ws });
        return r.ok && r.value.some((b) => b.categoryId === null && b.billRate === 80 && b.costRate === 30);
      }, "the default band to be stored");
    },
    reopen: (c) =>
      openUntil(c, `view=rates&ws=${ws}`, (p) => p.getByTestId("rates-default").filter({ has: p.locator("input[value='80']") }), "the default band"),
    close: async () => {},
  },
  {
    name: "expense",
    synced: true,
    // A date in the month the timesheet opens on, unlike today's default.
    fields: [
      { label: "Date", value: expenseDay.typed, shows: expenseDay.shown },
      { label: "Cost", value: "42.5", shows: "42.50" },
      { label: "Description", value: "Train to Leeds, return" },
      { label: "Currency", kind: "select", value: "EUR - Euro" },
      { label: "Re-bill this to the client", kind: "check", value: true },
      { label: "Bill amount", value: "55", shows: "55.00" },
    ],
    open: async (c) => {
      await c.page.goto(`${c.harness.url}/index.html?view=timesheet&ws=${ws}`);
      await c.page.getByTestId("ts-add-expense").click({ timeout: patience });
      return c.page.getByTestId("expense-dialog");
    },
    save: async (form) => {
      await form.getByTestId("expense-save").click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
    reopen: async (c) => {
      const row = await openUntil(c, `view=timesheet&ws=${ws}`, (p) => p.getByTestId("expenses-card").getByRole("row").filter({ hasText: "Train to Leeds, return" }), "the expense");
      await row.getByRole("button", { name: "Edit expense" }).click();
      return c.page.getByTestId("expense-dialog");
    },
    close: async (form) => {
      await form.getByRole("button", { name: "Cancel", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
  },
  {
    name: "invoice draft",
    synced: true,
    // Two lines: one priced by quantity and unit, one by its amount. The terms are typed
    // before the due date, which they would otherwise set. Importing time and the retainer
    // line are the invoices screen's own tests.
    fields: [
      { label: "Line 1 description", value: "Design sprint, week 1", find: (f) => line(f, 0, "Description") },
      { label: "Line 1 qty", value: "12.5", find: (f) => line(f, 0, "Qty") },
      { label: "Line 1 unit", value: "80", shows: "80.00", find: (f) => line(f, 0, "Unit") },
      { label: "Line 2 description", value: "Hosting, March", find: (f) => line(f, 1, "Description") },
      { label: "Line 2 amount", value: "250.5", shows: "250.50", find: (f) => line(f, 1, "Amount") },
      { label: "Add tax", kind: "check", value: true },
      { label: "Line 2 taxable", kind: "check", value: false, find: (f) => line(f, 1, "Taxable") },
      { label: "Tax label", value: "GST", find: (f) => f.getByLabel("Tax label", { exact: true }) },
      { label: "Tax rate", value: "12.5", find: (f) => f.getByLabel("Tax rate", { exact: true }) },
      { label: "Made out to (company)", value: "Quintero Holdings" },
      { label: "For the attention of", value: "Carola Quintero-Öst" },
      { label: "Their address", value: "4 Mill Lane\nLeeds LS1 4AB" },
      { label: "Payment terms", value: "21", find: (f) => f.getByLabel("Payment terms in days") },
      { label: "Due date", value: "04302027", shows: "04/30/2027" },
      { label: "Notes (shown on the invoice)", value: "Thank you - second half due on delivery" },
    ],
    open: async (c) => {
      await c.page.goto(`${c.harness.url}/index.html?view=invoices&ws=${ws}`);
      await c.page.getByTestId("inv-new").click({ timeout: patience });
      const editor = c.page.getByTestId("inv-editor");
      for (let i = 0; i < 2; i++) await editor.getByRole("button", { name: "Add line", exact: true }).click();
      return editor;
    },
    save: async (form) => {
      await form.getByTestId("inv-save").click();
      await form.getByTestId("inv-save").filter({ hasText: "Saved" }).waitFor({ timeout: patience });
    },
    reopen: async (c) => {
      const row = await openUntil(c, `view=invoices&ws=${ws}`, (p) => p.getByTestId("inv-list").getByRole("row").filter({ hasText: "Draft" }), "the draft");
      await row.getByRole("button", { name: "Open", exact: true }).click();
      return c.page.getByTestId("inv-editor");
    },
    close: async (form) => {
      await form.getByRole("button", { name: "‹ Invoices" }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
  },
];

// The account menu's Settings, on its account section; `named`: once it shows that first name.
async function settings(c, named) {
  const dialog = c.page.getByTestId("settings-dialog");
  await until(async () => {
    await c.page.goto(`${c.harness.url}/`);
    await c.page.getByRole("button", { name: "Account" }).click({ timeout: patience });
    await c.page.getByRole("menuitem", { name: "Settings" }).click();
    await dialog.getByTestId("settings-account").waitFor({ timeout: patience });
    if (!named || (await dialog.getByLabel(/^\s*First name/).inputValue()) === named) return true;
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    return false;
  }, `the settings${named ? ` of ${named}` : ""}`);
  return dialog;
}

// The invoices screen's "Business details"; `named`: once the details carry that name.
async function businessDetails(c, named) {
  const dialog = c.page.getByTestId("business-details");
  await until(async () => {
    await c.page.goto(`${c.harness.url}/index.html?view=invoices&ws=${ws}`);
    await c.page.getByRole("button", { name: "Business details" }).click();
    await dialog.waitFor({ timeout: patience });
    if (!named || (await dialog.getByLabel(/^\s*Business name/).inputValue()) === named) return true;
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    return false;
  }, `the business details${named ? ` of ${named}` : ""}`);
  return dialog;
}

// The home card's menu, "Edit workspace".
async function editWorkspace(c, name) {
  const menu = await openUntil(c, "", (p) => p.getByRole("button", { name: `${name} menu`, exact: true }), `the card of ${name}`);
  await menu.click();
  await c.page.getByRole("menuitem", { name: "Edit workspace" }).click();
  return c.page.getByTestId("edit-workspace");
}

for (const form of forms) {
  test(`the ${form.name} form keeps every value typed`, async () => {
    await roundTrip(world, form);
  });
}

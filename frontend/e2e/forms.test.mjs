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
// The day the timesheet and calendar rows are typed on, so that what they date in March 2027
// is in the period and month those screens open on, whatever the day the tests run.
const SHEET_DAY = new Date(2027, 2, 17, 12);

before(async () => {
  world = await startComputers();
  const first = await world.computer();
  const made = await first.harness.invoke("create_workspace", { input: { name: WORKSPACE, colour: "#534AB7" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  const project = await first.harness.invoke("create_project", { input: { name: "Quintero retainer", workspaceId: ws } });
  assert.equal(project.ok, true, project.error);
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
    name: "time entry",
    synced: true,
    // The dialog's "How" says how the time is given, not what is kept: the entry reads back as
    // a start and an end. "Person" shows only to a team's owner, logging for a teammate.
    // Each time is followed by a typed field: a time field reads what was typed as it is left.
    fields: [
      { label: "Day", value: "03092027", shows: "03/09/2027", find: (f) => f.getByLabel("Day", { exact: true }) },
      { label: "Start", value: "0905", shows: "09:05", find: (f) => f.getByLabel("Start", { exact: true }) },
      { label: "End", value: "1040", shows: "10:40", find: (f) => f.getByLabel("End", { exact: true }) },
      { label: "Note", value: "Walked the data rooms\nBilled with the retainer" },
      { label: "Task", kind: "select", value: "Meeting" },
      { label: "Project", kind: "select", value: "Quintero retainer" },
    ],
    open: async (c) => {
      await c.page.clock.setFixedTime(SHEET_DAY);
      await c.page.goto(`${c.harness.url}/index.html?view=timesheet&ws=${ws}`);
      await c.page.getByTestId("ts-add").click({ timeout: patience });
      return c.page.getByTestId("entry-dialog");
    },
    save: async (form) => {
      await form.getByTestId("entry-save").click();
      // No rate is set in this workspace: the dialog asks once whether to keep the time anyway.
      const anyway = form.getByTestId("entry-coverage").getByRole("button", { name: "Save anyway" });
      await until(async () => {
        if ((await form.count()) === 0) return true;
        if (await anyway.isVisible()) await anyway.click();
        return false;
      }, "the time saved");
    },
    reopen: async (c) => {
      await c.page.clock.setFixedTime(SHEET_DAY);
      const row = await openUntil(c, `view=timesheet&ws=${ws}`, (p) => p.locator("[data-entry]", { hasText: "Walked the data rooms" }), "the time entry");
      await row.getByRole("button", { name: "Meeting", exact: true }).click();
      return c.page.getByTestId("entry-dialog");
    },
    close: async (form) => {
      await form.getByRole("button", { name: "Cancel", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
  },
  {
    name: "task",
    synced: true,
    // A repeat makes a series (the calendar's own tests read series back); tags are made in
    // their own dialog and attachments are picked files; the calendar choice moves the task to
    // another workspace; the estimate is offered for a task of a whole day, this one has hours.
    fields: [
      { label: "Title", value: "Quintero board pack", find: (f) => f.getByLabel("Title", { exact: true }) },
      { label: "Date", value: "03162027", shows: "03/16/2027", find: (f) => f.getByLabel("Date", { exact: true }) },
      { label: "Start", value: "1415", shows: "14:15", find: (f) => f.getByLabel("Start", { exact: true }) },
      { label: "End", value: "1545", shows: "15:45", find: (f) => f.getByLabel("End", { exact: true }) },
      { label: "Buffer before", value: "10" },
      { label: "Buffer after", value: "15" },
      { label: "Notes", value: "Print six copies\nBring the seal", find: (f) => f.getByLabel("Notes", { exact: true }) },
      { label: "Remind", kind: "select", value: "15 min before" },
      { label: "Out of office", kind: "check", value: true },
      { label: "Category", kind: "select", value: "Meeting" },
      { label: "Priority", kind: "select", value: "High" },
      { label: "Colour", kind: "pick", value: true, find: (f) => f.getByRole("button", { name: "#1D9E75", exact: true }) },
    ],
    open: async (c) => {
      await c.page.clock.setFixedTime(SHEET_DAY);
      await c.page.goto(`${c.harness.url}/index.html?view=calendar&ws=${ws}`);
      await c.page.getByTestId("calendar-screen").waitFor({ timeout: patience });
      await c.page.getByRole("button", { name: "New", exact: true }).click();
      return c.page.getByTestId("entry-editor");
    },
    save: async (form) => {
      await form.getByRole("button", { name: "Save", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
    reopen: async (c) => {
      await c.page.clock.setFixedTime(SHEET_DAY);
      const chip = await openUntil(c, `view=calendar&ws=${ws}`, (p) => p.locator('[data-entry="Quintero board pack"]'), "the task");
      await chip.click();
      return c.page.getByTestId("entry-editor");
    },
    close: async (form) => {
      await form.getByRole("button", { name: "Cancel", exact: true }).click();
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

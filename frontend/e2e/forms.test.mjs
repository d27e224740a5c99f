// Every form that keeps what a person types: each field filled with a value unlike its
// default, typed one key at a time, saved, and found again after a reopen, a restart and,
// where the record syncs, on the account's other computer. One entry per form.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { openWorld } from "./world.mjs";
import { patience, until } from "./harness.mjs";
import { roundTrip, typeInto } from "./roundtrip.mjs";
import { openTomorrowsEntry } from "./calendarDay.mjs";

const world = openWorld("computers");
let ws;
let calWs;
const WORKSPACE = "Quintero Round Trip";
const CALENDAR = "Quintero Calendar";
// The day the timesheet and calendar rows are typed on, so that what they date in March 2027
// is in the period and month those screens open on, whatever the day the tests run.
const SHEET_DAY = new Date(2027, 2, 17, 12);
// Tomorrow, as the date fields show a day (month/day/year) and as it is typed (digits only).
const tomorrow = (() => {
  const d = new Date();
  d.setDate(d.getDate() + 1);
  const text = [d.getMonth() + 1, d.getDate()].map((n) => String(n).padStart(2, "0")).join("/") + `/${d.getFullYear()}`;
  return { text, typed: text.replaceAll("/", "") };
})();

before(async () => {
  await world.ready;
  const first = await world.computer();
  const made = await first.harness.invoke("create_workspace", { input: { name: WORKSPACE, colour: "#534AB7" } });
  assert.equal(made.ok, true, made.error);
  ws = made.value.id;
  const cal = await first.harness.invoke("create_workspace", { input: { name: CALENDAR, colour: "#1D9E75" } });
  assert.equal(cal.ok, true, cal.error);
  calWs = cal.value.id;
  const project = await first.harness.invoke("create_project", { input: { name: "Quintero retainer", workspaceId: ws } });
  assert.equal(project.ok, true, project.error);
  for (const [command, args] of [
    ["toggle_bookmark", { workspaceId: ws, url: "https://quintero.test/plans", title: "Plans" }],
    ["create_tag", { name: "Quarterly", colour: "#E11D48" }],
    ["create_category", { workspaceId: calWs, name: "Client meetings", chargeable: true, global: false }],
  ]) {
    const r = await first.harness.invoke(command, args);
    assert.equal(r.ok, true, `${command}: ${r.error}`);
  }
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
    name: "calendar event",
    synced: true,
    // Attachments are picked files (the calendar's own tests add and open them); the people
    // list needs a team.
    fields: [
      { label: "Event", kind: "pick", value: true, find: (f) => f.getByRole("group", { name: "Type" }).getByRole("button", { name: "Event", exact: true }) },
      { label: "Title", value: "Quintero quarterly review" },
      { label: "From", value: tomorrow.typed, shows: tomorrow.text, find: (f) => f.getByLabel("From", { exact: true }) },
      { label: "Start", value: "0915", shows: "09:15", find: (f) => f.getByLabel("Start", { exact: true }) },
      { label: "End", value: "1040", shows: "10:40", find: (f) => f.getByLabel("End", { exact: true }) },
      { label: "Remind", kind: "select", value: "15 min before" },
      { label: "Repeats", kind: "select", value: "Weekly" },
      { label: "Out of office", kind: "check", value: true },
      { label: "Availability", kind: "select", value: "Show as free" },
      { label: "Buffer before", value: "10" },
      { label: "Buffer after", value: "15" },
      { label: "Calendar", kind: "select", value: CALENDAR },
      { label: "Category", kind: "select", value: "Client meetings" },
      { label: "Notes", value: "Bring the Q1 figures\nRoom 4B" },
      { label: "Priority", kind: "select", value: "High" },
      // The tags of an entry are kept by the computer that set them: their links to entries
      // are not among the synced records (the tags themselves are).
      { label: "Quarterly", kind: "pick", value: true, stays: "an entry's tags are not synced", find: (f) => f.getByTestId("tag-chips").getByRole("button", { name: "Quarterly", exact: true }) },
      { label: "Colour", kind: "pick", value: true, find: (f) => f.getByRole("button", { name: "#B94AB7", exact: true }) },
    ],
    open: async (c) => {
      await c.page.goto(`${c.harness.url}/index.html?view=calendar`);
      await c.page.getByRole("button", { name: "New", exact: true }).click({ timeout: patience });
      return c.page.getByTestId("entry-editor");
    },
    save: async (form) => {
      await form.getByRole("button", { name: "Save", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
    // Tomorrow's day: the first of the weekly series.
    reopen: (c) => openTomorrowsEntry(c, "Quintero quarterly review"),
    close: async (form) => {
      await form.getByRole("button", { name: "Cancel", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
  },
  {
    name: "project",
    synced: true,
    fields: [
      { label: "Name", value: "Quintero brand refresh" },
      { label: "Colour", kind: "pick", value: true, find: (f) => f.getByRole("radio", { name: "#0EA5E9" }) },
      {
        // A new project's status is a row of buttons; an edit shows it as a menu's pill.
        label: "Status",
        value: "On hold",
        fill: (f) => f.getByRole("button", { name: "On hold", exact: true }).click(),
        read: async (f) => (await f.getByRole("button", { name: "Status", exact: true }).textContent()).trim(),
      },
      { label: "Calendar", kind: "select", value: CALENDAR },
      { label: "Start", value: tomorrow.typed, shows: tomorrow.text },
      { label: "Due", value: "06302027", shows: "06/30/2027" },
      { label: "Fixed fee (billing)", kind: "pick", value: true, find: (f) => f.getByRole("button", { name: "Fixed fee", exact: true }) },
      { label: "Fixed fee", value: "2450" },
      { label: "Notes", value: "Logo, type and colours\nSign-off by Carola" },
    ],
    open: async (c) => {
      await c.page.goto(`${c.harness.url}/index.html?view=calendar`);
      await c.page.getByTestId("calendar-screen").getByRole("button", { name: "Projects", exact: true }).click({ timeout: patience });
      await c.page.getByTestId("projects-panel").getByRole("button", { name: "New project" }).click();
      return c.page.getByTestId("project-form");
    },
    save: async (form) => {
      await form.getByRole("button", { name: "Create project", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
    reopen: async (c) => {
      const row = c.page.getByTestId("projects-panel").locator('[data-project="Quintero brand refresh"]');
      await until(async () => {
        await c.page.goto(`${c.harness.url}/index.html?view=calendar`);
        await c.page.getByTestId("calendar-screen").getByRole("button", { name: "Projects", exact: true }).click({ timeout: patience });
        try {
          await row.waitFor({ timeout: 3000 });
          return true;
        } catch {
          return false;
        }
      }, "the project");
      await row.getByRole("button", { name: "Edit project" }).click();
      return c.page.getByTestId("project-form");
    },
    close: async (form) => {
      await form.getByRole("button", { name: "Cancel", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
  },
  {
    name: "category",
    synced: true,
    // A category is typed into the list's last line and then shown as a row of the list.
    fields: [
      {
        label: "New category name",
        value: "Quintero travel",
        fill: (f) => typeInto(f.getByPlaceholder("New category name"), "Quintero travel"),
        read: async (f) => (await categoryRow(f).count()) === 1 ? (await categoryRow(f).locator(".cat-name").textContent()) : "(no row)",
      },
      {
        label: "Chargeable",
        value: false,
        fill: (f) => f.locator(".cat-footer").getByLabel("Chargeable").setChecked(false),
        read: async (f) => (await categoryRow(f).getByRole("switch").getAttribute("aria-checked")) === "true",
      },
      {
        label: "Available in all workspaces",
        value: true,
        fill: (f) => f.locator(".cat-footer").getByLabel("Available in all workspaces").setChecked(true),
        read: async (f) => (await categoryRow(f).locator(".cat-badge", { hasText: "Global" }).count()) === 1,
      },
    ],
    open: async (c) => {
      await c.page.goto(`${c.harness.url}/index.html?view=categories&ws=${ws}`);
      return c.page.getByTestId("categories");
    },
    save: async (form) => {
      await form.locator(".cat-footer").getByRole("button", { name: "Add", exact: true }).click();
      await categoryRow(form).waitFor({ timeout: patience });
    },
    reopen: async (c) => {
      await openUntil(c, `view=categories&ws=${ws}`, (p) => categoryRow(p.getByTestId("categories")), "the category");
      return c.page.getByTestId("categories");
    },
    close: async () => {},
  },
  {
    name: "bookmark",
    synced: true,
    // A bookmark is made by the toolbar's star from the page it is on; its name is what is typed.
    fields: [
      {
        label: "Name",
        value: "Quintero plans & drawings",
        fill: async (f) => {
          // A row's actions show while the pointer is on it.
          await bookmarkRow(f, "Plans").hover();
          await bookmarkRow(f, "Plans").getByRole("button", { name: "Rename", exact: true }).click();
          await typeInto(f.getByLabel("Name", { exact: true }), "Quintero plans & drawings");
        },
        read: async (f) => ((await bookmarkRow(f, "Quintero plans & drawings").count()) === 1 ? "Quintero plans & drawings" : "(no row)"),
      },
    ],
    // The manager is a page of the workspace's own window.
    open: async (c) => {
      await c.harness.invoke("open_workspace", { id: ws });
      await openUntil(c, `view=bookmarks&ws=${ws}`, (p) => bookmarkRow(p, "Plans"), "the bookmark");
      return c.page.getByTestId("bookmark-manager");
    },
    save: async (form) => {
      await form.getByRole("button", { name: "Save", exact: true }).click();
      await bookmarkRow(form, "Quintero plans & drawings").waitFor({ timeout: patience });
    },
    reopen: async (c) => {
      await c.harness.invoke("open_workspace", { id: ws });
      await openUntil(c, `view=bookmarks&ws=${ws}`, (p) => bookmarkRow(p, "Quintero plans & drawings"), "the renamed bookmark");
      return c.page.getByTestId("bookmark-manager");
    },
    close: async () => {},
  },
  {
    name: "working hours",
    synced: true,
    fields: [
      { label: "Timezone", value: "Europe/Lisbon" },
      { label: "Start", value: "0745", shows: "07:45" },
      { label: "End", value: "1615", shows: "16:15" },
      ...[["Mon", false], ["Sat", true]].map(([day, on]) => ({
        label: `Works ${day}`,
        kind: "pick",
        value: on,
        find: (f) => f.getByRole("group", { name: "Working days" }).getByRole("button", { name: day, exact: true }),
      })),
    ],
    open: (c) => workingHours(c),
    save: async (form) => {
      await form.getByRole("button", { name: "Save", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
    reopen: (c) => workingHours(c, "Europe/Lisbon"),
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
      // The draft was made (and synced) before its lines were typed: the row is the saved
      // draft once it shows their total, 12.5 x 80.00 + 250.50, with the tax on the first
      // line when new lines are taxable (as the business details typed before make them).
      const row = await openUntil(c, `view=invoices&ws=${ws}`, (p) => p.getByTestId("inv-list").getByRole("row").filter({ hasText: "Draft" }).filter({ hasText: /1,(250|375)\.50/ }), "the draft as saved");
      await row.getByRole("button", { name: "Open", exact: true }).click();
      return c.page.getByTestId("inv-editor");
    },
    close: async (form) => {
      await form.getByRole("button", { name: "‹ Invoices" }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
  },
  {
    name: "sign-in",
    synced: true,
    // The site is fixed once saved; "Save to" shows only inside a workspace, whose own tests
    // cover the scopes.
    fields: [
      { label: "Site", value: "door.quintero.test" },
      { label: "Username", value: "carola@quintero.test" },
      { label: "Password", value: "Qu1ntero-Door-9!" },
      { label: "Notes", value: "door code 4411\nback gate: 0716" },
    ],
    open: async (c) => {
      await vaultOpen(c, true);
      await passwordsScreen(c);
      await c.page.getByRole("button", { name: "Add", exact: true }).click();
      return c.page.getByTestId("pw-form");
    },
    save: async (form) => {
      await form.getByRole("button", { name: "Save", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
    reopen: async (c) => {
      await vaultOpen(c, false);
      await until(async () => {
        await passwordsScreen(c);
        return (await c.page.getByTestId("pw-row").filter({ hasText: "door.quintero.test" }).count()) === 1;
      }, "the sign-in");
      await c.page.getByTestId("pw-row").filter({ hasText: "door.quintero.test" }).click();
      await c.page.getByTestId("pw-detail").getByRole("button", { name: "Edit", exact: true }).click();
      return c.page.getByTestId("pw-form");
    },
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
      // The calendar opens on the view last chosen on that computer: the month shows the task's day.
      await c.page.goto(`${c.harness.url}/index.html?view=calendar&ws=${ws}`);
      await c.page.getByRole("button", { name: "month", exact: true }).click({ timeout: patience });
      const chip = await openUntil(c, `view=calendar&ws=${ws}`, (p) => p.getByTestId("month-view").locator('[data-entry="Quintero board pack"]'), "the task");
      await chip.click();
      return c.page.getByTestId("entry-editor");
    },
    close: async (form) => {
      await form.getByRole("button", { name: "Cancel", exact: true }).click();
      await form.waitFor({ state: "detached", timeout: patience });
    },
  },
];

// Team Capacity's "My working hours"; `zone`: once the hours carry that zone.
async function workingHours(c, zone) {
  const dialog = c.page.getByTestId("working-hours");
  await until(async () => {
    await c.page.goto(`${c.harness.url}/index.html?view=capacity&ws=${ws}`);
    await c.page.getByRole("button", { name: "My working hours" }).click({ timeout: patience });
    await dialog.getByLabel("Timezone").waitFor({ timeout: patience });
    if (!zone || (await dialog.getByLabel("Timezone").inputValue()) === zone) return true;
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    return false;
  }, `the working hours${zone ? ` in ${zone}` : ""}`);
  return dialog;
}

const bookmarkRow = (within, title) => within.getByTestId("bmm-bookmark-row").filter({ has: (within.page?.() ?? within).locator(".bmm-title", { hasText: new RegExp(`^${title}$`) }) });
const categoryRow = (list) => list.locator(".cat-row", { has: list.page().getByRole("button", { name: "Quintero travel", exact: true }) });

const MASTER = "Quintero master password 7";

// The computer's vault open: set up on the first computer (`first`), else unlocked with the
// master password once the vault has reached it.
async function vaultOpen(c, first) {
  if (first && (await c.harness.invoke("vault_status")).value === "unset") {
    const made = await c.harness.invoke("vault_setup", { masterPassword: MASTER });
    assert.equal(made.ok, true, made.error);
  }
  await until(async () => {
    if ((await c.harness.invoke("vault_status")).value === "unlocked") return true;
    return (await c.harness.invoke("vault_unlock", { masterPassword: MASTER })).ok;
  }, "the vault open");
}

// The rail's Passwords, from the home screen.
async function passwordsScreen(c) {
  await c.page.goto(`${c.harness.url}/`);
  await c.page.locator('[data-rail="passwords"]').click({ timeout: patience });
  await c.page.getByTestId("pw-credentials").waitFor({ timeout: patience });
}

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

// An invitation is sent, not reopened: what was typed is found in the pending row and its
// editor (on this computer, after a restart and on the other one) and in the mail it sent.
test("the invitation form keeps every value typed", async () => {
  const [first] = world.computers;
  const team = await first.harness.invoke("create_workspace", { input: { name: "Quintero Team", colour: "#E24B4A" } });
  assert.equal(team.ok, true, team.error);
  const teamWs = team.value.id;
  const pushed = await first.harness.invoke("sync_push");
  assert.equal(pushed.ok, true, pushed.error);
  const seeded = await world.server.control("POST", "/control/teams", {
    workspaceId: teamWs,
    owner: first.accountId,
    members: [{ email: "bo@quintero.test", role: "member" }],
  });
  assert.equal(seeded.status, 200, JSON.stringify(seeded.body));
  const INVITEE = "dana.ops@quintero.test";
  const MESSAGE = "Hi Dana - the Quintero files are in here.\nSee you Monday";

  const teamScreen = async (c) => {
    await until(async () => {
      // A new document each time: the list is read when the screen opens.
      await c.page.goto("about:blank");
      await c.page.goto(`${c.harness.url}/#/teams`);
      const row = c.page.getByTestId("team-row").filter({ hasText: "Quintero Team" });
      try {
        await row.waitFor({ timeout: 3000 });
      } catch {
        return false;
      }
      await row.click();
      return true;
    }, "the team");
    await c.page.getByTestId("team-screen").waitFor({ timeout: patience });
  };
  const pendingRole = async (c) => {
    await teamScreen(c);
    const row = c.page.getByTestId("pending-row").filter({ hasText: INVITEE });
    await until(async () => {
      if ((await row.count()) > 0) return true;
      await teamScreen(c);
      return false;
    }, "the pending invitation");
    await row.click();
    const editor = c.page.getByTestId("member-editor");
    return (await editor.getByRole("group", { name: "Access level" }).getByRole("button", { pressed: true }).textContent()).trim();
  };

  await teamScreen(first);
  await first.page.getByRole("button", { name: "Invite members" }).click();
  const dialog = first.page.getByRole("dialog");
  await typeInto(dialog.getByLabel("Email addresses"), INVITEE);
  await dialog.getByRole("button", { name: "Add", exact: true }).click();
  await dialog.getByRole("group", { name: `Role for ${INVITEE}` }).getByRole("button", { name: "Admin", exact: true }).click();
  await typeInto(dialog.getByPlaceholder("Hey team - sharing access so we can collaborate…"), MESSAGE);
  await dialog.getByRole("button", { name: "Send invitation" }).click();
  // An address with no account yet keeps the dialog open to say so.
  await dialog.getByRole("status").or(first.page.getByTestId("pending-row").filter({ hasText: INVITEE })).first().waitFor({ timeout: patience });
  if (await dialog.isVisible()) await first.page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached", timeout: patience });

  assert.equal(await pendingRole(first), "Admin");
  const mails = JSON.stringify((await world.server.control("GET", "/control/mail")).body);
  assert.ok(mails.includes(INVITEE), "the invitation is mailed to the address typed");
  assert.ok(mails.includes(JSON.stringify(MESSAGE).slice(1, -1)), `the mail carries the message typed: ${mails}`);
  await world.restart(first);
  assert.equal(await pendingRole(first), "Admin", "after a restart");
  const second = world.computers[1] ?? (await world.computer(first.email));
  assert.equal(await pendingRole(second), "Admin", "on the account's other computer");
});

for (const form of forms) {
  test(`the ${form.name} form keeps every value typed`, async () => {
    await roundTrip(world, form);
  });
}

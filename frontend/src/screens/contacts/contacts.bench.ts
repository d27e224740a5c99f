// Contacts in the front end: decoding and parsing a 10,000-row CSV of about 3 MB (target:
// under 300 ms), building the export of 10,000 contacts (under 200 ms), and the hub's
// search over 10,000 (under 50 ms per keystroke).
// Run: npx vitest bench src/screens/contacts
import { bench, describe } from "vitest";
import { buildContactsCsv, convertRow, initialMatching, readCsvBytes } from "./csv";
import { filterContacts, sortContacts } from "./hub";
import { hubContact } from "./testContacts";

const contacts = Array.from({ length: 10_000 }, (_, i) =>
  hubContact(`Person ${(i * 7919) % 10_000}`, {
    id: `c${i}`,
    email: `person${i}@example.test`,
    company: `Company ${i % 300}`,
    role: "Head of Things",
    phone: `+44 20 7946 ${String(i).padStart(4, "0")}`,
    tags: '["vip","lead"]',
    notes: "Met at the conference; follow up about the \"big\" project.\nSecond line of notes that runs on a while.".repeat(2),
    workspaceName: `Workspace ${i % 50}`,
  }),
);
const csvBytes = new TextEncoder().encode(buildContactsCsv(contacts));

describe("10,000 contacts", () => {
  bench(`decode and parse ${(csvBytes.length / 1e6).toFixed(1)} MB`, () => {
    const read = readCsvBytes("big.csv", csvBytes);
    if (!read.ok) throw new Error(read.error);
    const matching = initialMatching(read.rows, true);
    for (const row of read.rows.slice(1)) convertRow(row, matching, new Set(), false);
  });
  bench("build the export", () => void buildContactsCsv(contacts));
  bench("hub search keystroke", () => void sortContacts(filterContacts(contacts, { workspace: "", tag: "", search: "company 12" }), "name", false));
});

// The timesheet in the front end, reported and never asserted: the workbook of a year of
// entries (target: under 2 s), a client PDF of 200 activities (under 300 ms) and the
// summary of a year.
// Run: npx vitest bench src/screens/timetrack
import { bench, describe } from "vitest";
import { summariseByCategory, valueEntry, type TimeEntry } from "./billing";
import { drawClientTimesheet, type PdfWriter } from "./clientPdf";
import { buildTimesheetLines, buildTimesheetWorkbook } from "./workbook";

const start = Math.floor(new Date(2025, 0, 1).getTime() / 1000);
const entries: TimeEntry[] = Array.from({ length: 26_000 }, (_, i) => ({
  id: `e${i}`,
  account: i % 5 === 0 ? `acc-${i % 7}` : null,
  categoryId: `c${i % 300}`,
  categoryName: `Category ${i % 300}`,
  chargeable: i % 11 !== 0,
  startedAtUnix: start + Math.floor(i * (365 * 86400) / 26_000),
  durationSeconds: 300 + ((i * 37) % 5400),
  projectId: i % 3 === 0 ? `p${i % 40}` : null,
  note: i % 4 === 0 ? "Worked on the thing, then the other thing" : null,
  invoiceId: null,
}));
const rates = new Map<string, { costMinor: number; billMinor: number }>();
const settings = { incrementMinutes: 15, billingMode: "start" };
const projects = new Map(Array.from({ length: 40 }, (_, i) => [`p${i}`, `Project ${i}`]));

// A writer that measures text as jsPDF's Helvetica roughly does, without making a file.
const writer = (): PdfWriter => ({
  width: 595.28, height: 841.89, font: () => {}, grey: () => {}, text: () => {}, rule: () => {},
  imageSize: () => null, image: () => {}, textWidth: (s) => s.length * 5, wrap: (s) => [s], addPage: () => {}, dataUri: () => "data:,",
});

describe("a year of time", () => {
  bench("summary by category of 26,000 entries", () => {
    summariseByCategory(entries, settings, rates);
  });
  bench("workbook of 26,000 entries", () => {
    const lines = buildTimesheetLines(entries, (e) => valueEntry(e, rates, settings), (e) => (e.account ? "Teammate" : "You"), null, projects);
    buildTimesheetWorkbook({
      title: "Acme", generatedBy: "me@x.test", periodLabel: "2025", startDate: "2025/01/01", endDate: "2025/12/31", currency: "GBP", lines,
      kpis: { workedSeconds: 1, costMinor: 0, billableMinor: 0, plMinor: 0, effRate: null, marginPct: null }, billing: { incrementMinutes: 15, mode: "start" },
    });
  }, { iterations: 3 });
  bench("client PDF layout of 200 activities", () => {
    const rows = Array.from({ length: 200 }, (_, i) => ({ name: `Activity ${i}`, chargeable: true, billedSeconds: 3600 + i, billableMinor: 10000 }));
    drawClientTimesheet(writer(), { biz: { bizName: "Studio" }, workspaceName: "Acme", periodLabel: "March", summary: { rows }, settings: { currency: "GBP", incrementMinutes: 15, billingMode: "start" }, includeValue: true });
  });
});

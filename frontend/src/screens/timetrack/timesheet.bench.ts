// The timesheet in the front end, reported and never asserted: the workbook of a year of
// entries (target: under 2 s, and under 150 MB of heap), a client PDF of 200 activities
// made by jsPDF itself (under 300 ms) and the summary of a year.
// Run: NODE_OPTIONS=--expose-gc npx vitest bench --run src/screens/timetrack/timesheet.bench.ts
// (with the collector exposed, the heap figure starts from a collected heap).
import { bench, describe } from "vitest";
import { summariseByCategory, valueEntry, type TimeEntry } from "../../model/time/billing";
import { buildClientTimesheetPdf, drawClientTimesheet, type PdfWriter } from "./clientPdf";
import { buildTimesheetLines, buildTimesheetWorkbook } from "../../model/time/workbook";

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

const workbookOfYear = () => {
  const lines = buildTimesheetLines(entries, (e) => valueEntry(e, rates, settings), (e) => (e.account ? "Teammate" : "You"), null, projects);
  return buildTimesheetWorkbook({
    title: "Acme", generatedBy: "me@x.test", periodLabel: "2025", startDate: "2025/01/01", endDate: "2025/12/31", currency: "GBP", lines,
    kpis: { workedSeconds: 1, costMinor: 0, billableMinor: 0, plMinor: 0, effRate: null, marginPct: null }, billing: { incrementMinutes: 15, mode: "start" },
  });
};
const pdfInput = (includeValue: boolean) => ({
  biz: { bizName: "Studio" }, workspaceName: "Acme", periodLabel: "March",
  summary: { rows: Array.from({ length: 200 }, (_, i) => ({ name: `Activity ${i}`, chargeable: true, billedSeconds: 3600 + i, billableMinor: 10000 })) },
  settings: { currency: "GBP", incrementMinutes: 15, billingMode: "start" }, includeValue,
});

// The heap the workbook of a year takes while it is made: sampled as the workbook is
// finished, over a collected heap where the collector is exposed (else the figure also
// counts earlier garbage, so reads high).
{
  const node = globalThis as unknown as { gc?: () => void; process: { memoryUsage(): { heapUsed: number } } };
  const gc = node.gc;
  gc?.();
  const before = node.process.memoryUsage();
  const t0 = performance.now();
  const made = workbookOfYear();
  const ms = performance.now() - t0;
  const after = node.process.memoryUsage();
  const mb = (n: number) => (n / 1048576).toFixed(1);
  console.log(
    `workbook of 26,000 entries: ${ms.toFixed(0)} ms cold (target 2 s); heap ${mb(after.heapUsed - before.heapUsed)} MB above the start, ` +
      `${mb(after.heapUsed)} MB in all (target 150 MB; collector ${gc ? "exposed" : "not exposed"}); ${mb(made.length)} MB of base64 out`,
  );
  const p0 = performance.now();
  await buildClientTimesheetPdf(pdfInput(true));
  console.log(`client PDF of 200 activities with jsPDF, first (cold) run: ${(performance.now() - p0).toFixed(0)} ms (target 300 ms)`);
}

describe("a year of time", () => {
  bench("summary by category of 26,000 entries", () => {
    summariseByCategory(entries, settings, rates);
  });
  bench("workbook of 26,000 entries", () => {
    workbookOfYear();
  }, { iterations: 3 });
  bench("client PDF layout of 200 activities", () => {
    drawClientTimesheet(writer(), pdfInput(true));
  });
  bench("client PDF of 200 activities with jsPDF (value column)", async () => {
    await buildClientTimesheetPdf(pdfInput(true));
  }, { iterations: 10 });
});

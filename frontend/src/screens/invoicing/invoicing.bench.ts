// Invoicing in the front end, reported and never asserted: an invoice of 200 lines drawn
// through the PDF writer beside jsPDF writing the same text bare (target: under 150 ms),
// and a year of 26,000 entries in 200 (person, category) groups valued with the rates
// looked up twice per group whose rate did not change (target: under 50 ms), with its heap.
// Run: NODE_OPTIONS=--expose-gc npx vitest bench --run src/screens/invoicing/invoicing.bench.ts
import { bench, describe } from "vitest";
import { lookupEntryRates, summariseByCategory, type TimeEntry } from "../../model/time/billing";
import { jspdfWriter } from "../../ui/pdfWriter";
import { drawInvoice, type DocInvoice } from "./document";

const lines = Array.from({ length: 200 }, (_, i) => ({
  description: `Line ${i}: design and build work on the second phase of the project`,
  quantity: 1.5,
  unitPriceMinor: 8550,
  amountMinor: 12825,
  groupLabel: i % 3 === 0 ? "Labs" : null,
}));
const invoice: DocInvoice = {
  businessSnapshot: JSON.stringify({ name: "Studio", address: "1 High St\nLeeds", email: "hi@studio.test", paymentTerms: "Net 30", footer: "Thank you" }),
  clientSnapshot: JSON.stringify({ name: "Sam", company: "Acme Ltd", address: "2 Low Rd" }),
  currency: "GBP", number: "INV-0001", issueDate: 1_750_000_000, dueDate: null, periodStart: 1_747_000_000, periodEnd: 1_750_000_000,
  subtotalMinor: 2_565_000, taxLabel: "VAT", taxRateBps: 2000, taxAmountMinor: 513_000, totalMinor: 3_078_000, notes: "Paid within 30 days please", lines,
};

// The same text calls on jsPDF with no layout of ours: what the document's own work adds.
async function bare(): Promise<void> {
  const { jsPDF } = await import("jspdf");
  const doc = new jsPDF({ unit: "pt", format: "a4" });
  let y = 56;
  for (const l of lines) {
    doc.text(doc.splitTextToSize(l.description, 250) as string[], 48, y);
    doc.text("1.5", 317, y, { align: "right" });
    doc.text("£85.50", 407, y, { align: "right" });
    doc.text("£128.25", 547, y, { align: "right" });
    y += 28;
    if (y > 712) {
      doc.addPage();
      y = 56;
    }
  }
  doc.output("datauristring");
}

const start = Math.floor(new Date(2025, 0, 1).getTime() / 1000);
// Group g of 200: 100 categories, each of the account's own time and of one teammate's.
const entries: TimeEntry[] = Array.from({ length: 26_000 }, (_, i) => ({
  id: `e${i}`,
  account: i % 200 < 100 ? null : "acc-1",
  categoryId: `c${i % 100}`,
  categoryName: `Category ${i % 100}`,
  chargeable: i % 11 !== 0,
  startedAtUnix: start + Math.floor((i * (365 * 86400)) / 26_000),
  durationSeconds: 300 + ((i * 37) % 5400),
  projectId: null,
  note: null,
  invoiceId: null,
}));
let calls = 0;
const resolve = async () => {
  calls++;
  return { costRate: 40, billRate: 85.5 };
};
const noBands = async () => [];
async function valueYear() {
  const rates = await lookupEntryRates("w", entries, null, resolve, noBands);
  return summariseByCategory(entries, { incrementMinutes: 15, billingMode: "start", currency: "GBP" }, rates);
}

{
  const node = globalThis as unknown as { gc?: () => void; process: { memoryUsage(): { heapUsed: number } } };
  node.gc?.();
  const before = node.process.memoryUsage().heapUsed;
  calls = 0;
  const t0 = performance.now();
  await valueYear();
  const ms = performance.now() - t0;
  const after = node.process.memoryUsage().heapUsed;
  const groups = new Set(entries.map((e) => `${e.account ?? ""}|${e.categoryId}`)).size;
  console.log(`26,000 entries in ${groups} groups valued: ${ms.toFixed(1)} ms cold (target 50 ms), ${calls} rate lookups; heap +${((after - before) / 1048576).toFixed(1)} MB (collector ${node.gc ? "exposed" : "not exposed"})`);
  const p0 = performance.now();
  drawInvoice(await jspdfWriter(), invoice);
  console.log(`invoice of 200 lines with jsPDF, first (cold) run: ${(performance.now() - p0).toFixed(0)} ms (target 150 ms)`);
}

describe("invoicing", () => {
  bench("invoice of 200 lines drawn with jsPDF", async () => {
    const w = await jspdfWriter();
    drawInvoice(w, invoice);
    w.dataUri();
  }, { iterations: 10 });
  bench("jsPDF writing the same 200 lines bare", async () => {
    await bare();
  }, { iterations: 10 });
  bench("26,000 entries in 200 groups valued", async () => {
    await valueYear();
  }, { iterations: 10 });
});

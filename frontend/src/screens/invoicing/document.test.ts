import { afterEach, describe, expect, it, vi } from "vitest";
import type { Backend } from "../../bridge/commands";
import type { PdfWriter } from "../../ui/pdfWriter";
import { drawInvoice, fileInvoicePdf, groupInvoiceLines, invoicePdfBase64, type DocInvoice } from "./document";

type Op = { op: string; args: unknown[]; page: number; font: string; grey: number };

// Records every drawing call with its page, font and grey; text is 5 points a character
// and wraps at the width.
function recorder(logo: { width: number; height: number } | null = null): PdfWriter & { ops: Op[] } {
  let page = 1;
  let font = "";
  let grey = 0;
  const ops: Op[] = [];
  const rec = (op: string, ...args: unknown[]) => ops.push({ op, args, page, font, grey });
  return {
    ops,
    width: 595.28,
    height: 841.89,
    font: (bold, size) => (font = `${bold ? "bold" : "normal"} ${size}`),
    grey: (g) => (grey = g),
    text: (s, x, y, align) => rec("text", s, x, y, align ?? "left"),
    rule: (x1, x2, y, g) => rec("rule", x1, x2, y, g),
    imageSize: () => logo,
    image: (...a) => rec("image", ...a),
    textWidth: (s) => s.length * 5,
    wrap: (s, w) => {
      const n = Math.max(1, Math.floor(w / 5));
      const out: string[] = [];
      for (let i = 0; i < s.length; i += n) out.push(s.slice(i, i + n));
      return out.length ? out : [""];
    },
    addPage: () => void page++,
    dataUri: () => "data:application/pdf;filename=x.pdf;base64,QUJD",
  };
}

const R = 595.28 - 48;
const Q = R - 230;
const U = R - 140;

const line = (description: string, amountMinor: number, groupLabel: string | null = null, more: Partial<DocInvoice["lines"] extends readonly (infer L)[] | undefined ? L : never> = {}) => ({
  description,
  quantity: null,
  unitPriceMinor: null,
  amountMinor,
  groupLabel,
  ...more,
});

const invoice = (over: Partial<DocInvoice> = {}): DocInvoice => ({
  businessSnapshot: JSON.stringify({ name: "Studio", address: "1 High St\nLeeds", email: "hi@studio.test", phone: "", taxNumber: "GB123" }),
  clientSnapshot: JSON.stringify({ name: "Sam", company: "Acme Ltd", address: "2 Low Rd" }),
  currency: "GBP",
  number: "INV-0001",
  issueDate: Math.floor(new Date(2025, 2, 5, 12).getTime() / 1000),
  dueDate: null,
  periodStart: null,
  periodEnd: null,
  subtotalMinor: 12345,
  taxLabel: null,
  taxRateBps: 0,
  taxAmountMinor: 0,
  totalMinor: 12345,
  notes: null,
  lines: [line("Design", 12345, null, { quantity: 1.5, unitPriceMinor: 8230 })],
  ...over,
});

const texts = (w: { ops: Op[] }) => w.ops.filter((o) => o.op === "text");
const find = (w: { ops: Op[] }, s: string) => texts(w).find((o) => o.args[0] === s);
const draw = (inv: DocInvoice, w = recorder()) => {
  drawInvoice(w, inv, "en-GB");
  return w;
};

describe("invoice document", () => {
  it("lays out seller, details, buyer, the table and the totals", () => {
    const w = draw(invoice({ taxLabel: "VAT", taxRateBps: 1750, taxAmountMinor: 2160, totalMinor: 14505, dueDate: Math.floor(new Date(2025, 3, 4, 12).getTime() / 1000) }));
    expect(find(w, "Studio")).toMatchObject({ args: ["Studio", 48, 60, "left"], font: "bold 13", grey: 20 });
    // Present fields only: the empty phone is left out.
    expect(texts(w).filter((o) => o.font === "normal 9" && o.grey === 90 && o.args[1] === 48 && (o.args[2] as number) < 120).map((o) => [o.args[0], o.args[2]])).toEqual([
      ["1 High St", 76],
      ["Leeds", 88],
      ["hi@studio.test", 100],
      ["Tax / VAT: GB123", 112],
    ]);
    expect(find(w, "INVOICE")).toMatchObject({ args: ["INVOICE", R, 60, "right"], font: "bold 22" });
    expect(find(w, "Invoice no.")?.args).toEqual(["Invoice no.", R - 130, 80, "left"]);
    expect(find(w, "INV-0001")?.args).toEqual(["INV-0001", R, 80, "right"]);
    expect(find(w, "5 Mar 2025")?.args[2]).toBe(93);
    expect(find(w, "Due")?.args[2]).toBe(106);
    // Seller lines end at 124, detail rows at 119: the rule sits at 124 + 14.
    expect(w.ops.find((o) => o.op === "rule")?.args).toEqual([48, R, 138, 225]);
    expect(find(w, "BILL TO")?.args[2]).toBe(156);
    expect(find(w, "Acme Ltd")?.args[2]).toBe(171);
    expect(find(w, "F.A.O. Sam")).toMatchObject({ args: ["F.A.O. Sam", 48, 184, "left"], font: "normal 9.5" });
    expect(find(w, "2 Low Rd")?.args[2]).toBe(196);
    expect(find(w, "QTY")?.args).toEqual(["QTY", Q, 221, "right"]);
    expect(find(w, "UNIT")?.args).toEqual(["UNIT", U, 221, "right"]);
    expect(find(w, "Design")?.args).toEqual(["Design", 48, 242, "left"]);
    expect(find(w, "1.5")?.args).toEqual(["1.5", Q, 242, "right"]);
    expect(find(w, "£82.30")?.args).toEqual(["£82.30", U, 242, "right"]);
    expect(find(w, "VAT 17.5%")?.args[1]).toBe(U);
    expect(find(w, "Total")).toMatchObject({ font: "bold 12" });
    expect(find(w, "£145.05")).toMatchObject({ font: "bold 12", args: ["£145.05", R, expect.any(Number), "right"] });
  });

  it.each([
    // A month's stored end is the next month's first midnight: the page names the last day.
    ["a month", new Date(2026, 11, 1), new Date(2027, 0, 1), "1 Dec - 31 Dec 2026"],
    ["one day", new Date(2026, 2, 5), new Date(2026, 2, 6), "5 Mar - 5 Mar 2026"],
    ["across a year", new Date(2026, 11, 15), new Date(2027, 0, 15), "15 Dec 2026 - 14 Jan 2027"],
  ])("prints the period of %s up to its last day", (_n, start, end, shown) => {
    const w = draw(invoice({ periodStart: start.getTime() / 1000, periodEnd: end.getTime() / 1000 }));
    expect(find(w, "Period")).toBeDefined();
    expect(find(w, shown)?.args[1]).toBe(R);
  });

  it("groups the digits of large amounts", () => {
    const w = draw(invoice({ subtotalMinor: 1_200_000, totalMinor: 1_200_000, lines: [line("Retainer", 1_200_000)] }));
    expect(texts(w).filter((o) => o.args[0] === "£12,000.00")).toHaveLength(3);
  });

  it("prints the defaults without snapshots and starts at 44 when the logo cannot be read", () => {
    const w = draw(invoice({ businessSnapshot: "not json", clientSnapshot: null }), recorder(null));
    expect(find(w, "Your business")?.args[2]).toBe(60);
    expect(find(w, "Client")).toBeDefined();
    expect(texts(w).some((o) => String(o.args[0]).startsWith("F.A.O."))).toBe(false);
  });

  it("draws a wide logo at 240 × 24, centred, and moves the seller down by 42", () => {
    const w = draw(invoice({ businessSnapshot: JSON.stringify({ name: "Studio", logo: "data:image/png;base64,AAAA" }) }), recorder({ width: 1000, height: 100 }));
    const img = w.ops.find((o) => o.op === "image")!;
    expect(img.args).toEqual(["data:image/png;base64,AAAA", (595.28 - 240) / 2, 44, 240, 24, true]);
    expect(find(w, "Studio")?.args[2]).toBe(60 + 42);
  });

  it.each([
    ["only a company", { company: "Acme Ltd" }, "Acme Ltd", false],
    ["only a name", { name: "Sam" }, "Sam", false],
    ["both", { company: "Acme Ltd", name: "Sam" }, "Acme Ltd", true],
  ])("the buyer with %s", (_n, client, shown, fao) => {
    const w = draw(invoice({ clientSnapshot: JSON.stringify(client) }));
    expect(find(w, shown)?.font).toBe("normal 11");
    expect(texts(w).some((o) => String(o.args[0]).startsWith("F.A.O."))).toBe(fao);
  });

  it("groups lines under headings with the main section first and subtotals for named ones", () => {
    const lines = [line("a1", 100, "Alpha"), line("m1", 10), line("b1", 200, "Beta"), line("a2", 300, "Alpha")];
    expect(groupInvoiceLines(lines).map((g) => [g.label, g.lines.map((l) => l.description)])).toEqual([
      [null, ["m1"]],
      ["Alpha", ["a1", "a2"]],
      ["Beta", ["b1"]],
    ]);
    const w = draw(invoice({ lines }));
    const headings = texts(w).filter((o) => o.font === "bold 8.5" && o.grey === 120).map((o) => o.args[0]);
    expect(headings).toEqual(["GENERAL", "ALPHA", "BETA"]);
    expect(find(w, "Alpha subtotal")).toMatchObject({ args: ["Alpha subtotal", U, expect.any(Number), "right"], font: "bold 9" });
    expect(find(w, "£4.00")?.args[2]).toBe(find(w, "Alpha subtotal")?.args[2]);
    expect(find(w, "General subtotal")).toBeUndefined();

    const plain = draw(invoice({ lines: [line("x", 1), line("y", 2)] }));
    expect(texts(plain).some((o) => o.args[0] === "GENERAL")).toBe(false);
  });

  it("wraps long descriptions and breaks the page past H − 130", () => {
    const width = Q - 48 - 14;
    const long = "x".repeat(Math.floor(width / 5) * 2 + 1); // three wrapped lines
    const w = draw(invoice({ lines: [line(long, 1), line("next", 2)] }));
    const first = texts(w).filter((o) => o.args[0] === "x".repeat(Math.floor(width / 5)));
    expect(first.map((o) => o.args[2])).toEqual([242, 254]);
    expect(find(w, "next")?.args[2]).toBe(242 + 36 + 4);

    const many = Array.from({ length: 40 }, (_, i) => line(`row ${i}`, i));
    const p = draw(invoice({ lines: many }));
    const rows = texts(p).filter((o) => String(o.args[0]).startsWith("row "));
    const firstOnTwo = rows.find((o) => o.page === 2)!;
    expect(firstOnTwo.args[2]).toBe(56);
    const lastOnOne = rows.filter((o) => o.page === 1).at(-1)!;
    expect(lastOnOne.args[2] as number).toBeLessThanOrEqual(841.89 - 130);
    expect((lastOnOne.args[2] as number) + 20).toBeGreaterThan(841.89 - 130);
  });

  it("prints tax only when there is some, and the terms only without a due date", () => {
    const biz = JSON.stringify({ name: "S", paymentTerms: "Net 30", footer: "Thanks" });
    const noTax = draw(invoice({ businessSnapshot: biz, taxLabel: "VAT", taxRateBps: 2000, taxAmountMinor: 0 }));
    expect(texts(noTax).some((o) => String(o.args[0]).startsWith("VAT"))).toBe(false);
    expect(find(noTax, "Payment terms: Net 30")).toMatchObject({ font: "normal 9", grey: 110 });
    expect(find(noTax, "Thanks")).toBeDefined();
    const due = draw(invoice({ businessSnapshot: biz, dueDate: 1_750_000_000 }));
    expect(find(due, "Payment terms: Net 30")).toBeUndefined();
  });

  // A copy whose figures do not add up is told on the document, never printed as if sound.
  it.each([
    { name: "sound", over: {}, told: null },
    { name: "sound, with tax", over: { taxLabel: "VAT", taxRateBps: 2000, taxAmountMinor: 2469, totalMinor: 14814 }, told: null },
    { name: "a £1 total under a £250 line", over: { subtotalMinor: 100, totalMinor: 100, lines: [line("Design", 25000)] }, told: "its lines come to £250.00, but its total says £1.00" },
    { name: "the lines' sum, a total without it", over: { totalMinor: 100 }, told: "its lines come to £123.45, but its total says £1.00" },
    { name: "tax not in the total", over: { taxLabel: "VAT", taxRateBps: 2000, taxAmountMinor: 2469 }, told: "its lines and tax come to £148.14, but its total says £123.45" },
  ])("figures: $name", ({ over, told }) => {
    const all = texts(draw(invoice(over))).map((o) => String(o.args[0])).join("");
    if (told === null) expect(all).not.toContain("doesn't add up");
    else expect(all).toContain(`This invoice doesn't add up: ${told}. Check it with whoever issued it before sending it.`);
  });

  it.each([
    ["GBP", -2500, "£-25.00"],
    ["XYZ", 12345, "XYZ123.45"],
    ["JPY", 123500, "¥1,235"],
  ])("money in %s", (currency, amount, text) => {
    const w = draw(invoice({ currency, totalMinor: amount }));
    expect(find(w, text)).toBeDefined();
  });

  it("hands back the PDF's base64", async () => {
    expect(await invoicePdfBase64(invoice(), recorder())).toBe("QUJD");
  });
});

describe("filing an invoice", () => {
  function backend(folders: { id: string; name: string }[]) {
    const calls: [string, unknown][] = [];
    const be: Backend = {
      has: () => true,
      invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => {
        calls.push([name, args]);
        if (name === "cfm_ensure_root") return { folder: { id: "root" } };
        if (name === "cfm_list") return { folders, files: [] };
        if (name === "cfm_create_folder") return { folder: { id: "new" } };
        return null;
      }) as Backend["invoke"],
    };
    return { be, calls };
  }

  it("reuses the Invoices folder", async () => {
    const { be, calls } = backend([{ id: "inv-archive", name: "Invoices old" }, { id: "f1", name: "Invoices" }]);
    await fileInvoicePdf(be, "w", "Acme", "INV-0001.pdf", "QUJD");
    expect(calls.map((c) => c[0])).toEqual(["cfm_ensure_root", "cfm_list", "cfm_upload_bytes"]);
    expect(calls[2][1]).toEqual({ workspaceId: "w", folderId: "f1", name: "INV-0001.pdf", dataBase64: "QUJD" });
  });

  it("makes the folder when missing, under a root named Files for a nameless workspace", async () => {
    const { be, calls } = backend([]);
    await fileInvoicePdf(be, "w", "", "invoice.pdf", "QUJD");
    expect(calls[0][1]).toEqual({ workspaceId: "w", name: "Files" });
    expect(calls[2]).toEqual(["cfm_create_folder", { workspaceId: "w", parentId: "root", name: "Invoices" }]);
    expect(calls[3][1]).toMatchObject({ folderId: "new" });
  });
});

describe("a period made in Denver names its days in every zone", () => {
  // Finalised in Denver: its bounds are Denver's midnights, 07:00 UTC.
  const utc = (iso: string) => Date.parse(iso) / 1000;
  const made = [
    { periodStart: utc("2026-12-01T07:00:00Z"), periodEnd: utc("2027-01-01T07:00:00Z"), periodStartDate: "2026-12-01", periodEndDate: "2027-01-01", doc: "1 Dec - 31 Dec 2026", first: [2026, 11, 1], end: [2027, 0, 1], after: "2027-01-01" },
    { periodStart: utc("2027-01-01T07:00:00Z"), periodEnd: utc("2027-02-01T07:00:00Z"), periodStartDate: "2027-01-01", periodEndDate: "2027-02-01", doc: "1 Jan - 31 Jan 2027", first: [2027, 0, 1], end: [2027, 1, 1], after: "2027-02-01" },
  ] as const;
  const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
  const was = env.TZ;
  afterEach(() => {
    env.TZ = was;
  });

  it.each(["Pacific/Pago_Pago", "Pacific/Kiritimati", "America/Denver", "Europe/Zurich"])("in %s: the PDF, the page, both lists and the CSV", async (zone) => {
    env.TZ = zone;
    const { periodText } = await import("./InvoicesScreen");
    const { buildInvoiceCsv } = await import("./overview/csvExport");
    for (const p of made) {
      const w = draw(invoice(p));
      expect(find(w, p.doc)?.args[1], zone).toBe(R);
      const day = (d: readonly number[]) => new Date(d[0], d[1], d[2]).toLocaleDateString(undefined, { day: "numeric", month: "short" });
      expect(periodText(p), zone).toBe(`${day(p.first)} – ${day(p.end)}`);
      const csv = buildInvoiceCsv([{ inv: { ...invoice(p), wsId: "w", issueDate: null }, expensesMinor: 0 }], new Map());
      expect(csv.split("\r\n")[1].split(",").slice(3, 5), zone).toEqual([p.periodStartDate, p.after]);
    }
  });
});

describe("an invoice issued at 23:55 in Los Angeles reads one issue day in every zone", () => {
  // The first of January, 23:55 in Los Angeles: 07:55 UTC on the second.
  const issueDate = Date.parse("2027-01-02T07:55:00Z") / 1000;
  const issued = { status: "finalised", number: "INV-0002", issueDate, issueDay: "2027-01-01" };
  const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
  const was = env.TZ;
  afterEach(() => {
    env.TZ = was;
  });

  it.each(["Asia/Kolkata", "Pacific/Tongatapu", "Pacific/Niue", "America/Los_Angeles"])("in %s: the PDF, the page, the CSV and the clash notice", async (zone) => {
    env.TZ = zone;
    const { documentIssueDay } = await import("./document");
    const { buildInvoiceCsv, exportYears, invoicesForYear } = await import("./overview/csvExport");
    const { numbersIssuedHere, packageNumberNotice } = await import("./links");
    const w = draw(invoice(issued));
    expect(find(w, "1 Jan 2027"), zone).toBeTruthy();
    expect(documentIssueDay(issued), zone).toBe("1 Jan 2027");
    const csv = buildInvoiceCsv([{ inv: { ...invoice(issued), wsId: "w" }, expensesMinor: 0 }], new Map());
    expect(csv.split("\r\n")[1].split(",")[1], zone).toBe("2027-01-01");
    expect(exportYears([issued]), zone).toEqual([2027]);
    expect(invoicesForYear([issued], 2027), zone).toHaveLength(1);
    const raised = { status: "finalised", number: "INV-0002", provider: "xero", providerNumber: "INV-0002", issueDate, issueDay: "2027-01-02" };
    expect(packageNumberNotice(numbersIssuedHere([issued, raised]), raised), zone).toBe(
      "Xero gave this invoice INV-0002, which INV-0002 of 1 Jan 2027 also has: set another prefix in Invoice numbering.",
    );
  });

  it("reads an invoice kept before its day was, by its instant here", async () => {
    env.TZ = "Asia/Kolkata";
    const { documentIssueDay } = await import("./document");
    expect(documentIssueDay({ issueDate, issueDay: null })).toBe("2 Jan 2027");
  });
});

import { describe, expect, it } from "vitest";
import { billedTimeText, drawClientTimesheet, pdfFileName, roundingNote, type ClientPdfInput, type PdfWriter } from "./clientPdf";

type Op = { op: string; args: unknown[]; page: number; font: string };

// Records every drawing call with the page and font it lands in; text is 5 points a character.
function recorder(): PdfWriter & { ops: Op[] } {
  let page = 1;
  let font = "";
  const ops: Op[] = [];
  const rec = (op: string, ...args: unknown[]) => ops.push({ op, args, page, font });
  return {
    ops,
    width: 595.28,
    height: 841.89,
    font: (bold, size) => (font = `${bold ? "bold" : "normal"} ${size}`),
    grey: (g) => rec("grey", g),
    text: (s, x, y, align) => rec("text", s, x, y, align ?? "left"),
    rule: (x1, x2, y, g, w) => rec("rule", x1, x2, y, g, w),
    imageSize: (url) => (url === "data:image/png;base64,ok" ? { width: 340, height: 44 } : null),
    image: (...a) => rec("image", ...a),
    textWidth: (s) => s.length * 5,
    wrap: (s, w) => (s.length * 5 <= w ? [s] : [s.slice(0, Math.floor(w / 5)), s.slice(Math.floor(w / 5))]),
    addPage: () => void page++,
    dataUri: () => "data:application/pdf;filename=x.pdf;base64,QUJD",
  };
}

const input = (over: Partial<ClientPdfInput> = {}): ClientPdfInput => ({
  biz: { bizName: "Studio", bizEmail: "hi@studio.test" },
  workspaceName: "Acme Ltd",
  periodLabel: "This week",
  summary: { rows: [{ name: "Design", chargeable: true, billedSeconds: 3900, billableMinor: 12825 }, { name: "Admin", chargeable: false, billedSeconds: 600, billableMinor: 0 }] },
  settings: { currency: "GBP", incrementMinutes: 15, billingMode: "start" },
  includeValue: true,
  today: new Date(2026, 2, 5),
  locale: "en-GB",
  ...over,
});
const texts = (w: { ops: Op[] }) => w.ops.filter((o) => o.op === "text").map((o) => o.args);

describe("client timesheet PDF", () => {
  it("lays out the letterhead, the chargeable rows and the total", () => {
    const w = recorder();
    expect(drawClientTimesheet(w, input())).toBe("QUJD");
    const t = texts(w);
    const R = 595.28 - 48;
    expect(t).toContainEqual(["Studio", 48, 60, "left"]);
    expect(t).toContainEqual(["hi@studio.test", 48, 76, "left"]);
    expect(t).toContainEqual(["TIMESHEET", R, 60, "right"]);
    expect(t).toContainEqual(["Prepared 5 Mar 2026", R, 80, "right"]);
    expect(t).toContainEqual(["PREPARED FOR", 48, 140, "left"]);
    expect(t).toContainEqual(["Acme Ltd", 48, 154, "left"]);
    expect(t).toContainEqual(["Amount", R, 195, "right"]);
    expect(t).toContainEqual(["Design", 48, 219, "left"]);
    expect(t).toContainEqual(["1h 5m", R - 120, 219, "right"]);
    expect(t).toContainEqual(["£128.25", R, 219, "right"]);
    expect(t.some((x) => x[0] === "Admin")).toBe(false);
    expect(t).toContainEqual(["Total chargeable", 48, 259, "left"]);
    expect(t).toContainEqual(["Chargeable time is rounded up to the nearest 15-minute per activity type.", 48, 289, "left"]);
  });

  it("moves the letterhead below a logo and leaves out one it cannot read", () => {
    const w = recorder();
    drawClientTimesheet(w, input({ biz: { bizName: "", bizLogo: "data:image/png;base64,ok" } }));
    expect(w.ops.find((o) => o.op === "image")?.args).toEqual(["data:image/png;base64,ok", 48, 44, 170, 22]);
    expect(texts(w)).toContainEqual(["Your business", 48, 44 + 22 + 12 + 16, "left"]);
    const bad = recorder();
    drawClientTimesheet(bad, input({ biz: { bizLogo: "https://x.test/logo.png" } }));
    expect(bad.ops.some((o) => o.op === "image")).toBe(false);
  });

  it("says so when nothing is chargeable and has no Amount column without value", () => {
    const w = recorder();
    drawClientTimesheet(w, input({ includeValue: false, summary: { rows: [{ name: "Design", chargeable: true, billedSeconds: 0, billableMinor: 0 }] } }));
    const t = texts(w);
    expect(t.some((x) => x[0] === "Amount")).toBe(false);
    expect(t).toContainEqual(["Chargeable Time", 595.28 - 48, 195, "right"]);
    expect(t.some((x) => x[0] === "No chargeable time recorded in this period.")).toBe(true);
    expect(t).toContainEqual(["0m", 595.28 - 48, 259, "right"]);
  });

  it("runs forty activities onto a second page and cuts long names", () => {
    const rows = Array.from({ length: 40 }, (_, i) => ({ name: i === 0 ? "x".repeat(200) : `Task ${i}`, chargeable: true, billedSeconds: 4000 - i, billableMinor: 100 }));
    const w = recorder();
    drawClientTimesheet(w, input({ summary: { rows } }));
    const second = w.ops.filter((o) => o.op === "text" && o.page === 2);
    expect(second[0].args[2]).toBe(56);
    const first = texts(w).find((x) => String(x[0]).startsWith("xxx"))!;
    expect(String(first[0]).endsWith("…")).toBe(true);
    expect(String(first[0]).length * 5).toBeLessThanOrEqual(595.28 - 48 - 120 - 48 - 70);
  });

  it.each([
    [3900, "1h 5m"],
    [2700, "45m"],
    [30, "1m"],
    [29, "0m"],
  ])("%s billed seconds read %s", (s, text) => expect(billedTimeText(s)).toBe(text));

  it("words the rounding note and the file name", () => {
    expect(roundingNote(240, "start")).toBe("Chargeable time is rounded up to the nearest 4-hour per activity type.");
    expect(roundingNote(15, "end")).toBe("Chargeable time counts only fully completed 15-minute blocks per activity type.");
    expect(roundingNote(6, "start")).toBe("Chargeable time is billed per activity in 6-minute units, rounded up to the next unit.");
    expect(pdfFileName("Acme Ltd", "This week")).toBe("Acme_Ltd_This_week_report.pdf");
  });
});

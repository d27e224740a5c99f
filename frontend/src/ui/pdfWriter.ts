// A small surface over the PDF library, so documents are drawn through calls a test can
// record, and the library loads only when a document is made.

export interface PdfWriter {
  readonly width: number;
  readonly height: number;
  font(bold: boolean, size: number): void;
  grey(level: number): void;
  text(s: string, x: number, y: number, align?: "right"): void;
  rule(x1: number, x2: number, y: number, grey: number, width: number): void;
  // The image's natural size, or null when it cannot be read.
  imageSize(dataUrl: string): { width: number; height: number } | null;
  // `fast` asks the writer for its quick compression.
  image(dataUrl: string, x: number, y: number, w: number, h: number, fast?: boolean): void;
  textWidth(s: string): number;
  wrap(s: string, width: number): string[];
  addPage(): void;
  dataUri(): string;
  // The document's bytes, where the writer can give them.
  blob?(): Blob;
}

// The jsPDF writer, loaded only when a document is made.
export async function jspdfWriter(): Promise<PdfWriter> {
  const { jsPDF } = await import("jspdf");
  const doc = new jsPDF({ unit: "pt", format: "a4", orientation: "portrait" });
  const width = doc.internal.pageSize.getWidth();
  const height = doc.internal.pageSize.getHeight();
  return {
    width,
    height,
    font: (bold, size) => {
      doc.setFont("helvetica", bold ? "bold" : "normal");
      doc.setFontSize(size);
    },
    grey: (g) => doc.setTextColor(g, g, g),
    text: (s, x, y, align) => void doc.text(s, x, y, align ? { align } : undefined),
    rule: (x1, x2, y, g, lw) => {
      doc.setDrawColor(g, g, g);
      doc.setLineWidth(lw);
      doc.line(x1, y, x2, y);
    },
    imageSize: (url) => {
      const p = doc.getImageProperties(url);
      return p && p.width > 0 && p.height > 0 ? { width: p.width, height: p.height } : null;
    },
    image: (url, x, y, iw, ih, fast) => (fast ? doc.addImage(url, x, y, iw, ih, undefined, "FAST") : doc.addImage(url, x, y, iw, ih)),
    textWidth: (s) => doc.getTextWidth(s),
    wrap: (s, mw) => doc.splitTextToSize(s, mw) as string[],
    addPage: () => void doc.addPage(),
    dataUri: () => doc.output("datauristring"),
    blob: () => doc.output("blob"),
  };
}


// Uploaded images become small data URLs: the logo is stored in the workspace record and
// shown at icon size, so a full photo would only bloat every list read.
export const ICON_SIZE = 128;

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => (typeof r.result === "string" ? resolve(r.result) : reject(new Error("unreadable image")));
    r.onerror = () => reject(r.error ?? new Error("unreadable image"));
    r.readAsDataURL(file);
  });
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("unreadable image"));
    img.src = src;
  });
}

export async function scaleImageFile(file: Blob, size = ICON_SIZE): Promise<string> {
  const img = await loadImage(await readAsDataUrl(file));
  const scale = Math.min(1, size / Math.max(img.naturalWidth, img.naturalHeight));
  const w = Math.max(1, Math.round(img.naturalWidth * scale));
  const h = Math.max(1, Math.round(img.naturalHeight * scale));
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no canvas");
  ctx.drawImage(img, 0, 0, w, h);
  return canvas.toDataURL("image/png");
}

// A logo picked for a new client workspace: small enough to store in the workspace
// record, kept sharp by trying a few sizes before settling.
export const LOGO_MAX_FILE_BYTES = 26_214_400;
export const LOGO_MAX_PAYLOAD = 64_000;

/** Bytes a data URL's payload decodes to. */
export const dataUrlPayload = (url: string) => Math.ceil(((url.length - url.indexOf(",") - 1) * 3) / 4);

/** The edges tried, longest first: 256 (or `start`), then 70 % each time, four in all. */
export function logoEdges(start = 256): number[] {
  const out = [start];
  while (out.length < 4) out.push(Math.round(out[out.length - 1] * 0.7));
  return out;
}

/** An image's size scaled to fit a square of `edge`, never enlarged, at least 1 pixel a side. */
export function fitWithin(width: number, height: number, edge: number): { width: number; height: number } {
  const scale = Math.min(1, edge / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/** Whether any sampled pixel (every fourth) is see-through enough to need PNG. */
export function hasAlpha(rgba: Uint8ClampedArray): boolean {
  for (let i = 3; i < rgba.length; i += 16) if (rgba[i] < 250) return true;
  return false;
}

// Draws the image at each edge in turn (PNG where it is see-through, else JPEG) until the
// encoding fits `maxPayload` bytes; the last try is kept when none fits.
function encodeWithin(img: HTMLImageElement, edges: number[], maxPayload: number, noCanvas: string): string {
  let last = "";
  for (let attempt = 0; attempt < edges.length; attempt++) {
    const { width: w, height: h } = fitWithin(img.naturalWidth, img.naturalHeight, edges[attempt]);
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error(noCanvas);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(img, 0, 0, w, h);
    const png = hasAlpha(ctx.getImageData(0, 0, w, h).data);
    last = png ? canvas.toDataURL("image/png") : canvas.toDataURL("image/jpeg", attempt === 0 ? 0.9 : 0.82);
    if (dataUrlPayload(last) <= maxPayload) return last;
  }
  return last;
}

export async function shrinkLogo(file: Blob): Promise<string> {
  if (file.size > LOGO_MAX_FILE_BYTES) throw new Error("image too large");
  const img = await loadImage(await readAsDataUrl(file));
  if (!img.naturalWidth || !img.naturalHeight) throw new Error("unreadable image");
  return encodeWithin(img, logoEdges(), LOGO_MAX_PAYLOAD, "no canvas");
}

// A business logo for invoices: printed up to 240 points wide, so it keeps up to 1000
// pixels a side and at most 300,000 bytes, with the same few tries.
export const INVOICE_LOGO_MAX_FILE_BYTES = 25 * 1024 * 1024;
export const INVOICE_LOGO_MAX_BYTES = 300_000;

export async function encodeImageFile(file: Blob, _kind: "logo"): Promise<string> {
  if (file.size > INVOICE_LOGO_MAX_FILE_BYTES) throw new Error("That image is over 25MB. Please use a smaller file.");
  let img: HTMLImageElement;
  try {
    img = await loadImage(await readAsDataUrl(file));
  } catch {
    throw new Error("That file could not be read as an image.");
  }
  if (!img.naturalWidth || !img.naturalHeight) throw new Error("That file could not be read as an image.");
  return encodeWithin(img, logoEdges(1000), INVOICE_LOGO_MAX_BYTES, "That image could not be processed.");
}

// The colour of a workspace window's chrome (toolbars and rail): the workspace colour's
// hue, its saturation held between 0.30 and 0.55, at a fixed dark lightness, so white
// text always reads on it whatever colour the user picked.
export const FALLBACK_CHROME = "#2e2860";
export const DEFAULT_WORKSPACE_COLOUR = "#534AB7";

function parseHex(text: string): [number, number, number] {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!m) throw new Error("not a colour");
  let hex = m[1];
  if (hex.length === 3) hex = hex.split("").map((c) => c + c).join("");
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

export function chromeColour(colour: unknown): string {
  try {
    if (typeof colour !== "string") throw new Error("not a colour");
    const [r, g, b] = parseHex(colour).map((c) => c / 255);
    const max = Math.max(r, g, b);
    const min = Math.min(r, g, b);
    const l = (max + min) / 2;
    const d = max - min;
    let h = 0;
    let s = 0;
    if (d !== 0) {
      s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
      if (max === r) h = ((g - b) / d) % 6;
      else if (max === g) h = (b - r) / d + 2;
      else h = (r - g) / d + 4;
      h *= 60;
      if (h < 0) h += 360;
    }
    s = Math.min(0.55, Math.max(0.3, s));
    const L = 0.27;
    const c = (1 - Math.abs(2 * L - 1)) * s;
    const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
    const m0 = L - c / 2;
    let rgb: [number, number, number];
    if (h < 60) rgb = [c, x, 0];
    else if (h < 120) rgb = [x, c, 0];
    else if (h < 180) rgb = [0, c, x];
    else if (h < 240) rgb = [0, x, c];
    else if (h < 300) rgb = [x, 0, c];
    else rgb = [c, 0, x];
    return "#" + rgb.map((v) => Math.round((v + m0) * 255).toString(16).padStart(2, "0")).join("");
  } catch {
    return FALLBACK_CHROME;
  }
}

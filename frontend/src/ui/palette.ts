// The accent colours offered wherever an accent colour is picked.
export const PALETTE: ReadonlyArray<{ row: string; colours: readonly string[] }> = [
  {
    row: "Bright",
    colours: [
      "#E11D48", "#F43F5E", "#F97316", "#F5A524", "#EAB308", "#84CC16", "#16A34A", "#10B981", "#14B8A6",
      "#06B6D4", "#0EA5E9", "#2563EB", "#6366F1", "#8B5CF6", "#A855F7", "#D946EF", "#EC4899", "#F87171",
    ],
  },
  {
    row: "Deep",
    colours: [
      "#7F1D1D", "#9A3412", "#78350F", "#854D0E", "#3F6212", "#14532D", "#065F46", "#134E4A", "#155E75",
      "#1E3A8A", "#3730A3", "#534AB7", "#4C1D95", "#701A75", "#831843", "#5F5E5A", "#374151", "#1F2937",
    ],
  },
];

export const DEFAULT_ACCENT = "#534AB7";

export function isPicked(swatch: string, current: string): boolean {
  return swatch.toLowerCase() === current.toLowerCase();
}

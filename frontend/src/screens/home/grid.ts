// Column count and card size of the workspace grid.

export const CARD_WIDTH = 280;
export const GAP = 20;
export const ZOOM_MIN = -3;
export const ZOOM_MAX = 3;
export const ZOOM_KEY = "zorvane.homeZoom";

export function baseColumns(viewportWidth: number): number {
  if (viewportWidth >= 3840) return 7;
  if (viewportWidth >= 2560) return 6;
  if (viewportWidth >= 1920) return 5;
  if (viewportWidth >= 1280) return 4;
  if (viewportWidth >= 960) return 3;
  return 2;
}

export interface GridLayout {
  columns: number;
  // Card width and minimum height, once the grid's width is known.
  cardWidth: number | null;
  minHeight: number;
  sliderMin: number;
  sliderMax: number;
}

export function gridLayout(viewportWidth: number, gridWidth: number | null, zoom: number): GridLayout {
  const base = baseColumns(viewportWidth);
  const fitting = gridWidth === null ? base : Math.max(1, Math.floor((gridWidth + GAP) / (CARD_WIDTH + GAP)));
  const upper = Math.max(base, Math.min(base + 3, fitting) - 1);
  const columns = Math.max(1, Math.min(base - zoom, upper));
  const cardWidth = gridWidth === null ? null : (gridWidth - GAP * (columns - 1)) / columns;
  const minHeight = Math.max(240, cardWidth === null ? 0 : Math.round(cardWidth / 1.37));
  return { columns, cardWidth, minHeight, sliderMin: base - upper, sliderMax: ZOOM_MAX };
}

export function clampZoom(n: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, n));
}

// The stored card zoom: an integer clamped to −3..3, 0 when missing or unreadable.
export function readZoom(stored: string | null): number {
  if (stored === null) return 0;
  const n = Number.parseInt(stored, 10);
  return Number.isFinite(n) ? clampZoom(n) : 0;
}

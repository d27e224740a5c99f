export const DIRECTION_CHARACTERS: string;
export function spiked(text: string): string;
export function actingControls(root: Element | Document, chars?: string): string[];

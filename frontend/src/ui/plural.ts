// The noun that goes with a count shown to the user: the singular for exactly one, the
// plural for every other number (0, 2, 1.5). Most plurals add an "s"; the others are given.
export function plural(n: number, one: string, many: string = `${one}s`): string {
  return n === 1 ? one : many;
}

// The count and its noun, as "1 deal" or "3 deals".
export function counted(n: number, one: string, many?: string): string {
  return `${n} ${plural(n, one, many)}`;
}

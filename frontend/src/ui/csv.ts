// CSV cells for files other programs open: the guard that keeps a spreadsheet from running a
// cell as a formula, and the quoting of a field only when it must be. The backend writes its
// cells by the same rule (one table of cases for both).

// A spreadsheet runs a cell that starts with one of these as a formula.
export const FORMULA_START = /^[=+\-@\t\r]/;

/** The cell with a leading apostrophe when a spreadsheet would run it as a formula. */
export function guardCell(value: string | null | undefined): string {
  const v = value ?? "";
  return FORMULA_START.test(v) ? "'" + v : v;
}

/** The apostrophe the guard put in front of a formula character, taken off again. */
export function unguardCell(cell: string): string {
  return cell.length > 1 && cell[0] === "'" && FORMULA_START.test(cell.slice(1)) ? cell.slice(1) : cell;
}

/** One field, guarded, then in double quotes (each quote doubled) when it holds a quote, a comma, a line feed or a carriage return. */
export function csvField(value: string | null | undefined): string {
  const v = guardCell(value);
  return /[",\n\r]/.test(v) ? '"' + v.replace(/"/g, '""') + '"' : v;
}

// Whether an invoice's figures add up: its lines to its subtotal, its subtotal and tax to its
// total. One saved here always does; a copy from elsewhere that does not (a damaged or forged
// record) is told wherever the invoice shows, never shown as if it were sound.
type Figures = {
  subtotalMinor: number;
  taxAmountMinor: number;
  totalMinor: number;
  lines?: readonly { amountMinor: number }[] | null;
};

export function figuresNotice(inv: Figures, money: (minor: number) => string): string | undefined {
  if (!inv.lines) return undefined;
  const sum = inv.lines.reduce((s, l) => s + l.amountMinor, 0);
  if (sum === inv.subtotalMinor && inv.subtotalMinor + inv.taxAmountMinor === inv.totalMinor) return undefined;
  const came = inv.taxAmountMinor !== 0 ? `its lines and tax come to ${money(sum + inv.taxAmountMinor)}` : `its lines come to ${money(sum)}`;
  return `This invoice doesn't add up: ${came}, but its total says ${money(inv.totalMinor)}. Check it with whoever issued it before sending it.`;
}

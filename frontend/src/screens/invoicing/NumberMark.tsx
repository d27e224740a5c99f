// The mark beside an issued invoice's number in every list of invoices: what its number
// tells, read against all the account's invoices (another invoice finalised here carries it
// too, a package's number that one finalised here carries, or not yet confirmed).
import { useCallback, useMemo } from "react";
import { duplicateNumbers, numbersIssuedHere, packageNumberNotice, sharedNumberNotice, unconfirmedNumberNotice } from "./links";

type Numbered = Parameters<typeof duplicateNumbers>[0][number];

export type NumberNotices = (inv: Numbered) => string | undefined;

export function useNumberNotices(all: readonly Numbered[]): NumberNotices {
  const twice = useMemo(() => duplicateNumbers(all), [all]);
  const here = useMemo(() => numbersIssuedHere(all), [all]);
  return useCallback((inv: Numbered) => sharedNumberNotice(twice, inv) ?? packageNumberNotice(here, inv) ?? unconfirmedNumberNotice(inv), [twice, here]);
}

export function NumberMark({ notice }: { notice: string | undefined }) {
  return notice ? <span className="inv-dupe" title={notice}> ⚠</span> : null;
}

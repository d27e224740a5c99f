// Invoices finalised on this computer whose number the server has not confirmed yet: told
// on the invoice, in its list and on Home, with the same words.
import { useCallback, useEffect, useState } from "react";
import { hasCommand } from "../../bridge/available";
import { invoke } from "../../bridge/index";
import { useInvoiceChanges } from "./changes";

export const NUMBER_UNCONFIRMED_TEXT = "This number is not confirmed yet: it counts once this invoice has reached the server and no invoice there already holds it, and its PDF is filed to Files › Invoices then. Stay signed in and online so the next sync sends it; one the server refused waits in Settings › Kept changes, to be sent again.";

type Numbered = { id?: string; wsId?: string; status: string; number: string | null; numberUnconfirmed?: boolean };

// Only the computer that finalised an invoice holds it as unconfirmed; a draft has no number.
export const isNumberUnconfirmed = (inv: Numbered): boolean => inv.status === "finalised" && !!inv.number && inv.numberUnconfirmed === true;

export type UnconfirmedNumber = { id: string; wsId: string; number: string };

// Those of every workspace, read again whenever invoices change or a sync lands.
export function useUnconfirmedNumbers(): UnconfirmedNumber[] {
  const [list, setList] = useState<UnconfirmedNumber[]>([]);
  const usable = hasCommand("list_all_invoices");
  const read = useCallback(() => {
    if (!usable) return;
    invoke<unknown>("list_all_invoices").then(
      (all) =>
        setList(
          Array.isArray(all)
            ? (all as Numbered[]).filter(isNumberUnconfirmed).map((i) => ({ id: String(i.id), wsId: String(i.wsId ?? ""), number: i.number as string }))
            : [],
        ),
      () => setList([]),
    );
  }, [usable]);
  useEffect(read, [read]);
  useInvoiceChanges(read, usable);
  return list;
}

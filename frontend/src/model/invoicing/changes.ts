// Lists and overviews of invoices read again when an invoice changed in any window (the
// backend tells every window after each change) or a pull brought records from elsewhere.
import { useEffect, useRef } from "react";
import { bridgeAvailable, listen } from "../../bridge/index";
import { OVERDUE_EVENT } from "./overdueCount";

export const INVOICES_CHANGED = "invoices-changed";
const SYNC_APPLIED = "sync-applied";
const EVENTS = [INVOICES_CHANGED, SYNC_APPLIED, OVERDUE_EVENT];

// `reload` may change between renders; the latest one is called.
export function useInvoiceChanges(reload: () => unknown, active = true): void {
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(() => {
    if (!active || !bridgeAvailable()) return;
    const offs = EVENTS.map((name) => listen(name, () => void latest.current()));
    return () => offs.forEach((off) => off());
  }, [active]);
}

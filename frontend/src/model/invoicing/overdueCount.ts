// The count on the "Invoices" rail entry: the invoices the screens show as overdue, read
// again whenever the backend says invoices became overdue.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { overdueInvoices } from "./status";
import type { Invoice } from "./types";

export const OVERDUE_EVENT = "invoices-overdue";

export async function readOverdueCount(be: Backend, nowUnix = Math.floor(Date.now() / 1000)): Promise<number> {
  const list = await be.invoke<unknown>("list_all_invoices").catch(() => []);
  return Array.isArray(list) ? overdueInvoices(list as Invoice[], nowUnix).length : 0;
}

export function useOverdueCount(be: Backend, active = true): number {
  const [count, setCount] = useState(0);
  const usable = active && be.has("list_all_invoices");
  useEffect(() => {
    if (!usable) return;
    let live = true;
    const read = () => void readOverdueCount(be).then((n) => live && setCount(n));
    read();
    const stop = bridgeAvailable() ? listen(OVERDUE_EVENT, read) : () => {};
    return () => {
      live = false;
      stop();
    };
  }, [usable, be]);
  return usable ? count : 0;
}

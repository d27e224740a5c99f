// Brokered connections: the packages and calendars offered, the connection shown, and the
// waits that follow a sign-in in the popup window.

export interface Connection {
  provider: string;
  status: string;
  providerEmail?: string;
  externalName?: string;
  lastError?: string;
}

export interface Provider {
  key: string;
  label: string;
}

export const CALENDARS: readonly Provider[] = [
  { key: "google", label: "Google" },
  { key: "microsoft", label: "Microsoft" },
];

export const ACCOUNTING: readonly Provider[] = [
  { key: "xero", label: "Xero" },
  { key: "quickbooks", label: "QuickBooks" },
  { key: "freeagent", label: "FreeAgent" },
  { key: "zoho", label: "Zoho Books" },
];

export const ACCOUNTING_KEYS = ACCOUNTING.map((p) => p.key);

export const POLL_MS = 3000;
export const CALENDAR_WAIT_MS = 180_000;
export const ACCOUNTING_WAIT_MS = 900_000;
export const BURST_CALLS = 9;
export const BURST_GAP_MS = 1000;

export function connectionsOf(reply: unknown): Connection[] {
  const list = reply && typeof reply === "object" ? (reply as { connections?: unknown }).connections : undefined;
  if (!Array.isArray(list)) return [];
  return list.filter((c): c is Connection => !!c && typeof c === "object" && typeof (c as Connection).provider === "string");
}

export function isActive(list: readonly Connection[], provider: string): boolean {
  return list.some((c) => c.provider === provider && c.status === "active");
}

// Null (all switched on, or the check failed) offers all four.
export function offeredPackages(enabled: unknown): Provider[] {
  if (!Array.isArray(enabled)) return [...ACCOUNTING];
  return ACCOUNTING.filter((p) => enabled.includes(p.key));
}

export function shownAccounting(list: readonly Connection[]): Connection | null {
  const mine = list.filter((c) => ACCOUNTING_KEYS.includes(c.provider));
  return mine.find((c) => c.status === "active") ?? mine[0] ?? null;
}

// `raised`: the " · n invoices raised" part, when the count is known.
export function connectedAsText(c: Connection, raised = ""): string {
  const who = c.externalName || c.providerEmail || "your account";
  return `Connected as ${who}${raised}${c.status !== "active" && c.lastError ? ` - ${c.lastError}` : ""}`;
}

export function probeText(label: string, busy: number): string {
  return `${label} answered: ${busy} busy slot${busy === 1 ? "" : "s"} in the next 24h.`;
}

export interface Waiter {
  stop(): void;
}

export interface WaitOptions {
  // One read of the connections; its failure is ignored.
  poll(): Promise<Connection[]>;
  provider: string;
  onList(list: Connection[]): void;
  onActive(): void;
  // Called when the time limit ends the wait.
  onGiveUp(): void;
  limitMs: number;
  intervalMs?: number;
}

type ReadOptions = Omit<WaitOptions, "limitMs" | "intervalMs" | "onGiveUp">;

// Reads the connections again and again until the provider reads active or `another()`
// says no more reads (then `exhausted`). The first read comes after `firstDelayMs`
// (0: at once), the others `gapMs` apart; a failed read counts as a read.
function readUntilActive(
  o: ReadOptions,
  firstDelayMs: number,
  gapMs: number,
  another: () => boolean,
  exhausted?: () => void,
): Waiter {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stop = () => {
    stopped = true;
    if (timer) clearTimeout(timer);
    timer = null;
  };
  const read = async () => {
    timer = null;
    let list: Connection[] | null = null;
    try {
      list = await o.poll();
    } catch {
      list = null;
    }
    if (stopped) return;
    if (list) {
      o.onList(list);
      if (isActive(list, o.provider)) {
        stop();
        o.onActive();
        return;
      }
    }
    if (another()) {
      timer = setTimeout(read, gapMs);
    } else {
      stop();
      exhausted?.();
    }
  };
  if (firstDelayMs > 0) timer = setTimeout(read, firstDelayMs);
  else void read();
  return { stop };
}

// Reads the list every few seconds until the provider reads active or the time is up.
export function waitForProvider(o: WaitOptions): Waiter {
  const interval = o.intervalMs ?? POLL_MS;
  let elapsed = interval;  // the first read comes one interval in
  return readUntilActive(
    o,
    interval,
    interval,
    () => {
      if (elapsed >= o.limitMs) return false;
      elapsed += interval;
      return true;
    },
    o.onGiveUp,
  );
}

// After the popup reached the server's callback page: read at once and, while the
// provider is not active, again after a second, at most nine reads in all.
export function callbackBurst(o: ReadOptions): Waiter {
  let calls = 1;
  return readUntilActive(o, 0, BURST_GAP_MS, () => {
    if (calls >= BURST_CALLS) return false;
    calls += 1;
    return true;
  });
}

// The one memberships store of the main window: every screen that needs the user's teams
// reads it instead of asking on its own. It asks when the first screen listens, when the
// sync round has read a list that says something new ("memberships-changed") and when the
// window is shown again; only while its last ask failed does it also try every 12 seconds.
// It keeps the last good list per account in local storage and shows that stored list
// until the first answer of a run arrives.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import type { Backend } from "../../bridge/commands";
import { everyWhileShown, onEventsAndShown } from "../../ui/usePolled";
import { asText } from "../session/errors";
import { readMemberships, sessionEnded, type MembershipRecord } from "./membershipRecords";

export const MEMBERSHIPS_RETRY_MS = 12_000;
export const storageKey = (accountId: string) => `zorvane.memberships.${accountId}`;

export interface MembershipsState {
  // null until anything is known (nothing stored and no answer yet).
  list: MembershipRecord[] | null;
  // The last failure's text as the backend gave it; cleared by the next success.
  error: string | null;
  // The server said the session has ended ("401").
  ended: boolean;
  // A live answer has arrived in this run.
  answered: boolean;
}

class Store {
  state: MembershipsState;
  private listeners = new Set<() => void>();
  private stopEvents = () => {};
  private stopRetry: (() => void) | null = null;
  private asking: Promise<void> | null = null;

  constructor(
    private be: Backend,
    private accountId: string | null,
    carried: MembershipRecord[] | null = null,
  ) {
    this.state = { list: carried ?? this.stored(), error: null, ended: false, answered: false };
  }

  private stored(): MembershipRecord[] | null {
    if (!this.accountId) return null;
    try {
      const raw = localStorage.getItem(storageKey(this.accountId));
      return raw === null ? null : readMemberships(JSON.parse(raw));
    } catch {
      return null;
    }
  }

  private set(next: Partial<MembershipsState>) {
    this.state = { ...this.state, ...next };
    this.listeners.forEach((l) => l());
  }

  refresh = (): Promise<void> => {
    if (!this.be.has("team_memberships")) return Promise.resolve();
    this.asking ??= this.be
      .invoke<unknown>("team_memberships")
      .then(
        (reply) => {
          const list = readMemberships(reply);
          if (this.accountId) {
            try {
              localStorage.setItem(storageKey(this.accountId), JSON.stringify(list));
            } catch {
              // the list still shows for this run
            }
          }
          // An unchanged answer leaves the state as it is: nobody draws again for nothing.
          const st = this.state;
          if (st.answered && !st.error && !st.ended && JSON.stringify(st.list) === JSON.stringify(list)) return;
          this.set({ list, error: null, ended: false, answered: true });
        },
        (e) => {
          const text = asText(e);
          if (this.state.error === text) return;
          this.set({ error: text, ended: sessionEnded(text) });
        },
      )
      .finally(() => {
        this.asking = null;
        this.retryWhileFailing();
      });
    return this.asking;
  };

  // A round that reads the same list as before says nothing, so a failed ask would leave the
  // screens on their stored list for good: until one succeeds, ask again on a timer.
  private retryWhileFailing() {
    const failing = this.state.error !== null && !this.state.ended;
    if (failing && this.listeners.size > 0) this.stopRetry ??= everyWhileShown(() => void this.refresh(), MEMBERSHIPS_RETRY_MS);
    else if (!failing && this.stopRetry) {
      this.stopRetry();
      this.stopRetry = null;
    }
  }

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    if (this.listeners.size === 1) {
      void this.refresh();
      this.stopEvents = onEventsAndShown(() => void this.refresh(), ["memberships-changed"]);
    }
    return () => {
      this.listeners.delete(l);
      if (this.listeners.size > 0) return;
      this.stopEvents();
      this.stopRetry?.();
      this.stopRetry = null;
    };
  };
}

let current: { be: Backend; accountId: string | null; store: Store } | null = null;

function storeFor(be: Backend, accountId: string | null): Store {
  if (!current || current.be !== be || current.accountId !== accountId) {
    // The answer is the signed-in account's whoever asked: when a screen learns who that is
    // after its first answer, the list it already shows stays until the account's own
    // store answers. Dropping it would show a read-only member the editing controls again.
    const carried = current && current.be === be && current.accountId === null && current.store.state.answered ? current.store.state.list : null;
    current = { be, accountId, store: new Store(be, accountId, carried) };
  }
  return current.store;
}

// Tests start each case from an empty store.
export function forgetMembershipsStore(): void {
  current = null;
}

export function useMemberships(be: Backend, accountId: string | null): MembershipsState & { refresh(): Promise<void> } {
  const [store, setStore] = useState(() => storeFor(be, accountId));
  useEffect(() => setStore(storeFor(be, accountId)), [be, accountId]);
  const state = useSyncExternalStore(store.subscribe, () => store.state);
  const refresh = useCallback(() => store.refresh(), [store]);
  return { ...state, refresh };
}

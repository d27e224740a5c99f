// What the Kept changes lists share: each reads its list from one command and again whenever
// a kept change, a refusal or a pull may have changed it; a held change is sent again or
// discarded (after a question) by its own pair of commands.
import { useCallback, useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { asText, stripErrorPrefix } from "../../model/session/errors";

export const errText = (e: unknown) => stripErrorPrefix(asText(e));
export const keyOf = (r: { collection: string; id: string }) => `${r.collection}:${r.id}`;

export function useKeptList<T>(be: Backend, command: string, events: readonly string[]) {
  const [items, setItems] = useState<T[]>([]);
  const [message, setMessage] = useState<string | null>(null);
  const read = useCallback(() => {
    if (!be.has(command)) return;
    be.invoke<T[]>(command).then(
      (list) => setItems(Array.isArray(list) ? list : []),
      (e) => setMessage(errText(e)),
    );
  }, [be, command]);
  const heard = events.join("\n");
  useEffect(() => {
    read();
    if (!bridgeAvailable()) return;
    const offs = heard.split("\n").map((e) => listen(e, read));
    return () => offs.forEach((off) => off());
  }, [read, heard]);
  return { items, message, setMessage, read };
}

// Send (then push, whose answer lists it again if refused again) and Discard of the one the
// user is asked about.
export function useSendOrDiscard<T extends { collection: string; id: string }>(
  be: Backend,
  commands: { send: string; discard: string },
  list: { read(): void; setMessage(m: string | null): void },
) {
  const [discarding, setDiscarding] = useState<T | null>(null);
  const [busy, setBusy] = useState(false);
  const send = async (r: T) => {
    list.setMessage(null);
    try {
      await be.invoke(commands.send, { collection: r.collection, id: r.id });
      if (be.has("sync_push")) await be.invoke("sync_push").catch(() => {});
    } catch (e) {
      list.setMessage(errText(e));
    }
    list.read();
  };
  const discard = async () => {
    if (!discarding) return;
    setBusy(true);
    try {
      await be.invoke(commands.discard, { collection: discarding.collection, id: discarding.id });
      list.setMessage(null);
    } catch (e) {
      list.setMessage(errText(e));
    }
    setBusy(false);
    setDiscarding(null);
    list.read();
  };
  return { discarding, setDiscarding, busy, send, discard };
}

import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { Name } from "./Name";

interface NoticeEntry {
  id: number;
  text: string;
}

// `ms`: how long it stays, when not the usual time.
type Notify = (text: string, ms?: number) => void;

const NoticeContext = createContext<Notify>(() => {});

// How long a notice stays before it leaves by itself.
const NOTICE_MS = 6000;

// Short messages that need no answer (a failure's text after a dialog has closed).
export function NoticeProvider({ children }: { children: ReactNode }) {
  const [items, setItems] = useState<NoticeEntry[]>([]);
  const next = useRef(1);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  const dismiss = useCallback((id: number) => {
    setItems((xs) => xs.filter((x) => x.id !== id));
    const t = timers.current.get(id);
    if (t) clearTimeout(t);
    timers.current.delete(id);
  }, []);

  const notify = useCallback<Notify>(
    (text, ms = NOTICE_MS) => {
      const id = next.current++;
      setItems((xs) => [...xs, { id, text }]);
      timers.current.set(id, setTimeout(() => dismiss(id), ms));
    },
    [dismiss],
  );

  useEffect(() => {
    const all = timers.current;
    return () => all.forEach((t) => clearTimeout(t));
  }, []);

  return (
    <NoticeContext.Provider value={notify}>
      {children}
      <div className="notices" role="status" aria-live="polite" data-no-picture>
        {items.map((n) => (
          <div key={n.id} className="notice" data-testid="notice">
            <Name text={n.text} />
            <button type="button" className="notice-close" aria-label="Dismiss" onClick={() => dismiss(n.id)}>
              ×
            </button>
          </div>
        ))}
      </div>
    </NoticeContext.Provider>
  );
}

export function useNotify(): Notify {
  return useContext(NoticeContext);
}

// The text of a failed command: the backend rejects with its error text.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

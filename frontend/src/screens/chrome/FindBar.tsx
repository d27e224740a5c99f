// The find bar inside the chrome. It searches the window's shown tab; the counts it shows
// are that tab's only, and clear when another tab shows.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { call, on } from "../../model/browsing/backend";
import { debounce, FIND_DEBOUNCE_MS, FIND_REFOCUS_DELAY_MS, FIND_SELECT_DELAY_MS, findText, readFindState, type FindState } from "./find";
import { Icons } from "../../ui/lineIcons";

export interface FindTarget {
  workspaceId: string;
  windowId?: string;
}

export function FindBar({ target, activeTabId, openSignal, onClosed }: { target: FindTarget; activeTabId: string | null; openSignal: number; onClosed(): void }) {
  const [term, setTerm] = useState("");
  const [state, setState] = useState<FindState | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const activeRef = useRef(activeTabId);
  activeRef.current = activeTabId;

  // Each open (also a repeated one) selects the input, and again a moment later once the
  // window has settled the focus. The second select is skipped when the user has typed
  // since: selecting then would make the next key replace what was just typed. The open
  // comes as an event from the backend, so a plain effect would run some time after the
  // bar is on screen, and keys typed at once would go to the page behind it.
  useLayoutEffect(() => {
    const el = input.current;
    el?.focus();
    el?.select();
    const opened = el?.value;
    const t = setTimeout(() => {
      if (input.current && input.current.value === opened) input.current.select();
    }, FIND_SELECT_DELAY_MS);
    return () => clearTimeout(t);
  }, [openSignal]);

  useEffect(() => on<unknown>("find-state", (p) => {
    const s = readFindState(p, activeRef.current);
    if (s) setState(s);
  }), []);
  useEffect(() => setState(null), [activeTabId]);

  const search = useMemo(() => debounce((q: string) => {
    void call("find_start", { ...target, term: q });
  }, FIND_DEBOUNCE_MS), [target.workspaceId, target.windowId]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => search.cancel(), [search]);

  const step = (forward: boolean) => {
    void call("find_step", { ...target, forward });
    setTimeout(() => input.current?.focus(), FIND_REFOCUS_DELAY_MS);
  };
  const close = () => {
    search.cancel();
    setTerm("");
    setState(null);
    void call("find_stop", { ...target });
    onClosed();
  };
  const text = findText(term, state);

  return (
    <div className="find-bar" role="search">
      <input
        ref={input}
        className="find-input"
        placeholder="Find on page"
        aria-label="Find on page"
        value={term}
        onChange={(e) => {
          setTerm(e.target.value);
          setState(null);
          search(e.target.value);
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            close();
          } else if (e.key === "Enter") {
            e.preventDefault();
            step(!e.shiftKey);
          }
        }}
      />
      {text !== null && <span className="find-count" data-testid="find-count">{text}</span>}
      <button type="button" className="chrome-btn" title="Previous match (Shift+Enter)" aria-label="Previous match (Shift+Enter)" onClick={() => step(false)}><Icons.up /></button>
      <button type="button" className="chrome-btn" title="Next match (Enter)" aria-label="Next match (Enter)" onClick={() => step(true)}><Icons.down /></button>
      <button type="button" className="chrome-btn" title="Close (Esc)" aria-label="Close (Esc)" onClick={close}><Icons.close /></button>
    </div>
  );
}

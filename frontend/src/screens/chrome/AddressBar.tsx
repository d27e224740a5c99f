// The address field with the notice that may cover it, and the list of suggestions for
// what is typed.
import { forwardRef, useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { SiteIcon } from "./parts";
import { hostOf } from "../../model/browsing/logic";
import { LatestOnly, moveHighlight, readSuggestions, SUGGEST_DELAY_MS, type Suggestion } from "../../model/browsing/suggestions";
import { call, has } from "../../model/browsing/backend";
import { Name } from "../../ui/Name";

export interface SuggestOptions {
  workspaceId: string;
  // A menu of the toolbar is open: answers that arrive meanwhile are dropped.
  blocked: boolean;
  onPick(s: Suggestion): void;
  onOpenChange(open: boolean): void;
}

export interface AddressBarProps {
  text: string;
  onText(t: string): void;
  onFocus(): void;
  onBlur(): void;
  onSubmit(text: string): void;
  cover?: ReactNode;
  after?: ReactNode;
  suggest?: SuggestOptions;
}

export const AddressBar = forwardRef<HTMLInputElement, AddressBarProps>(function AddressBar({ text, onText, onFocus, onBlur, onSubmit, cover, after, suggest }, ref) {
  const [list, setList] = useState<Suggestion[]>([]);
  const [highlight, setHighlight] = useState<number | null>(null);
  const latest = useRef(new LatestOnly());
  const timer = useRef<number | null>(null);
  const blocked = useRef(false);
  blocked.current = suggest?.blocked ?? false;
  const onOpenChange = suggest?.onOpenChange;
  const open = list.length > 0;
  useEffect(() => onOpenChange?.(open), [open, onOpenChange]);
  useEffect(() => () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
  }, []);

  const close = () => {
    latest.current.cancel();
    if (timer.current !== null) window.clearTimeout(timer.current);
    setList([]);
    setHighlight(null);
  };
  const ask = (typed: string) => {
    if (!suggest || !has("omnibox_suggest")) return;
    if (timer.current !== null) window.clearTimeout(timer.current);
    if (typed.trim() === "") return close();
    const ws = suggest.workspaceId;
    timer.current = window.setTimeout(() => {
      const n = latest.current.next();
      void call<unknown>("omnibox_suggest", { workspaceId: ws, query: typed }).then((v) => {
        if (!latest.current.isLatest(n) || blocked.current) return;
        setList(readSuggestions(v));
        setHighlight(null);
      });
    }, SUGGEST_DELAY_MS);
  };
  const pick = (s: Suggestion) => {
    close();
    suggest?.onPick(s);
  };

  return (
    <form
      className={"address-form" + (cover ? " has-cover" : "")}
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit(text);
      }}
    >
      <input
        ref={ref}
        className="address-input"
        placeholder="Search or enter address"
        aria-label="Search or enter address"
        spellCheck={false}
        autoComplete="off"
        value={text}
        onChange={(e) => {
          onText(e.target.value);
          ask(e.target.value);
        }}
        onKeyDown={(e) => {
          if (!open) return;
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            setHighlight((h) => moveHighlight(h, list.length, e.key as "ArrowDown" | "ArrowUp"));
          } else if (e.key === "Enter" && highlight !== null && list[highlight]) {
            e.preventDefault();
            pick(list[highlight]);
          } else if (e.key === "Escape") {
            e.preventDefault();
            close();
          }
        }}
        onFocus={(e) => {
          onFocus();
          e.currentTarget.select();
        }}
        onBlur={() => {
          close();
          onBlur();
        }}
      />
      {after}
      {open && suggest && (
        <div className="suggest-list" role="listbox" aria-label="Suggestions" data-testid="suggestions">
          {list.map((s, i) => {
            const host = hostOf(s.url) ?? "";
            return (
              <div
                key={`${s.kind}-${s.url}-${s.tabId ?? ""}`}
                role="option"
                aria-selected={highlight === i}
                className={"suggest-row" + (highlight === i ? " is-highlighted" : "")}
                onMouseDown={(e) => {
                  e.preventDefault();
                  pick(s);
                }}
              >
                <SiteIcon workspaceId={suggest.workspaceId} domain={host || undefined} letterOf={host || s.url} size={16} />
                <Name className="suggest-title" text={s.title || host || s.url} />
                {s.kind === "tab" && <span className="suggest-kind">open tab</span>}
                <Name className="suggest-host" text={host} />
              </div>
            );
          })}
        </div>
      )}
      {cover && <div className="address-cover" role="status">{cover}</div>}
    </form>
  );
});

// Focuses the field and selects its text once the render that asked for it is drawn, so
// the selection covers the address that render shows (a new tab's, not the last one's).
export function useAddressFocus(ref: RefObject<HTMLInputElement | null>): () => void {
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    if (asked === 0) return;
    ref.current?.focus();
    ref.current?.select();
  }, [asked, ref]);
  return useCallback(() => setAsked((n) => n + 1), []);
}

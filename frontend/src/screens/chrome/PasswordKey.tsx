// The toolbar's key: shown when a saved sign-in fits the active tab's page or a typed one
// waits to be saved; it fills, lists the fitting sign-ins ("Which login?") or reopens the
// save panel. A typed sign-in's offer opens the save panel at once. Nothing fills a page by
// itself: where the page shows a sign-in form of an origin with a sign-in saved for exactly
// it, the key lights with the site's name and the user's press fills.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { call, has, on } from "../../model/browsing/backend";
import { keyPress, keyTitle, originOf, pickerRow, readCredentials, siteName, TICK_MS, type KeyCredential } from "./passwordKey";
import { Name } from "../../ui/Name";
import { useEscapeCloses } from "../../ui/panelWindow";

const NOTE_MS = 4000;

export function PasswordKey({ ws, win, activeUrl, activeTabId = null, torn, onOverlay }: {
  ws: string;
  win: string | null;
  activeUrl: string | null;
  activeTabId?: string | null;
  torn: boolean;
  // The toolbar's view is only as tall as its rows: an open list asks it to grow over the page.
  onOverlay?: (name: string, open: boolean) => void;
}) {
  const origin = originOf(activeUrl);
  const [fits, setFits] = useState(false);
  const [pending, setPending] = useState(false);
  const [picker, setPicker] = useState<KeyCredential[] | null>(null);
  const [tick, setTick] = useState(false);
  // What the page menu's fill found nothing for, said for a moment beside the key.
  const [unsaved, setUnsaved] = useState<string | null>(null);
  // The origin each tab's page was last offered a sign-in for (the key lit on it).
  const [offers, setOffers] = useState<Record<string, string>>({});
  // Asked again when the vault changes (a sign-in just saved, one deleted, the vault locked):
  // the page's address alone stays the same across a sign-in and its way back.
  const [asked, setAsked] = useState(0);
  const usable = has("origin_has_credential") && has("autofill_fill_active");

  useEffect(() => {
    setPicker(null);
    if (!usable || !origin) return setFits(false);
    let live = true;
    void call<boolean>("origin_has_credential", { workspaceId: ws, origin }).then((v) => live && setFits(v === true));
    return () => { live = false; };
  }, [ws, origin, usable, asked]);

  useEffect(() => setFits(false), [ws, origin]);
  useEffect(() => setUnsaved(null), [ws, origin]);
  useEffect(() => {
    if (!unsaved) return;
    const t = setTimeout(() => setUnsaved(null), NOTE_MS);
    return () => clearTimeout(t);
  }, [unsaved]);
  useEffect(() => {
    setOffers({});
    if (!usable) return;
    const stops = [
      on<{ tabId?: unknown; origin?: unknown }>(`signin-offer-${ws}`, (p) => {
        const tab = p?.tabId, at = p?.origin;
        if (typeof tab === "string" && typeof at === "string") setOffers((o) => ({ ...o, [tab]: at }));
      }),
      // A later page of the tab with no form to fill: the key no longer lights for it.
      on<{ tabId?: unknown; origin?: unknown }>(`signin-offer-gone-${ws}`, (p) => {
        const tab = p?.tabId, at = p?.origin;
        if (typeof tab !== "string" || typeof at !== "string") return;
        setOffers((o) => {
          if (o[tab] !== at) return o;
          const { [tab]: _gone, ...rest } = o;
          return rest;
        });
      }),
    ];
    return () => stops.forEach((s) => s());
  }, [ws, usable]);
  const offered = activeTabId && origin && offers[activeTabId] === origin ? origin : null;
  const open = picker !== null;
  // Escape closes the list wherever the toolbar's keyboard focus is (the key keeps it after a
  // press), as the toolbar's other menus close; the first row takes the focus when it opens.
  const list = useRef<HTMLDivElement | null>(null);
  useEscapeCloses(() => setPicker(null), { active: open, own: list });
  useEffect(() => {
    if (open) list.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [open]);
  // Up and Down go from row to row, as in the toolbar's other menus.
  const moveInList = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const rows = [...e.currentTarget.querySelectorAll<HTMLElement>('[role="menuitem"]')];
    if (rows.length === 0) return;
    e.preventDefault();
    const at = rows.indexOf(document.activeElement as HTMLElement);
    const step = e.key === "ArrowDown" ? 1 : -1;
    rows[(at + step + rows.length) % rows.length].focus();
  };
  useEffect(() => {
    onOverlay?.("password-key", open);
    return () => onOverlay?.("password-key", false);
  }, [onOverlay, open]);
  useEffect(() => (usable ? on<unknown>("vault-changed", () => setAsked((n) => n + 1)) : undefined), [usable]);

  // The page menu's "Fill username & password" fills as the key does, the box it was opened
  // on first. Where the only sign-ins that fit were saved for another origin of the site,
  // nothing goes in until the user picks one: the list opens for the pick. Where nothing at
  // all is saved for the page's origin, the toolbar says so (a locked vault lists nothing
  // and says nothing). The page is the one the menu was opened on: a sign-in popup's, when
  // the menu was the popup's.
  useEffect(() => {
    if (!usable) return;
    let live = true;
    const stop = on<unknown>(`ctx-action-${win ?? ws}`, (p) => {
      if (!p || typeof p !== "object" || (p as { action?: unknown }).action !== "fill-login") return;
      const url = (p as { url?: unknown }).url;
      const at = originOf(typeof url === "string" ? url : null) || origin;
      void (async () => {
        const done = await call<unknown>("autofill_fill_active", { workspaceId: ws, ...(win !== null ? { windowId: win } : {}), focused: true });
        if (done === true || !at || !live) return;
        const answer = await call<unknown>("credentials_for_origin", { workspaceId: ws, origin: at });
        const list = readCredentials(answer);
        if (!live) return;
        if (Array.isArray(answer) && answer.length === 0) return setUnsaved(`No sign-in saved for ${siteName(at)}`);
        if (list.length === 0 || list.some((c) => c.origin === at)) return;
        setFits(true);
        setPicker(list);
      })();
    });
    return () => { live = false; stop(); };
  }, [ws, win, origin, usable]);

  useEffect(() => {
    if (torn || !usable) return;
    const stops = [
      on<unknown>(`password-capture-${ws}`, () => {
        setPending(true);
        void call("open_pw_save_panel", { workspaceId: ws });
      }),
      on<unknown>(`password-capture-resolved-${ws}`, () => {
        setPending(false);
        setAsked((n) => n + 1);
      }),
    ];
    return () => stops.forEach((s) => s());
  }, [ws, torn, usable]);

  // The torn-off window's way to the passwords screen: a tab of it in that window.
  const passwords = torn && win !== null && has("create_tab") ? (
    <button type="button" className="chrome-text-btn" onClick={() => void call("create_tab", { workspaceId: ws, url: "zorvane://passwords", windowId: win })}>Passwords</button>
  ) : null;
  const note = unsaved ? <span className="pwkey-note" role="status">{unsaved}</span> : null;
  if (!usable || !(fits || pending)) return <>{passwords}{note}</>;
  const winArg = win !== null ? { windowId: win } : {};
  // The tick only for a fill that reached the page: a press that filled nothing says so by
  // showing none.
  const filled = (done: unknown) => {
    if (done !== true) return;
    setTick(true);
    setTimeout(() => setTick(false), TICK_MS);
  };
  const fillActive = () => { void call<unknown>("autofill_fill_active", { workspaceId: ws, ...winArg }).then(filled); };
  // The same in both toolbars: a torn-off window's key lists the sign-ins that fit as well.
  const press = async () => {
    const list = readCredentials(pending || picker ? [] : await call<unknown>("credentials_for_origin", { workspaceId: ws, origin }));
    switch (keyPress({ pending, pickerOpen: picker !== null, credentials: list, origin })) {
      case "open-save": return void call("open_pw_save_panel", { workspaceId: ws });
      case "close-picker": return setPicker(null);
      case "pick": return setPicker(list);
      case "fill": return fillActive();
    }
  };
  return (
    <>
    {passwords}
    {note}
    <span className="pwkey">
      <button type="button" className={`chrome-btn pwkey-btn${offered && !pending ? " pwkey-lit" : ""}`} title={keyTitle(pending, offered)}
        aria-label={keyTitle(pending, offered)} onClick={() => void press()}>
        {tick ? "✓" : "🔑"}
      </button>
      {picker && <div className="chrome-menu-layer" onMouseDown={(e) => e.target === e.currentTarget && setPicker(null)} />}
      {picker && (
        <div ref={list} className="pwkey-picker" role="menu" aria-label="Which login?" onKeyDown={moveInList}>
          <p className="pwkey-head">Which login?</p>
          {picker.map((c) => {
            const row = pickerRow(c, origin);
            return (
              <button key={c.id} type="button" role="menuitem" className="pwkey-row" onClick={() => {
                setPicker(null);
                void call<unknown>("autofill_fill_entry", { workspaceId: ws, entryId: c.id, ...winArg }).then(filled);
              }}>
                <Name text={row.name} />
                {row.from && <span className="pwkey-tag">{row.from}</span>}
                {row.tag && <span className="pwkey-tag">{row.tag}</span>}
              </button>
            );
          })}
        </div>
      )}
    </span>
    </>
  );
}

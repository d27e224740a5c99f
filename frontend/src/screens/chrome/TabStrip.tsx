// The tab strip of both toolbars: pinned icon cells, labelled tabs, their marks, a "New tab"
// button, and drag-to-reorder with pointer events (the desktop engine routes HTML drag and
// drop through the toolkit's own drag machinery, which a toolbar view cannot use).
import { memo, useCallback, useEffect, useRef, useState, type MouseEvent, type PointerEvent, type ReactNode } from "react";
import { DRAG_THRESHOLD } from "../../ui/drag";
import { has, on } from "../../model/browsing/backend";
import { Icons } from "../../ui/lineIcons";
import { dropIndexAt, dropOrder, mailBadge, tabFaded, tabIcon, tabLabel, tabTooltip, type Tab, type TabIcon, type TabMarks } from "../../model/browsing/tabs";
import { Name, plainName } from "../../ui/Name";

export interface TabStripProps {
  tabs: readonly Tab[];
  marks: TabMarks;
  mail: Readonly<Record<string, number>>;
  lead?: ReactNode;
  onSwitch(tab: Tab): void;
  onClose(tab: Tab): void;
  onNew(): void;
  onMenu(tab: Tab, x: number, y: number): void;
  onReorder(ids: string[]): void;
  // Pressing empty strip space: drags or maximises the window.
  onEmptyMouseDown?(e: MouseEvent): void;
}

// The one icon element of a tab. Plain elements, no component of their own: a strip of
// hundreds of tabs pays for each layer once per tab.
function tabIconElement(tab: Tab, icon: TabIcon, faviconStamp: number): ReactNode {
  switch (icon) {
    case "warning":
      return <span className="tab-icon tab-icon-warning ico ico-warning" title="This page has stopped responding" />;
    case "live":
      return <span className="tab-icon"><span className="tab-live-dot" title="This tab is using your camera or microphone" /></span>;
    case "spinner":
      return <span className="tab-icon"><span className="tab-spinner" aria-label="Loading" /></span>;
    case "muted":
      return <span className="tab-icon ico ico-muted" title="Muted" />;
    case "speaker":
      return <span className="tab-icon ico ico-speaker" title="Playing audio" />;
    case "star":
      return <span className="tab-icon tab-icon-star ico ico-star" title="Focused" />;
    case "private":
      return <span className="tab-icon ico ico-eye-off" title="Private" />;
    default:
      // The engine's own favicon of this tab, served by the program by tab id; nothing
      // leaves the machine. The cell names its address and gets the image only once it is
      // near the visible part of the strip (showFavicons): a strip of hundreds of tabs
      // shows a few dozen. Until a picture has loaded (and for a page without one) the cell
      // shows the globe, never an empty gap. The engine often has the favicon only after the
      // page has loaded, and may change it later: the program says when, and the cell asks
      // again under a new address (the same address would keep the first, empty answer).
      return /^https?:/i.test(tab.url) ? (
        <span
          className="tab-icon ico ico-globe"
          data-icon="globe"
          data-favicon={`/favicon/${encodeURIComponent(tab.id)}?v=${faviconStamp}`}
        />
      ) : (
        <span className="tab-icon ico ico-globe" data-icon="globe" />
      );
  }
}

// How far beyond the visible part of the strip favicons are already asked for.
const FAVICON_MARGIN = 480;

// Gives the favicon cells near the visible part of the list their image. Setting an image
// address costs far more than any other part of a cell, and each set image is a request
// the program answers: tabs scrolled far out of view pay for neither. Runs after the frame
// is laid out, so reading the cells' places forces no extra layout.
function showFavicons(list: HTMLElement): void {
  const box = list.getBoundingClientRect();
  const lo = box.left - FAVICON_MARGIN;
  const hi = box.right + FAVICON_MARGIN;
  for (const el of list.querySelectorAll<HTMLElement>("[data-favicon]")) {
    const src = el.dataset.favicon ?? "";
    if (el.dataset.asked === src) continue;
    const r = el.getBoundingClientRect();
    if (r.right < lo) continue;
    // The cells run left to right: past the right edge, the rest are too.
    if (r.left > hi) break;
    el.dataset.asked = src;
    // The picture replaces the globe only once it has loaded; bytes that are no picture
    // leave (or put back) the globe.
    const probe = new Image();
    probe.onload = () => {
      if (el.dataset.favicon !== src) return;
      el.className = "tab-icon tab-favicon";
      delete el.dataset.icon;
      el.style.backgroundImage = `url("${src}")`;
    };
    probe.onerror = () => {
      if (el.dataset.favicon !== src) return;
      el.className = "tab-icon ico ico-globe";
      el.dataset.icon = "globe";
      el.style.backgroundImage = "";
    };
    probe.src = src;
  }
}

interface Drag {
  id: string;
  pointerId: number;
  x: number;
  y: number;
  moving: boolean;
  drop: number | null;
}

interface CellProps {
  tab: Tab;
  icon: TabIcon;
  faviconStamp: number;
  mail: number | undefined;
  dragged: boolean;
  barBefore: boolean;
  barAfter: boolean;
  // The close button exists only where it shows (hovered or active tab): every other
  // tab would carry a hidden one.
  showClose: boolean;
}

// One tab. Drawn again only when its own record, marks or drag state change. Its pointer,
// click and menu events are handled once for the whole list, by the tab's data-tab-id.
const TabCell = memo(function TabCell({ tab: t, icon, faviconStamp, mail, dragged, barBefore, barAfter, showClose }: CellProps) {
  const badge = mailBadge(mail);
  let cls = "tab";
  if (t.isPinned) cls += " is-pinned";
  if (t.isActive) cls += " is-active";
  if (t.isIncognito) cls += " is-private";
  if (tabFaded(t)) cls += " is-asleep";
  if (dragged) cls += " is-dragged";
  return (
    <div className={cls} role="tab" aria-selected={t.isActive} title={plainName(tabTooltip(t))} data-tab-id={t.id}>
      {barBefore && <span className="tab-drop-bar" />}
      {tabIconElement(t, icon, faviconStamp)}
      {!t.isPinned && <Name className="tab-label" text={tabLabel(t)} />}
      {badge && <span className="tab-mail" title={badge.title}>{badge.text}</span>}
      {showClose && !t.isPinned && <button type="button" className="tab-close ico ico-close" title="Close tab" aria-label="Close tab" />}
      {barAfter && <span className="tab-drop-bar is-end" />}
    </div>
  );
});

// The tab an event inside the list happened on, and its cell.
function cellOf(e: { target: EventTarget | null }, tabs: readonly Tab[]): { tab: Tab; el: HTMLElement } | null {
  const el = (e.target as Element | null)?.closest?.<HTMLElement>("[data-tab-id]");
  if (!el) return null;
  const id = el.getAttribute("data-tab-id");
  const tab = tabs.find((t) => t.id === id);
  return tab ? { tab, el } : null;
}

const onClose = (e: { target: EventTarget | null }) => !!(e.target as Element | null)?.closest?.(".tab-close");

export function TabStrip(props: TabStripProps) {
  const { tabs, marks, mail, lead, onNew, onEmptyMouseDown } = props;
  const [drag, setDrag] = useState<Drag | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [faviconStamps, setFaviconStamps] = useState<Readonly<Record<string, number>>>({});
  const list = useRef<HTMLDivElement>(null);

  // Favicons in view: looked at once a frame after the tabs or their favicons changed, and
  // when the list scrolls or the window changes size.
  const faviconFrame = useRef(0);
  const scheduleFavicons = useCallback(() => {
    if (faviconFrame.current) return;
    faviconFrame.current = requestAnimationFrame(() => {
      faviconFrame.current = 0;
      if (list.current) showFavicons(list.current);
    });
  }, []);
  useEffect(scheduleFavicons, [tabs, faviconStamps, scheduleFavicons]);
  useEffect(() => {
    window.addEventListener("resize", scheduleFavicons);
    return () => {
      window.removeEventListener("resize", scheduleFavicons);
      cancelAnimationFrame(faviconFrame.current);
      faviconFrame.current = 0;
    };
  }, [scheduleFavicons]);
  const suppressClick = useRef(false);
  const latest = useRef(props);
  latest.current = props;

  // One listener for the whole strip: a tab whose favicon changed gets a new stamp.
  useEffect(
    () =>
      on<unknown>("tab-favicon-changed", (p) => {
        const id = p && typeof p === "object" ? (p as { tabId?: unknown }).tabId : undefined;
        if (typeof id === "string" && latest.current.tabs.some((t) => t.id === id)) setFaviconStamps((s) => ({ ...s, [id]: (s[id] ?? 0) + 1 }));
      }),
    [],
  );

  const down = (e: PointerEvent) => {
    if (e.button !== 0 || onClose(e)) return;
    const hit = cellOf(e, tabs);
    if (!hit) return;
    hit.el.setPointerCapture?.(e.pointerId);
    setDrag({ id: hit.tab.id, pointerId: e.pointerId, x: e.clientX, y: e.clientY, moving: false, drop: null });
  };
  const click = (e: MouseEvent) => {
    const hit = cellOf(e, tabs);
    if (!hit) return;
    if (suppressClick.current) {
      suppressClick.current = false;
      return;
    }
    if (onClose(e)) latest.current.onClose(hit.tab);
    else latest.current.onSwitch(hit.tab);
  };
  const menu = (e: MouseEvent) => {
    const hit = cellOf(e, tabs);
    if (!hit) return;
    e.preventDefault();
    latest.current.onMenu(hit.tab, e.clientX, e.clientY);
  };

  const move = (e: PointerEvent) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    const moving = drag.moving || Math.abs(e.clientX - drag.x) + Math.abs(e.clientY - drag.y) >= DRAG_THRESHOLD;
    if (!moving) return;
    // The cells are looked up only while a drag moves, never kept per tab.
    const cells = new Map<string, Element>();
    for (const el of list.current?.querySelectorAll("[data-tab-id]") ?? []) cells.set(el.getAttribute("data-tab-id") ?? "", el);
    let drop: number | null = drag.drop;
    tabs.forEach((t, i) => {
      const el = cells.get(t.id);
      if (!el) return;
      const r = el.getBoundingClientRect();
      if (e.clientX >= r.left && e.clientX < r.right) drop = dropIndexAt(i, e.clientX, r.left, r.width);
    });
    const last = tabs.length ? cells.get(tabs[tabs.length - 1].id)?.getBoundingClientRect() : undefined;
    if (last && e.clientX >= last.right) drop = tabs.length;
    setDrag({ ...drag, moving: true, drop });
  };
  const up = (e: PointerEvent) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    if (drag.moving) {
      suppressClick.current = true;
      // The drop applies to the list as it is now; a tab that went away cancels it.
      if (drag.drop !== null) {
        const order = dropOrder(tabs, drag.id, drag.drop);
        if (order && order.join() !== tabs.map((t) => t.id).join()) latest.current.onReorder(order);
      }
    }
    setDrag(null);
  };

  const dropBarAt = drag?.moving ? drag.drop : null;
  const canClose = has("close_tab");

  return (
    <div className="tab-strip" onPointerMove={move} onPointerUp={up} onPointerCancel={() => setDrag(null)} onMouseDown={(e) => e.target === e.currentTarget && onEmptyMouseDown?.(e)}>
      {lead}
      <div
        ref={list}
        onScroll={scheduleFavicons}
        className="tab-list"
        role="tablist"
        onPointerDown={down}
        onClick={click}
        onContextMenu={menu}
        onPointerOver={(e) => setHovered(cellOf(e, tabs)?.tab.id ?? null)}
        onPointerLeave={() => setHovered(null)}
        onMouseDown={(e) => e.target === e.currentTarget && onEmptyMouseDown?.(e)}
      >
        {tabs.map((t, i) => (
          <TabCell
            key={t.id}
            tab={t}
            icon={tabIcon(t, marks)}
            faviconStamp={faviconStamps[t.id] ?? 0}
            mail={mail[t.id]}
            dragged={!!drag?.moving && drag.id === t.id}
            barBefore={dropBarAt === i}
            barAfter={dropBarAt === tabs.length && i === tabs.length - 1}
            showClose={canClose && (t.isActive || hovered === t.id)}
          />
        ))}
        {has("create_tab") && (
          <button type="button" className="chrome-btn tab-new" title="New tab" aria-label="New tab" onClick={onNew}>
            <Icons.plus />
          </button>
        )}
      </div>
    </div>
  );
}

// The tab strip of both toolbars: pinned icon cells, labelled tabs, their marks, a "New tab"
// button, and drag-to-reorder with pointer events (the desktop engine routes HTML drag and
// drop through the toolkit's own drag machinery, which a toolbar view cannot use).
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent, type PointerEvent, type ReactNode } from "react";
import { DRAG_THRESHOLD } from "../home/drag";
import { has, on } from "./backend";
import { Icons } from "./icons";
import { dropIndexAt, dropOrder, mailBadge, tabFaded, tabIcon, tabLabel, tabTooltip, type Tab, type TabIcon, type TabMarks } from "./tabs";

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

// The engine often has a page's favicon only after the page has loaded, and it may change it
// later: the program says when, and the cell asks again under a new address (the same
// address would keep the first, empty answer). Until a picture has loaded (and for a page
// without one) the cell shows the globe, never an empty gap.
function Favicon({ tabId }: { tabId: string }) {
  const [stamp, setStamp] = useState(0);
  const [shown, setShown] = useState<string | null>(null);
  useEffect(
    () =>
      on<unknown>("tab-favicon-changed", (p) => {
        if (p && typeof p === "object" && (p as { tabId?: unknown }).tabId === tabId) setStamp((n) => n + 1);
      }),
    [tabId],
  );
  const src = `/favicon/${encodeURIComponent(tabId)}?v=${stamp}`;
  useEffect(() => {
    let live = true;
    const probe = new Image();
    probe.onload = () => live && setShown(src);
    probe.onerror = () => live && setShown(null);
    probe.src = src;
    return () => {
      live = false;
    };
  }, [src]);
  return shown ? (
    <span className="tab-icon tab-favicon" style={{ backgroundImage: `url("${shown}")` }} />
  ) : (
    <span className="tab-icon ico ico-globe" data-icon="globe" />
  );
}

function TabIconView({ tab, icon }: { tab: Tab; icon: TabIcon }) {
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
      // leaves the machine.
      return /^https?:/i.test(tab.url) ? (
        <Favicon tabId={tab.id} />
      ) : (
        <span className="tab-icon ico ico-globe" data-icon="globe" />
      );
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

interface CellHandlers {
  down(e: PointerEvent, tab: Tab): void;
  click(e: MouseEvent, tab: Tab): void;
  menu(e: MouseEvent, tab: Tab): void;
  close(tab: Tab): void;
  ref(id: string, el: HTMLDivElement | null): void;
}

interface CellProps {
  tab: Tab;
  icon: TabIcon;
  mail: number | undefined;
  dragged: boolean;
  barBefore: boolean;
  barAfter: boolean;
  canClose: boolean;
  h: CellHandlers;
}

// One tab. Drawn again only when its own record, marks or drag state change.
const TabCell = memo(function TabCell({ tab: t, icon, mail, dragged, barBefore, barAfter, canClose, h }: CellProps) {
  const badge = mailBadge(mail);
  const cls = ["tab", t.isPinned && "is-pinned", t.isActive && "is-active", t.isIncognito && "is-private", tabFaded(t) && "is-asleep", dragged && "is-dragged"]
    .filter(Boolean)
    .join(" ");
  return (
    <div
      ref={(el) => h.ref(t.id, el)}
      className={cls}
      role="tab"
      aria-selected={t.isActive}
      title={tabTooltip(t)}
      data-tab-id={t.id}
      onPointerDown={(e) => h.down(e, t)}
      onClick={(e) => h.click(e, t)}
      onContextMenu={(e) => h.menu(e, t)}
    >
      {barBefore && <span className="tab-drop-bar" />}
      <TabIconView tab={t} icon={icon} />
      {!t.isPinned && <span className="tab-label">{tabLabel(t)}</span>}
      {badge && <span className="tab-mail" title={badge.title}>{badge.text}</span>}
      {!t.isPinned && canClose && (
        <button type="button" className="tab-close ico ico-close" title="Close tab" aria-label="Close tab" onClick={() => h.close(t)} />
      )}
      {barAfter && <span className="tab-drop-bar is-end" />}
    </div>
  );
});

export function TabStrip(props: TabStripProps) {
  const { tabs, marks, mail, lead, onNew, onEmptyMouseDown } = props;
  const [drag, setDrag] = useState<Drag | null>(null);
  const cells = useRef(new Map<string, HTMLDivElement>());
  const suppressClick = useRef(false);
  const latest = useRef(props);
  latest.current = props;

  // Stable handlers: cells never redraw because the parent made new callbacks.
  const h = useMemo<CellHandlers>(() => ({
    down: (e, tab) => {
      if (e.button !== 0 || (e.target as HTMLElement).closest(".tab-close")) return;
      (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
      setDrag({ id: tab.id, pointerId: e.pointerId, x: e.clientX, y: e.clientY, moving: false, drop: null });
    },
    click: (e, tab) => {
      if (suppressClick.current) {
        suppressClick.current = false;
        return;
      }
      if (!(e.target as HTMLElement).closest(".tab-close")) latest.current.onSwitch(tab);
    },
    menu: (e, tab) => {
      e.preventDefault();
      latest.current.onMenu(tab, e.clientX, e.clientY);
    },
    close: (tab) => latest.current.onClose(tab),
    ref: (id, el) => {
      if (el) cells.current.set(id, el);
      else cells.current.delete(id);
    },
  }), []);

  const move = (e: PointerEvent) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    const moving = drag.moving || Math.abs(e.clientX - drag.x) + Math.abs(e.clientY - drag.y) >= DRAG_THRESHOLD;
    if (!moving) return;
    let drop: number | null = drag.drop;
    tabs.forEach((t, i) => {
      const el = cells.current.get(t.id);
      if (!el) return;
      const r = el.getBoundingClientRect();
      if (e.clientX >= r.left && e.clientX < r.right) drop = dropIndexAt(i, e.clientX, r.left, r.width);
    });
    const last = tabs.length ? cells.current.get(tabs[tabs.length - 1].id)?.getBoundingClientRect() : undefined;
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
      <div className="tab-list" role="tablist" onMouseDown={(e) => e.target === e.currentTarget && onEmptyMouseDown?.(e)}>
        {tabs.map((t, i) => (
          <TabCell
            key={t.id}
            tab={t}
            icon={tabIcon(t, marks)}
            mail={mail[t.id]}
            dragged={!!drag?.moving && drag.id === t.id}
            barBefore={dropBarAt === i}
            barAfter={dropBarAt === tabs.length && i === tabs.length - 1}
            canClose={canClose}
            h={h}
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

// The tab strip of both toolbars: pinned icon cells, labelled tabs, their marks, a "New tab"
// button, and drag-to-reorder with pointer events (the desktop engine routes HTML drag and
// drop through the toolkit's own drag machinery, which a toolbar view cannot use).
import { useRef, useState, type MouseEvent, type PointerEvent, type ReactNode } from "react";
import { DRAG_THRESHOLD } from "../home/drag";
import { has } from "./backend";
import { Icons } from "./icons";
import { dropIndexAt, dropOrder, mailBadge, tabFaded, tabIcon, tabLabel, tabTooltip, type Tab, type TabMarks } from "./tabs";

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

function TabIconView({ tab, marks }: { tab: Tab; marks: TabMarks }) {
  const [failed, setFailed] = useState(false);
  const icon = tabIcon(tab, marks);
  switch (icon) {
    case "warning":
      return <span className="tab-icon tab-icon-warning" title="This page has stopped responding"><Icons.warning /></span>;
    case "live":
      return <span className="tab-icon"><span className="tab-live-dot" title="This tab is using your camera or microphone" /></span>;
    case "spinner":
      return <span className="tab-icon"><span className="tab-spinner" aria-label="Loading" /></span>;
    case "muted":
      return <span className="tab-icon" title="Muted"><Icons.muted /></span>;
    case "speaker":
      return <span className="tab-icon" title="Playing audio"><Icons.speaker /></span>;
    case "star":
      return <span className="tab-icon tab-icon-star" title="Focused"><Icons.star /></span>;
    case "private":
      return <span className="tab-icon" title="Private"><Icons.eyeOff /></span>;
    default:
      // The engine's own favicon of this tab, served by the program; nothing leaves the machine.
      return failed || !/^https?:/i.test(tab.url) ? (
        <span className="tab-icon"><Icons.globe /></span>
      ) : (
        <img className="tab-icon tab-favicon" src={`/favicon/${encodeURIComponent(tab.id)}`} alt="" width={16} height={16} onError={() => setFailed(true)} />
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

export function TabStrip({ tabs, marks, mail, lead, onSwitch, onClose, onNew, onMenu, onReorder, onEmptyMouseDown }: TabStripProps) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const cells = useRef(new Map<string, HTMLDivElement>());
  const suppressClick = useRef(false);

  const down = (e: PointerEvent, tab: Tab) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest(".tab-close")) return;
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    setDrag({ id: tab.id, pointerId: e.pointerId, x: e.clientX, y: e.clientY, moving: false, drop: null });
  };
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
      if (drag.drop !== null) {
        const order = dropOrder(tabs, drag.id, drag.drop);
        if (order && order.join() !== tabs.map((t) => t.id).join()) onReorder(order);
      }
    }
    setDrag(null);
  };

  const dropBarAt = drag?.moving ? drag.drop : null;

  return (
    <div className="tab-strip" onPointerMove={move} onPointerUp={up} onPointerCancel={() => setDrag(null)} onMouseDown={(e) => e.target === e.currentTarget && onEmptyMouseDown?.(e)}>
      {lead}
      <div className="tab-list" role="tablist" onMouseDown={(e) => e.target === e.currentTarget && onEmptyMouseDown?.(e)}>
        {tabs.map((t, i) => {
          const badge = mailBadge(mail[t.id]);
          const cls = ["tab", t.isPinned && "is-pinned", t.isActive && "is-active", t.isIncognito && "is-private", tabFaded(t) && "is-asleep", drag?.moving && drag.id === t.id && "is-dragged"]
            .filter(Boolean)
            .join(" ");
          return (
            <div
              key={t.id}
              ref={(el) => {
                if (el) cells.current.set(t.id, el);
                else cells.current.delete(t.id);
              }}
              className={cls}
              role="tab"
              aria-selected={t.isActive}
              title={tabTooltip(t)}
              data-tab-id={t.id}
              onPointerDown={(e) => down(e, t)}
              onClick={(e) => {
                if (suppressClick.current) {
                  suppressClick.current = false;
                  return;
                }
                if (!(e.target as HTMLElement).closest(".tab-close")) onSwitch(t);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                onMenu(t, e.clientX, e.clientY);
              }}
            >
              {dropBarAt === i && <span className="tab-drop-bar" />}
              <TabIconView tab={t} marks={marks} />
              {!t.isPinned && <span className="tab-label"><bdi>{tabLabel(t)}</bdi></span>}
              {badge && <span className="tab-mail" title={badge.title}>{badge.text}</span>}
              {!t.isPinned && has("close_tab") && (
                <button type="button" className="tab-close" title="Close tab" aria-label="Close tab" onClick={() => onClose(t)}>
                  <Icons.close />
                </button>
              )}
              {dropBarAt === tabs.length && i === tabs.length - 1 && <span className="tab-drop-bar is-end" />}
            </div>
          );
        })}
        {has("create_tab") && (
          <button type="button" className="chrome-btn tab-new" title="New tab" aria-label="New tab" onClick={onNew}>
            <Icons.plus />
          </button>
        )}
      </div>
    </div>
  );
}

// The rail's pinned sites: round tiles in list order under "Add a Sticky", a menu and an
// editor per tile, and reordering by dragging (pointer events: the engine hands the page's
// own drag and drop to the toolkit).
import { useEffect, useRef, useState } from "react";
import type { Workspace } from "../../bridge/types";
import { call, ok } from "../../model/browsing/backend";
import { liveBackend } from "../../bridge/backend";
import { refusalNotice, sendAndHearRefusal } from "../../model/session/refusals";
import { nameForPage } from "../../model/browsing/names";
import { Icons } from "../../ui/lineIcons";
import { iconFromFile } from "./iconUpload";
import { hostOf, isOpenableAddress, siteIconUrl, storedIconSrc } from "../../model/browsing/logic";
import { dropPlace, menuTop, normaliseStickyUrl, reorderIds, tileLetter, type Sticky } from "../../model/browsing/stickies";
import { StickyIcon } from "./StickyIcon";
import { CLOSED_ADDRESS_TITLE } from "../../model/browsing/bookmarks";
import "./browsing.css";
import { Name, plainName } from "../../ui/Name";

export type { Sticky } from "../../model/browsing/stickies";
export { useStickies } from "../../model/browsing/useStickies";

const DRAG_START_PX = 4;


export function StickyTiles({
  ws, list, colour, overlayOpen, onReorder, onAdd, onMenu,
}: {
  ws: string;
  list: readonly Sticky[];
  colour: string;
  overlayOpen: boolean;
  onReorder(ids: string[]): void;
  onAdd(): void;
  onMenu(s: Sticky, y: number): void;
}) {
  const column = useRef<HTMLDivElement>(null);
  const press = useRef<{ id: string; from: number; y: number } | null>(null);
  const dragging = useRef(false);
  const swallow = useRef(false);
  const [drag, setDrag] = useState<{ id: string; place: number; barTop: number } | null>(null);

  const placeAt = (y: number) => {
    const tiles = Array.from(column.current?.querySelectorAll<HTMLElement>("[data-sticky-id]") ?? []);
    const rects = tiles.map((t) => t.getBoundingClientRect());
    const place = dropPlace(rects.map((r) => r.top + r.height / 2), y);
    const top = column.current?.getBoundingClientRect().top ?? 0;
    const barTop = place < rects.length ? rects[place].top - 3 - top : (rects.length ? rects[rects.length - 1].bottom + 1 - top : 0);
    return { place, barTop };
  };

  useEffect(() => {
    const move = (e: PointerEvent) => {
      const p = press.current;
      if (!p) return;
      if (!dragging.current && Math.abs(e.clientY - p.y) < DRAG_START_PX) return;
      dragging.current = true;
      setDrag({ id: p.id, ...placeAt(e.clientY) });
    };
    const up = (e: PointerEvent) => {
      const p = press.current;
      press.current = null;
      if (!p || !dragging.current) return;
      dragging.current = false;
      swallow.current = true;
      setTimeout(() => { swallow.current = false; }, 0);
      setDrag(null);
      const inside = column.current?.getBoundingClientRect();
      const place = inside && e.clientX >= inside.left && e.clientX <= inside.right + 20 ? placeAt(e.clientY).place : list.length;
      onReorder(reorderIds(list.map((s) => s.id), p.from, place));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  });

  return (
    <div className="rail-stickies" data-testid="rail-stickies">
      <button type="button" className="rail-add-sticky" title="Add a Sticky" aria-label="Add a Sticky" onClick={onAdd}>
        <Icons.plus />
      </button>
      <div className="rail-sticky-column" ref={column}>
        {list.map((s, i) => {
          const openable = isOpenableAddress(s.url);
          return (
            <button
              key={s.id}
              type="button"
              className={"rail-sticky" + (drag?.id === s.id ? " is-dragged" : "")}
              style={{ color: colour }}
              data-sticky-id={s.id}
              data-testid="rail-sticky"
              title={overlayOpen ? undefined : openable ? plainName(s.name) : `${plainName(s.name)} — ${CLOSED_ADDRESS_TITLE}`}
              aria-label={plainName(s.name)}
              onPointerDown={(e) => {
                if (e.button === 0) press.current = { id: s.id, from: i, y: e.clientY };
              }}
              onDragStart={(e) => e.preventDefault()}
              onClick={() => {
                if (swallow.current) return;
                if (openable) void call("create_tab", { workspaceId: ws, url: s.url });
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                onMenu(s, e.clientY);
              }}
            >
              <StickyIcon ws={ws} icon={s.icon} url={s.url} name={s.name} size={22} />
            </button>
          );
        })}
        {drag && <div className="rail-drop-bar" style={{ top: drag.barTop }} data-testid="rail-drop-bar" />}
      </div>
    </div>
  );
}

export function StickyMenu({
  sticky, y, others, onOpen, onEdit, onSend, onDelete,
}: {
  sticky: Sticky;
  y: number;
  others: readonly Workspace[];
  onOpen(): void;
  onEdit(): void;
  onSend(workspaceId: string): void;
  onDelete(): void;
}) {
  const [sending, setSending] = useState(false);
  return (
    <div className="rail-menu sticky-menu" role="menu" style={{ top: menuTop(y, window.innerHeight) }} data-testid="sticky-menu">
      <div className="rail-menu-head"><Name text={sticky.name} /></div>
      <button type="button" role="menuitem" className="menu-item" disabled={!isOpenableAddress(sticky.url)} onClick={onOpen}>Open in new tab</button>
      <button type="button" role="menuitem" className="menu-item" onClick={onEdit}>Edit</button>
      <button type="button" role="menuitem" className={"menu-item" + (sending ? " is-open" : "")} disabled={others.length === 0} onClick={() => setSending((v) => !v)}>Send to workspace</button>
      {sending && (
        <div className="sticky-targets">
          {others.map((w) => (
            <button key={w.id} type="button" role="menuitem" className="menu-item" onClick={() => onSend(w.id)}>
              <span className="sticky-dot" style={{ background: w.colour }} aria-hidden="true" />
              <Name text={w.name} />
            </button>
          ))}
        </div>
      )}
      <div className="menu-sep" role="separator" />
      <button type="button" role="menuitem" className="menu-item sticky-delete" onClick={onDelete}>Delete</button>
    </div>
  );
}

// The "domain" of a stored icon that points at a site's icon, for the editor's field.
function otherSiteOf(icon: string | null): string {
  if (!icon || icon.startsWith("data:")) return "";
  try {
    return new URL(icon, "https://local.invalid/").searchParams.get("domain") ?? "";
  } catch {
    return "";
  }
}

export function StickyEditor({ ws, sticky, onClose }: { ws: string; sticky: Sticky; onClose(): void }) {
  const [name, setName] = useState(sticky.name);
  const [url, setUrl] = useState(sticky.url);
  const [other, setOther] = useState(otherSiteOf(sticky.icon));
  const [upload, setUpload] = useState<string | null>(sticky.icon && storedIconSrc(sticky.icon, ws)?.startsWith("data:") ? sticky.icon : null);
  const file = useRef<HTMLInputElement>(null);
  const otherHost = other.trim() ? hostOf(other.trim()) : null;
  const preview = upload ?? (otherHost ? siteIconUrl(ws, { domain: otherHost }) : null);
  const [told, setTold] = useState<string | null>(null);

  const save = async () => {
    const u = normaliseStickyUrl(url);
    const n = name.trim() || nameForPage(u, null);
    const icon = upload ?? (otherHost ? siteIconUrl(ws, { domain: otherHost }) : null);
    setTold(null);
    if (!(await ok("update_sticky", { id: sticky.id, name: n, url: u, icon }))) return;
    // Sent at once: a refusal keeps the editor open with what was typed, and says why.
    const refused = await sendAndHearRefusal(liveBackend, "stickies", sticky.id);
    if (refused) return setTold(refusalNotice(refused));
    onClose();
  };

  return (
    <div className="sticky-editor" role="dialog" aria-label="Edit sticky" data-testid="sticky-editor">
      <h2>Edit sticky</h2>
      <div className="sticky-preview">
        {preview ? <img src={preview} alt="" width={32} height={32} /> : <StickyIcon ws={ws} icon={null} url={normaliseStickyUrl(url)} name={name} size={32} />}
      </div>
      <label className="sticky-field">Name<input value={name} onChange={(e) => setName(e.target.value)} /></label>
      <label className="sticky-field">URL<input value={url} placeholder="https://…" onChange={(e) => setUrl(e.target.value)} /></label>
      <label className="sticky-field">Favicon from a different site (optional)<input value={other} placeholder="example.com" onChange={(e) => setOther(e.target.value)} /></label>
      <div className="sticky-editor-row">
        <button type="button" className="bmm-small-btn" onClick={() => file.current?.click()}>Upload icon</button>
        {(upload || other.trim()) && <button type="button" className="bmm-small-btn" onClick={() => { setUpload(null); setOther(""); }}>Use site favicon</button>}
        <input
          ref={file}
          type="file"
          accept="image/*"
          hidden
          onChange={(e) => {
            const f = e.target.files?.[0];
            e.target.value = "";
            if (f) iconFromFile(f).then(setUpload, () => {});
          }}
        />
      </div>
      {told && <p className="field-error" role="alert">{told}</p>}
      <div className="sticky-editor-row sticky-editor-foot">
        <button type="button" className="bmm-small-btn" onClick={onClose}>Cancel</button>
        <button type="button" className="bmm-small-btn is-primary" disabled={url.trim() === ""} onClick={() => void save()}>Save</button>
      </div>
    </div>
  );
}

export { tileLetter };

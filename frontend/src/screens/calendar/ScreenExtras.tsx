// Pieces of the calendar screen kept apart from its views: the colour and category filters,
// a month day's whole list behind "+N more", and the menu's "Send to Chat".
import { useEffect, useState, type ReactNode } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { contactsOf, type ChatContact } from "../../model/chat/logic";
import { ENTRY_CARD, readCategories, sendBody, type Category } from "./extras";
import { PALETTE, parseDay, type CalendarEntry } from "../../model/calendar/logic";
import "./calendar.css";
import { Name, plainName } from "../../ui/Name";

export function ColourFilter({ chosen, onChange }: { chosen: readonly string[]; onChange(next: string[]): void }) {
  return (
    <span className="cal-colour-filter" role="group" aria-label="Colours">
      {PALETTE.map((c) => {
        const on = chosen.includes(c);
        return (
          <button
            key={c}
            type="button"
            aria-label={c}
            aria-pressed={on}
            className={on ? "cal-swatch is-on" : "cal-swatch"}
            style={{ background: c }}
            onClick={() => onChange(on ? chosen.filter((x) => x !== c) : [...chosen, c])}
          />
        );
      })}
    </span>
  );
}

export function useCategories(be: Backend, workspaceId: string | null): Category[] {
  const [list, setList] = useState<Category[]>([]);
  const usable = be.has("list_categories");
  useEffect(() => {
    if (!usable) return;
    const read = () => void be.invoke<unknown>("list_categories", { workspaceId: workspaceId ?? "" }).then((v) => setList(readCategories(v)), () => setList([]));
    read();
    if (!bridgeAvailable()) return;
    return listen("categories-changed", read);
  }, [be, usable, workspaceId]);
  return list;
}

export function CategoryFilter({ list, value, onChange }: { list: readonly Category[]; value: string | null; onChange(id: string | null): void }) {
  if (list.length === 0 && value === null) return null;
  return (
    <select aria-label="Category filter" value={value ?? ""} onChange={(e) => onChange(e.target.value || null)}>
      <option value="">All categories</option>
      {list.map((c) => (
        <option key={c.id} value={c.id}>
          {plainName(c.name)}
        </option>
      ))}
    </select>
  );
}

// The day behind a month cell's "+N more": every entry of it, each opening as a chip does.
export function DayList({ day, x, y, children, onClose }: { day: string; x: number; y: number; children: ReactNode; onClose(): void }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose]);
  const left = Math.max(4, Math.min(x, window.innerWidth - 268));
  const top = Math.max(4, Math.min(y, window.innerHeight - 200));
  return (
    <div className="cal-menu-backdrop" onClick={onClose}>
      <div className="cal-day-list" role="dialog" aria-label={`All entries of ${day}`} data-testid="day-list" style={{ left, top }} onClick={(ev) => ev.stopPropagation()}>
        <h4>
          {parseDay(day).toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long" })}
          <button type="button" aria-label="Close" className="cal-link" onClick={onClose}>
            ×
          </button>
        </h4>
        {children}
      </div>
    </div>
  );
}

// "Send to Chat": a direct message to a teammate carrying the entry's card.
export function SendToChat({ entry, be, onDone }: { entry: CalendarEntry; be: Backend; onDone(error: string | null): void }) {
  const [people, setPeople] = useState<ChatContact[] | null>(null);
  if (!be.has("chat_contacts") || !be.has("chat_create") || !be.has("chat_send")) return null;
  const id = entry.masterId ?? entry.id;
  const expand = async () => {
    if (people !== null) {
      setPeople(null);
      return;
    }
    const all = contactsOf(await be.invoke<unknown>("chat_contacts").catch(() => null));
    setPeople(all.filter((c) => !c.former));
  };
  const send = async (c: ChatContact) => {
    try {
      const made = await be.invoke<{ id?: unknown }>("chat_create", { input: { kind: "dm", otherAccountId: c.accountId } });
      if (!made || typeof made.id !== "string") throw new Error("The conversation couldn't be opened.");
      await be.invoke("chat_send", { id: made.id, body: sendBody(entry), kind: ENTRY_CARD + id });
      onDone(null);
    } catch (e) {
      onDone(stripErrorPrefix(asText(e)));
    }
  };
  return (
    <>
      <button type="button" role="menuitem" aria-expanded={people !== null} onClick={() => void expand()}>
        Send to Chat
      </button>
      {people !== null && (
        <div className="cal-menu-people" role="group" aria-label="Send to Chat">
          {people.length === 0 && <span className="cal-muted">No teammates yet</span>}
          {people.map((c) => (
            <button key={c.accountId} type="button" role="menuitem" onClick={() => void send(c)}>
              <Name text={c.name || c.email} />
            </button>
          ))}
        </div>
      )}
    </>
  );
}

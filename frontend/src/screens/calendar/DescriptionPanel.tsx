// The provider's description of an imported event, read when the editor opens it: the
// "Reading…" line when the answer is slow, the description in a scrolling box, and its links,
// which open in the user's browser through the system opener.
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import type { CalendarEntry } from "../../model/calendar/logic";
import {
  DESCRIPTION_COMMAND,
  DESCRIPTION_DELAY_MS,
  isWebLink,
  providerName,
  readDescription,
  textPieces,
  wantsDescription,
  type EventDescription,
} from "./description";
import { Name, plainName } from "../../ui/Name";
import "./calendar.css";

// The answer for the opened entry, asked once per entry; a failure leaves no answer.
export function useDescription(be: Backend, e: CalendarEntry | null): { answer: EventDescription | null; reading: boolean } {
  const id = wantsDescription(e) && be.has(DESCRIPTION_COMMAND) ? e.id : null;
  const [answer, setAnswer] = useState<EventDescription | null>(null);
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    setAnswer(null);
    setSlow(false);
    if (!id) return;
    let live = true;
    const timer = setTimeout(() => live && setSlow(true), DESCRIPTION_DELAY_MS);
    const settle = () => {
      clearTimeout(timer);
      if (live) setSlow(false);
    };
    be.invoke<unknown>(DESCRIPTION_COMMAND, { entryId: id }).then(
      (v) => {
        settle();
        if (live) setAnswer(readDescription(v));
      },
      settle,
    );
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [be, id]);
  return { answer, reading: slow && answer === null };
}

export function openLink(be: Backend, url: string): void {
  if (isWebLink(url)) void be.invoke("plugin:opener|open_url", { url }).catch(() => {});
}

// Text nodes only: the description is never read as markup.
export function LinkedText({ text, links, be }: { text: string; links: readonly string[]; be: Backend }) {
  return (
    <>
      {textPieces(text, links).map((p, i) =>
        p.link ? (
          <button key={i} type="button" className="cal-desc-link" title={plainName(p.link)} onClick={() => openLink(be, p.link!)}>
            <Name text={p.text} />
          </button>
        ) : (
          <Name key={i} text={p.text} />
        ),
      )}
    </>
  );
}

export function ReadingLine({ provider }: { provider: string | null }) {
  return (
    <p className="cal-muted" data-testid="description-reading">
      Reading the description from {providerName(provider)}…
    </p>
  );
}

export function DescriptionBox({ title, text, links, be }: { title: string; text: string; links: readonly string[]; be: Backend }) {
  return (
    <div className="cal-field cal-description" data-testid="description-panel">
      <span>{title}</span>
      <div className="cal-description-text" data-testid="description-text">
        <LinkedText text={text} links={links} be={be} />
      </div>
    </div>
  );
}

export function LinkList({ links, be }: { links: readonly string[]; be: Backend }) {
  return (
    <ul className="cal-desc-links" data-testid="description-links">
      {links.map((l) => (
        <li key={l}>
          <button type="button" className="cal-desc-link" title={plainName(l)} onClick={() => openLink(be, l)}>
            <Name text={l} />
          </button>
        </li>
      ))}
    </ul>
  );
}

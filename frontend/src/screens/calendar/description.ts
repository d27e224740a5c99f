// The editor's description panel, apart from the screen: which entries ask for the
// provider's full description, what of the answer shows where, and the text cut into plain
// pieces and links. The text comes from other people's invitations, so it is only ever
// drawn as text, and only web addresses become links.
import { isImported, type CalendarEntry } from "../../model/calendar/logic";

export const DESCRIPTION_COMMAND = "extcal_event_description";
// How long the editor waits for an answer before it says it is reading.
export const DESCRIPTION_DELAY_MS = 400;
export const OUTLOOK_PREVIEW_HINT =
  "Outlook shares only a shortened preview. The full description, with its links, shows on the device connected to this meeting's calendar.";

export interface EventDescription {
  text: string;
  links: string[];
  source: "provider" | "stored";
  provider: string | null;
  reason: string | null;
  notesInDescription: boolean;
}

export const providerName = (p: string | null | undefined) => (p?.toLowerCase() === "google" ? "Google Calendar" : "Outlook");

// An entry from a provider, or one made here that went out with guests.
export const wantsDescription = (e: CalendarEntry | null): e is CalendarEntry => !!e && isImported(e);

// Begins, after white space, with http:// or https:// in any case.
export const isWebLink = (text: string) => /^\s*https?:\/\//i.test(text);

// The answer when it has the record's shape; anything else reads as no answer.
export function readDescription(v: unknown): EventDescription | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (typeof o.text !== "string" || (o.source !== "provider" && o.source !== "stored")) return null;
  const links = Array.isArray(o.links) ? o.links.filter((l): l is string => typeof l === "string") : [];
  return {
    text: o.text,
    links,
    source: o.source,
    provider: typeof o.provider === "string" ? o.provider : null,
    reason: typeof o.reason === "string" ? o.reason : null,
    notesInDescription: o.notesInDescription === true,
  };
}

export interface Piece {
  text: string;
  link?: string;
}
// The text as plain pieces and links: each web link of `links` found in it, the earliest
// first and the longest of those starting together.
export function textPieces(text: string, links: readonly string[]): Piece[] {
  const usable = links.filter((l) => l !== "" && isWebLink(l));
  const out: Piece[] = [];
  let at = 0;
  while (at < text.length) {
    let best = -1;
    let link = "";
    for (const l of usable) {
      const i = text.indexOf(l, at);
      if (i >= 0 && (best < 0 || i < best || (i === best && l.length > link.length))) {
        best = i;
        link = l;
      }
    }
    if (best < 0) break;
    if (best > at) out.push({ text: text.slice(at, best) });
    out.push({ text: link, link });
    at = best + link.length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}

// An address compared loosely: lower case, without its scheme, "www." or trailing "/".
const linkKey = (l: string) => l.trim().toLowerCase().replace(/^https?:\/\//, "").replace(/^www\./, "").replace(/\/+$/, "");

export interface DescriptionView {
  // The provider's description, under its heading.
  box: { title: string; text: string; links: string[] } | null;
  hideNotes: boolean;
  // A read-only imported entry shows the stored answer in place of its notes.
  notesAsText: { text: string; links: string[] } | null;
  // Links listed under the notes.
  linksUnderNotes: string[];
  hint: string | null;
}

export function descriptionView(e: CalendarEntry, notes: string, a: EventDescription | null, readOnly: boolean): DescriptionView {
  const view: DescriptionView = { box: null, hideNotes: false, notesAsText: null, linksUnderNotes: [], hint: null };
  if (!a) return view;
  const imported = e.externalOrigin !== "local";
  if (a.source === "provider") {
    if (a.text.trim() === "") return view;
    const notesLower = notes.toLowerCase();
    // An entry made here shows what its guests' copy added: a link its own notes lack.
    if (!imported && !a.links.some((l) => !notesLower.includes(linkKey(l)))) return view;
    view.box = { title: `Description from ${providerName(a.provider ?? e.externalProvider)}`, text: a.text, links: a.links };
    view.hideNotes = imported && a.notesInDescription;
    return view;
  }
  if (readOnly && imported) view.notesAsText = { text: a.text, links: a.links };
  else view.linksUnderNotes = a.links.filter(isWebLink);
  if (imported && a.provider === "ms" && a.reason === "no_link" && notes.trim() !== "") view.hint = OUTLOOK_PREVIEW_HINT;
  return view;
}

// Booking pages: the editor's defaults and number rules, tags, the object it saves, the
// gate that asks for a calendar first, and the embed snippet.

export interface BookingIdentity {
  bizName: string;
  bizLogo: string;
  bizAddress: string;
  bizEmail: string;
  bizPhone: string;
}

export interface BookingFields {
  lastName: boolean;
  role: boolean;
  company: boolean;
  phone: boolean;
  link: boolean;
  message: boolean;
}

export interface BookingWidget {
  name: string;
  eventType: string;
  description: string;
  durationMinutes: number;
  padBeforeMinutes: number;
  padAfterMinutes: number;
  assigneeAccountId: string | null;
  meetingUrl: string | null;
  autoMeet: boolean;
  poweredBy: boolean;
  whiteLabel: boolean;
  fields: BookingFields;
  detailsHeading: string;
  questions: Array<{ label: string }>;
  tags: string[];
  crmContact: boolean;
  crmDeal: boolean;
  minNoticeHours: number;
  horizonDays: number;
  domainLock: string | null;
  capacityGate: boolean;
  tz: string;
  identity: BookingIdentity;
  status: string;
  [other: string]: unknown;
}

export interface ListedWidget extends BookingWidget {
  id: string;
}

export const SERVER_KEYS = ["id", "accountId", "createdAt", "updatedAt", "crmEnabled"] as const;
export const MAX_QUESTIONS = 3;
export const MAX_TAGS = 20;
export const FALLBACK_BOOKING_BASE = "https://book.zorvane.com";

export function computerZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "Europe/London";
  } catch {
    return "Europe/London";
  }
}

export function newWidget(tz: string): BookingWidget {
  return {
    name: "",
    eventType: "",
    description: "",
    durationMinutes: 30,
    padBeforeMinutes: 0,
    padAfterMinutes: 0,
    assigneeAccountId: null,
    meetingUrl: null,
    autoMeet: true,
    poweredBy: true,
    whiteLabel: true,
    fields: { lastName: true, role: false, company: true, phone: false, link: false, message: true },
    detailsHeading: "",
    questions: [],
    tags: [],
    crmContact: true,
    crmDeal: true,
    minNoticeHours: 4,
    horizonDays: 42,
    domainLock: null,
    capacityGate: true,
    tz,
    identity: { bizName: "", bizLogo: "", bizAddress: "", bizEmail: "", bizPhone: "" },
    status: "active",
  };
}

// A listed widget in the editor: the server's own keys go, the zone is this computer's.
export function editableWidget(listed: ListedWidget, tz: string): BookingWidget {
  const copy: Record<string, unknown> = { ...listed };
  for (const k of SERVER_KEYS) delete copy[k];
  return { ...newWidget(tz), ...(copy as Partial<BookingWidget>), tz };
}

function typedNumber(text: string): number {
  if (text.trim() === "") return Number.NaN;
  const n = Number(text);
  return Number.isFinite(n) ? Math.trunc(n) : Number.NaN;
}

// Length (5), Before and After (0): the typed whole number, or the minimum.
export function minutesField(text: string, min: number): number {
  const n = typedNumber(text);
  return Number.isNaN(n) || n < min ? min : n;
}

export function noticeHours(text: string): number {
  const n = typedNumber(text);
  return Number.isNaN(n) || n < 0 ? 0 : n;
}

// "How far ahead": a zero counts as no number.
export function horizonDays(text: string): number {
  const n = typedNumber(text);
  if (Number.isNaN(n) || n === 0) return 42;
  return Math.min(365, Math.max(1, n));
}

function cleanTag(text: string): string {
  return text.trim().replace(/,$/, "").trim();
}

// The tag input's text added to the tags, when it may be.
export function addTag(tags: readonly string[], input: string): string[] {
  const tag = cleanTag(input);
  if (tag === "" || tags.includes(tag) || tags.length >= MAX_TAGS) return [...tags];
  return [...tags, tag];
}

// Whether a change of the tag input commits it: a comma typed at its end.
export function tagInputCommits(value: string): boolean {
  return value.endsWith(",");
}

const blankToNull = (v: string | null): string | null => {
  const t = (v ?? "").trim();
  return t === "" ? null : t;
};

// The object sent on save, built from the editor's state, the text left in the tag input
// and the business identity (null keeps the editor's own).
export function widgetToSave(w: BookingWidget, tagInput: string, identity: BookingIdentity | null, tz: string): BookingWidget {
  const tags = [...w.tags];
  const pending = cleanTag(tagInput);
  if (pending !== "" && !tags.includes(pending)) tags.push(pending);
  return {
    ...w,
    identity: identity ?? w.identity,
    tz,
    meetingUrl: blankToNull(w.meetingUrl),
    domainLock: blankToNull(w.domainLock),
    questions: w.questions.map((q) => ({ ...q, label: q.label.trim() })).filter((q) => q.label !== ""),
    tags: tags.map((t) => t.trim()).filter((t) => t !== ""),
    assigneeAccountId: w.assigneeAccountId === "" ? null : w.assigneeAccountId,
  };
}

export function identityOf(s: Partial<Record<keyof BookingIdentity, unknown>>): BookingIdentity {
  const t = (v: unknown) => (typeof v === "string" ? v : "");
  return { bizName: t(s.bizName), bizLogo: t(s.bizLogo), bizAddress: t(s.bizAddress), bizEmail: t(s.bizEmail), bizPhone: t(s.bizPhone) };
}

export function canSaveWidget(w: BookingWidget, saving: boolean): boolean {
  return !saving && w.name.trim() !== "" && w.eventType.trim() !== "";
}

export function pageAddress(base: string, id: string): string {
  return `${base.replace(/\/+$/, "")}/w/${encodeURIComponent(id)}`;
}

export function withoutScheme(address: string): string {
  return address.replace(/^https:\/\//, "");
}

export type Gate = "open" | "connect" | "reconnect";

// No connection at all asks for one; only inactive ones ask for a reconnect; an active
// one, a failed read or a read still pending opens the list.
export function bookingGate(connections: unknown[] | null): Gate {
  if (connections === null) return "open";
  if (connections.length === 0) return "connect";
  return connections.some((c) => !!c && typeof c === "object" && (c as { status?: unknown }).status === "active") ? "open" : "reconnect";
}

function escapeAttr(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/'/g, "&#39;");
}

// A script literal that cannot end its script element.
function scriptString(text: string): string {
  return JSON.stringify(text).replace(/</g, "\\u003c").replace(/>/g, "\\u003e").replace(/&/g, "\\u0026");
}

// The frame and the listener that sizes it from its own page's height messages only.
export function embedSnippet(id: string, address: string): string {
  const frameId = `zorvane-book-${id}`;
  return [
    `<iframe id="${escapeAttr(frameId)}" src="${escapeAttr(address)}" style="width:100%;height:720px;border:0;" title="Book a meeting"></iframe>`,
    `<script>`,
    `(function () {`,
    `  var frame = document.getElementById(${scriptString(frameId)});`,
    `  window.addEventListener("message", function (e) {`,
    `    if (!frame || e.source !== frame.contentWindow) return;`,
    `    var d = e.data;`,
    `    if (!d || d.type !== "zorvane-booking:height") return;`,
    `    var h = Number(d.height);`,
    `    if (!isFinite(h)) return;`,
    `    frame.style.height = Math.max(360, Math.ceil(h)) + "px";`,
    `  });`,
    `})();`,
    `</script>`,
  ].join("\n");
}

export function sessionUserName(email: string | null | undefined): string {
  if (!email) return "You";
  const at = email.indexOf("@");
  const local = at >= 0 ? email.slice(0, at) : email;
  return local === "" ? "You" : local;
}

// What the planner screens read besides their own lists. Each source falls back to an
// empty or absent value when it fails or the backend lacks its command, so one missing
// subsystem never stops the screen.
import type { Backend } from "../../bridge/commands";
import { localDate } from "../../model/planner/logic";
import { conversationsOf, unreadCounts } from "../../model/chat/logic";
import { readKnownConversations } from "../../model/chat/useChatUnread";
import type { Availability, Invoice, PlanTask } from "../../model/planner/logic";

export interface PlannerWorkspace {
  id: string;
  name: string;
  colour?: string | null;
  archivedAt?: string | null;
}

export async function soft<T>(be: Backend, name: string, args: Record<string, unknown>, fallback: T): Promise<T> {
  if (!be.has(name)) return fallback;
  try {
    const v = await be.invoke<T>(name, args);
    return v ?? fallback;
  } catch {
    return fallback;
  }
}

export const readWorkspaces = (be: Backend) => soft<PlannerWorkspace[]>(be, "list_workspaces", {}, []);
export async function readFirstName(be: Backend): Promise<string> {
  const s = await soft<Record<string, unknown> | null>(be, "get_app_settings", {}, null);
  return typeof s?.firstName === "string" ? s.firstName.trim() : "";
}
export async function readProjectNames(be: Backend): Promise<Map<string, string>> {
  const ps = await soft<{ id: string; name: string }[]>(be, "list_projects", { workspaceId: null, includeArchived: true }, []);
  return new Map(Array.isArray(ps) ? ps.map((p) => [p.id, p.name]) : []);
}
export async function readInvoices(be: Backend): Promise<Invoice[]> {
  const v = await soft<unknown>(be, "list_all_invoices", {}, []);
  return Array.isArray(v) ? (v as Invoice[]) : [];
}
export async function readAvailability(be: Backend): Promise<Availability | null> {
  const r = await soft<{ availability?: unknown } | null>(be, "get_my_availability", {}, null);
  const a = r?.availability;
  return a && typeof a === "object" && !Array.isArray(a) ? (a as Availability) : null;
}
// The same count as every other chat badge: the backend's one list when it keeps one.
export async function readUnread(be: Backend): Promise<number> {
  const reply = be.has("chat_known_lists")
    ? await readKnownConversations(be).catch(() => null)
    : await soft<unknown>(be, "chat_conversations", {}, null);
  return unreadCounts(conversationsOf(reply)).all;
}
export async function readTodayEntries(be: Backend, dayStart: number, dayEnd: number, now: Date): Promise<PlanTask[]> {
  const day = localDate(now);
  const v = await soft<unknown>(be, "list_entries", { workspaceId: null, startUnix: dayStart, endUnix: dayEnd, startDate: day, endDate: day, includeSubs: true }, []);
  return Array.isArray(v) ? (v as PlanTask[]) : [];
}

export const colourOf = (wss: readonly PlannerWorkspace[], id: string | null) => {
  const c = id ? wss.find((w) => w.id === id)?.colour : null;
  return typeof c === "string" && /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(c) ? c : "#9b9bb0";
};
export const nameOf = (wss: readonly PlannerWorkspace[], id: string | null | undefined) => (id ? wss.find((w) => w.id === id)?.name : undefined);

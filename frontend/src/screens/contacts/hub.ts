// The contacts hub's list rules: filters, sort, which contacts an export takes, and its texts.
import { type ExportContact, tagList } from "./csv";

export interface HubContact extends ExportContact {
  id: string;
  workspaceId: string;
}

export type SortKey = "name" | "workspace" | "tag";

export interface HubFilter {
  workspace: string; // a workspace name, "" for all
  tag: string; // "" for all
  search: string;
}

export function filterContacts(list: readonly HubContact[], f: HubFilter): HubContact[] {
  const q = f.search.trim().toLowerCase();
  return list.filter((c) => {
    const tags = tagList(c.tags);
    if (f.workspace && c.workspaceName !== f.workspace) return false;
    if (f.tag && !tags.includes(f.tag)) return false;
    if (!q) return true;
    return [c.name, c.role, c.company, c.email, c.phone, c.workspaceName, ...tags].some((v) => (v ?? "").toLowerCase().includes(q));
  });
}

export function sortContacts(list: readonly HubContact[], key: SortKey, descending: boolean): HubContact[] {
  const collator = new Intl.Collator();
  const keyOf = (c: HubContact) => (key === "name" ? c.name : key === "workspace" ? c.workspaceName : tagList(c.tags)[0] ?? "\uffff");
  return [...list].sort((a, b) => {
    const primary = collator.compare(keyOf(a), keyOf(b)) * (descending ? -1 : 1);
    return primary !== 0 ? primary : collator.compare(a.name, b.name);
  });
}

export function toExport(list: readonly HubContact[], includeDnd: boolean): { contacts: HubContact[]; excluded: number } {
  const contacts = includeDnd ? [...list] : list.filter((c) => !c.dnd);
  return { contacts, excluded: list.length - contacts.length };
}

const s = (n: number) => (n === 1 ? "" : "s");
export const excludedText = (n: number) => `${n} do-not-email contact${s(n)} excluded from export`;
export const exportButtonText = (n: number) => `Export CSV (${n})`;
export const exportedText = (n: number) => `Exported ${n} contact${s(n)} ✓`;
export const exportFailedText = (error: string) => `Couldn't export - ${error}`;

/**
 * What the empty list says: where no workspace of the user's lets them keep contacts, that
 * the contact books are closed to them rather than empty.
 */
export function emptyHubText(workspaces: number, withContacts: number): string {
  if (workspaces === 0 || withContacts > 0) return "No contacts anywhere yet - open a Workspace and add its key people from the toolbar.";
  if (workspaces === 1)
    return "You don't have access to this Workspace's contacts - its contact book is managed by its owner. Ask them to enable Contacts for you in Team Admin.";
  return "You don't have access to these Workspaces' contacts - their contact books are managed by their owners. Ask them to enable Contacts for you in Team Admin.";
}

/** Workspace names and tags to offer in the filters, sorted. */
export function filterChoices(list: readonly HubContact[]): { workspaces: string[]; tags: string[] } {
  const ws = new Set<string>();
  const tags = new Set<string>();
  for (const c of list) {
    ws.add(c.workspaceName);
    for (const t of tagList(c.tags)) tags.add(t);
  }
  const collator = new Intl.Collator();
  return { workspaces: [...ws].sort(collator.compare), tags: [...tags].sort(collator.compare) };
}

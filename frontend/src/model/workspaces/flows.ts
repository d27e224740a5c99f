// The ordered backend calls behind the workspace dialogs. Steps whose command the backend
// does not have yet are skipped, as are the failures the flows are meant to ignore; the
// main command of each flow fails the flow.
import type { Backend } from "../../bridge/commands";
import type { RosterMember, TeamRoster, Workspace } from "../../bridge/types";
import { addRemovedMember, createInput, parseRoster, reinviteRole, reinviteTarget, type ArchivedRosterMember, type NewWorkspaceForm } from "./logic";

const ignore = () => {};

async function attempt<T>(p: () => Promise<T>): Promise<T | undefined> {
  try {
    return await p();
  } catch {
    return undefined;
  }
}

export interface BookmarkPick {
  browser: string;
  dir: string;
}

export async function createWorkspaceFlow(be: Backend, form: NewWorkspaceForm, bookmarks: BookmarkPick | null = null): Promise<Workspace> {
  const ws = await be.invoke<Workspace>("create_workspace", { input: createInput(form) });
  if (be.has("apply_workspace_template")) {
    const template = await attempt(() => be.invoke<string | null>("account_pref_get", { key: "template_workspace_id" }));
    if (template && template !== ws.id) {
      await be.invoke("apply_workspace_template", { templateId: template, workspaceId: ws.id }).catch(ignore);
    }
  }
  if (bookmarks && be.has("import_browser_bookmarks")) {
    await be.invoke("import_browser_bookmarks", { workspaceId: ws.id, browser: bookmarks.browser, dir: bookmarks.dir }).catch(ignore);
  }
  return ws;
}

interface Listing {
  folders?: Array<{ id: string }>;
  files?: Array<{ id: string }>;
}

// `family` is the workspace and every listed workspace whose parent it is.
export async function deleteForeverFlow(be: Backend, id: string, family: readonly string[]): Promise<void> {
  if (be.has("cfm_list")) {
    for (const workspaceId of family) {
      const root = await attempt(() => be.invoke<Listing>("cfm_list", { workspaceId, parentId: null }));
      if (!root) continue;
      for (const f of root.folders ?? []) {
        await be.invoke("cfm_delete_folder", { id: f.id }).catch(ignore);
        await be.invoke("cfm_purge_folder", { folderId: f.id }).catch(ignore);
      }
      for (const f of root.files ?? []) {
        await be.invoke("cfm_delete_file", { id: f.id }).catch(ignore);
        await be.invoke("cfm_purge_file", { fileId: f.id }).catch(ignore);
      }
    }
  }
  if (be.has("list_time_entries")) {
    for (const workspaceId of family) {
      const entries = await attempt(() =>
        be.invoke<Array<{ id: string }>>("list_time_entries", { workspaceId, startUnix: 0, endUnix: 4102444800 }),
      );
      if (entries && entries.length > 0) {
        await be.invoke("delete_time_entries", { workspaceId, ids: entries.map((e) => e.id) }).catch(ignore);
      }
    }
  }
  if (be.has("purge_cloud_segments")) {
    await be.invoke("purge_cloud_segments", { workspaceIds: [...family] }).catch(ignore);
  }
  await be.invoke("delete_workspace_permanently", { id });
}

export interface ArchiveRequest {
  // The workspace the user chose to archive; its id keys the stored list.
  id: string;
  // The workspace and its live sub-workspaces, or a sub-workspace alone.
  family: readonly string[];
  // Member counts as the caller knows them; null when it passes none.
  memberCounts: ReadonlyMap<string, number> | null;
  // The open workspaces as the caller knows them; null to ask the backend.
  openIds: readonly string[] | null;
}

// Archives the workspace; answers the members it could not remove (by name, else e-mail,
// each once), who keep their access.
export async function archiveFlow(be: Backend, req: ArchiveRequest): Promise<string[]> {
  const removed: ArchivedRosterMember[] = [];
  const kept: string[] = [];
  for (const workspaceId of req.family) {
    const count = req.memberCounts?.get(workspaceId) ?? (req.memberCounts ? 0 : undefined);
    if (count !== undefined && count <= 1) continue;
    if (!be.has("team_roster")) continue;
    const roster = await attempt(() => be.invoke<TeamRoster>("team_roster", { workspaceId }));
    if (!roster) continue;
    for (const m of roster.activeMembers as RosterMember[]) {
      if (m.role === "owner") continue;
      addRemovedMember(removed, m, workspaceId);
      const gone = be.has("team_remove_member")
        ? await be.invoke("team_remove_member", { workspaceId, accountId: m.accountId }).then(() => true, () => false)
        : false;
      const who = m.name && m.name.trim() !== "" ? m.name : m.email;
      if (!gone && !kept.includes(who)) kept.push(who);
    }
  }
  if (removed.length > 0) {
    await be.invoke("set_archived_roster", { workspaceId: req.id, rosterJson: JSON.stringify(removed) }).catch(ignore);
  }
  if (be.has("close_workspace")) {
    const open =
      req.openIds ?? (be.has("list_open_workspaces") ? ((await attempt(() => be.invoke<string[]>("list_open_workspaces"))) ?? []) : []);
    for (const workspaceId of req.family) {
      if (open.includes(workspaceId)) await be.invoke("close_workspace", { workspaceId }).catch(ignore);
    }
  }
  await be.invoke("archive_workspace", { id: req.id });
  return kept;
}

// What the archive says about members it could not remove.
export function keptMembersText(kept: readonly string[]): string | null {
  if (kept.length === 0) return null;
  return `Archived, but ${kept.join(", ")} could not be removed from the team and still ${kept.length === 1 ? "has" : "have"} access.`;
}

export async function readArchivedRoster(be: Backend, workspaceId: string): Promise<ArchivedRosterMember[] | null> {
  const text = await attempt(() => be.invoke<string | null>("get_archived_roster", { workspaceId }));
  return parseRoster(text ?? null);
}

// Restores a top-level workspace at once when it has no stored list; otherwise hands the
// list back for the re-invite dialog and changes nothing.
export async function restoreTopLevelFlow(be: Backend, id: string): Promise<ArchivedRosterMember[] | null> {
  const roster = await readArchivedRoster(be, id);
  if (roster) return roster;
  await be.invoke("unarchive_workspace", { id });
  return null;
}

// The re-invite dialog's answer: restore, invite the ticked members (none for "Restore
// workspace only") and forget the stored list.
export async function restoreWithRosterFlow(
  be: Backend,
  ws: { id: string; name: string },
  invite: readonly ArchivedRosterMember[],
  alreadyRestored = false,
): Promise<void> {
  if (!alreadyRestored) await be.invoke("unarchive_workspace", { id: ws.id });
  if (invite.length > 0 && be.has("team_invite")) {
    for (const m of invite) {
      await be
        .invoke("team_invite", {
          workspaceId: reinviteTarget(m, ws.id),
          email: m.email,
          role: reinviteRole(m.role),
          workspaceName: ws.name,
          permissions: m.permissions ?? null,
          message: null,
          workspaceIds: m.workspaceIds?.length ? m.workspaceIds : null,
        })
        .catch(ignore);
    }
  }
  await be.invoke("clear_archived_roster", { workspaceId: ws.id }).catch(ignore);
}

export type SubRestoreChoice = "into" | "topLevel";

// Restores a sub-workspace into its live parent, or as a top-level workspace; returns its
// own stored list, if any, for the re-invite dialog.
export async function restoreSubFlow(be: Backend, id: string, choice: SubRestoreChoice): Promise<ArchivedRosterMember[] | null> {
  if (choice === "topLevel") await be.invoke("nest_workspace", { id, parentId: null });
  await be.invoke("unarchive_workspace", { id });
  return readArchivedRoster(be, id);
}

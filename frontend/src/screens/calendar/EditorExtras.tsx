// The entry editor's tag chips and, for a saved project task, its activity history.
import { useCallback, useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { useShell } from "../../model/session/shell";
import { liveBackend } from "../../bridge/backend";
import { Button } from "../../ui/Button";
import { TagsDialog } from "./parts";
import { safeColour, type Project, type Tag } from "../../model/projects/logic";
import type { EntryDraft } from "../../model/calendar/logic";
import "./calendar.css";
import { Name, plainName } from "../../ui/Name";

export interface EntryLogItem {
  id: string;
  entryId: string;
  atUnix: number;
  author: string | null;
  kind: string;
  text: string;
}

interface Member {
  accountId: string;
  name?: string | null;
  email?: string | null;
}

export function authorLabel(author: string | null, me: string | null, members: readonly Member[]): string {
  if (author === null || author === me) return "you";
  const m = members.find((x) => x.accountId === author);
  return m?.name || m?.email || "teammate";
}

export const logTime = (atUnix: number) =>
  new Date(atUnix * 1000).toLocaleString(undefined, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });

export function useTags(be: Backend): Tag[] {
  const [tags, setTags] = useState<Tag[]>([]);
  const read = useCallback(() => {
    if (be.has("list_tags")) void be.invoke<Tag[]>("list_tags").then(setTags, () => setTags([]));
  }, [be]);
  useEffect(() => {
    read();
    if (!bridgeAvailable()) return;
    return listen("calendar-tags-changed", read);
  }, [read]);
  return tags;
}

// The projects an entry filed under `workspaceId` may belong to (a personal entry: the
// personal projects), and whether its present project belongs to another calendar.
export function projectChoices(projects: readonly Project[], workspaceId: string | null, projectId: string | null) {
  const offered = projects.filter((p) => (p.workspaceId ?? null) === workspaceId);
  const current = projectId ? projects.find((p) => p.id === projectId) : undefined;
  const elsewhere = !!current && (current.workspaceId ?? null) !== workspaceId;
  // A project that is gone (or not listed) still shows as chosen rather than as "No project".
  const extra = projectId && !offered.some((p) => p.id === projectId) ? [current ?? { id: projectId, name: projectId }] : [];
  return { options: [...extra, ...offered].map((p) => ({ id: p.id, name: p.name })), elsewhere };
}

// "Project" and "Mark as a project milestone": a new project clears the entry's status,
// which belongs to the old project's board.
export function ProjectPicker({ draft, set, readOnly, projects }: { draft: EntryDraft; set(p: Partial<EntryDraft>): void; readOnly: boolean; projects: readonly Project[] }) {
  const { options, elsewhere } = projectChoices(projects, draft.workspaceId, draft.projectId);
  return (
    <>
      <label className="cal-field">
        <span>Project</span>
        <select aria-label="Project" disabled={readOnly} value={draft.projectId ?? ""} onChange={(e) => set({ projectId: e.target.value || null, statusId: null })}>
          <option value="">No project</option>
          {options.map((p) => (
            <option key={p.id} value={p.id}>
              {plainName(p.name)}
            </option>
          ))}
        </select>
      </label>
      {elsewhere && (
        <p className="cal-muted" data-testid="project-elsewhere">
          Filed under another calendar - change the calendar above to keep it.
        </p>
      )}
      {draft.projectId && (
        <label className="cal-check">
          <input type="checkbox" disabled={readOnly} checked={draft.isMilestone} onChange={(e) => set({ isMilestone: e.target.checked })} /> Mark as a project milestone
        </label>
      )}
    </>
  );
}

export function EditorExtras({ draft, set, readOnly, be = liveBackend }: { draft: EntryDraft; set(p: Partial<EntryDraft>): void; readOnly: boolean; be?: Backend | undefined }) {
  const tags = useTags(be);
  const [manage, setManage] = useState(false);
  if (!be.has("list_tags")) return null;
  const toggle = (id: string) => set({ tagIds: draft.tagIds.includes(id) ? draft.tagIds.filter((t) => t !== id) : [...draft.tagIds, id] });
  return (
    <>
      <div className="cal-field">
        <span>Tags</span>
        <span className="tag-chips" data-testid="tag-chips">
          {tags.map((t) => {
            const on = draft.tagIds.includes(t.id);
            const c = safeColour(t.colour);
            return (
              <button
                key={t.id}
                type="button"
                className="project-tag-chip"
                aria-pressed={on}
                disabled={readOnly}
                style={{ borderColor: c, background: on ? c : "transparent", color: on ? "#fff" : c }}
                onClick={() => toggle(t.id)}
              >
                <Name text={t.name} />
              </button>
            );
          })}
          {tags.length === 0 ? (
            <button type="button" className="tag-link" onClick={() => setManage(true)}>
              + Create a tag
            </button>
          ) : (
            <button type="button" className="tag-link" onClick={() => setManage(true)}>
              Manage
            </button>
          )}
        </span>
      </div>
      {draft.id !== null && draft.type === "task" && draft.projectId && be.has("list_entry_log") && (
        <Activity
          entryId={draft.id}
          workspaceId={draft.workspaceId}
          be={be}
          // A "Started" line counts as started even when the start stamp has not come back yet,
          // so the editor offers to go to the workspace instead of starting again.
          onStartedLine={(at) => draft.startedAt == null && set({ startedAt: at })}
        />
      )}
      <TagsDialog open={manage} onClose={() => setManage(false)} be={be} />
    </>
  );
}

export function Activity({ entryId, workspaceId, onStartedLine, be = liveBackend }: { entryId: string; workspaceId: string | null; onStartedLine?(atUnix: number): void; be?: Backend }) {
  const { account } = useShell();
  const me = account?.accountId ?? null;
  const [lines, setLines] = useState<EntryLogItem[]>([]);
  const [note, setNote] = useState("");
  const [members, setMembers] = useState<Member[]>([]);
  const read = useCallback(() => {
    void be.invoke<EntryLogItem[]>("list_entry_log", { entryId }).then(setLines, () => setLines([]));
  }, [be, entryId]);
  useEffect(read, [read]);
  const started = lines.find((l) => l.kind === "auto" && l.text === "Started");
  useEffect(() => {
    if (started) onStartedLine?.(started.atUnix);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [started?.id]);
  useEffect(() => {
    if (!workspaceId || !be.has("team_roster")) return;
    void be.invoke<{ activeMembers?: Member[]; members?: Member[] } | Member[]>("team_roster", { workspaceId }).then(
      (r) => setMembers(Array.isArray(r) ? r : r?.activeMembers ?? r?.members ?? []),
      () => setMembers([]),
    );
  }, [be, workspaceId]);
  const add = async () => {
    const text = note.trim();
    if (!text) return;
    try {
      await be.invoke("add_entry_log", { entryId, text });
      setNote("");
      read();
    } catch {
      // The note stays in the box to try again.
    }
  };
  return (
    <div className="cal-field activity" data-testid="activity">
      <span>Activity</span>
      <div className="activity-add">
        <input placeholder="Add a note to the history…" aria-label="Add a note to the history…" value={note} onChange={(e) => setNote(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void add()} />
        <Button size="sm" disabled={!note.trim()} onClick={() => void add()}>
          Add
        </Button>
      </div>
      <div className="activity-list">
        {lines.map((l) => (
          <div key={l.id} className={l.kind === "note" ? "activity-line" : "activity-line is-auto"}>
            {plainName(`${l.text} - ${authorLabel(l.author, me, members)} · ${logTime(l.atUnix)}`)}
          </div>
        ))}
      </div>
    </div>
  );
}

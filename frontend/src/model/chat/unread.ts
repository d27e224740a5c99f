// The chat's unread counts as the main window's first screen shows them: the rail's badge,
// a workspace card's count, read from the conversation list.

export interface ChatConversation {
  id: string;
  kind: string;
  workspaceId: string | null;
  title?: string;
  memberIds: string[];
  unread: number;
  lastMessage: { body: string; deleted: boolean } | null;
  lastMsgAt: number | string | null;
}

export const badgeText = (n: number): string => (n > 9 ? "9+" : String(n));

// Unread counts from the conversation list: the rail counts direct and group chats, the
// toolbar every conversation, a workspace card its team channel.
export function unreadCounts(list: readonly ChatConversation[]): { direct: number; all: number; byWorkspace: Map<string, number> } {
  let direct = 0;
  let all = 0;
  const byWorkspace = new Map<string, number>();
  for (const c of list) {
    const n = typeof c.unread === "number" && c.unread > 0 ? c.unread : 0;
    all += n;
    if (c.kind === "team" && c.workspaceId !== null) {
      byWorkspace.set(c.workspaceId, (byWorkspace.get(c.workspaceId) ?? 0) + n);
    } else {
      direct += n;
    }
  }
  return { direct, all, byWorkspace };
}

// The conversation list as the chat commands answer it, read defensively.
export const conversationsOf = (v: unknown): ChatConversation[] =>
  v && typeof v === "object" && Array.isArray((v as { conversations?: unknown }).conversations)
    ? ((v as { conversations: unknown[] }).conversations.filter((c) => c && typeof c === "object" && typeof (c as ChatConversation).id === "string") as ChatConversation[]).map((c) => ({
        ...c,
        memberIds: Array.isArray(c.memberIds) ? c.memberIds : [],
        workspaceId: typeof c.workspaceId === "string" ? c.workspaceId : null,
      }))
    : [];
// A workspace card's chat count: its team channel and those of its direct sub-workspaces.
export function cardChatCount(byWorkspace: ReadonlyMap<string, number>, ws: string, subs: readonly string[]): number {
  return [ws, ...subs].reduce((n, id) => n + (byWorkspace.get(id) ?? 0), 0);
}
export const cardChatTitle = (n: number): string => `${n} item${n > 1 ? "s" : ""} need your attention`;

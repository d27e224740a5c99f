// Unread chat counts for badges outside the chat screen. The backend keeps one list of what
// each conversation has unread and sends it to every window when a count changes
// ("chat-unread-changed"), so the rail, the cards, the toolbar and the planner all show
// the same numbers; a backend without that list is read directly, again whenever chat
// changes ("chat-updates") or a conversation is read ("chat-read").
import { useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { conversationsOf, unreadCounts } from "./unread";

export interface ChatUnread {
  direct: number; // direct and group conversations
  all: number;
  byWorkspace: Map<string, number>; // team channels
}

export const UNREAD_CHANGED_EVENT = "chat-unread-changed";

const none: ChatUnread = { direct: 0, all: 0, byWorkspace: new Map() };

// What the backend last heard; until the server has answered in this run, the list is
// asked for once, and its answer comes back through the event.
export async function readKnownConversations(be: Backend): Promise<unknown> {
  const v = await be.invoke<{ fresh?: unknown }>("chat_known_lists");
  if (v?.fresh !== true && be.has("chat_conversations")) void be.invoke("chat_conversations").catch(() => {});
  return v;
}

export function useChatUnread(be: Backend, active = true): ChatUnread {
  const [counts, setCounts] = useState<ChatUnread>(none);
  const known = be.has("chat_known_lists");
  const usable = active && (known || be.has("chat_conversations"));
  useEffect(() => {
    if (!usable) return;
    let heard = false;
    let live = true;
    const take = (v: unknown) => {
      if (live) setCounts(unreadCounts(conversationsOf(v)));
    };
    const read = () => be.invoke<unknown>("chat_conversations").then(take, () => {});
    if (known) {
      readKnownConversations(be).then(
        // An event that came first is newer than this answer.
        (v) => {
          if (!heard) take(v);
        },
        () => {},
      );
    } else {
      void read();
    }
    const stops = !bridgeAvailable()
      ? []
      : known
        ? [
            listen<unknown>(UNREAD_CHANGED_EVENT, (p) => {
              heard = true;
              take(p);
            }),
          ]
        : [listen("chat-updates", read), listen("chat-read", read)];
    return () => {
      live = false;
      stops.forEach((s) => s());
    };
  }, [usable, known, be]);
  return usable ? counts : none;
}

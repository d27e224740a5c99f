// Unread chat counts for badges outside the chat screen, from the conversation list, read
// again whenever chat changes ("chat-updates") or a conversation is read ("chat-read").
import { useCallback, useEffect, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, listen } from "../../bridge/index";
import { conversationsOf, unreadCounts } from "./logic";

export interface ChatUnread {
  direct: number; // direct and group conversations
  all: number;
  byWorkspace: Map<string, number>; // team channels
}

const none: ChatUnread = { direct: 0, all: 0, byWorkspace: new Map() };

export function useChatUnread(be: Backend, active = true): ChatUnread {
  const [counts, setCounts] = useState<ChatUnread>(none);
  const usable = active && be.has("chat_conversations");
  const read = useCallback(() => {
    be.invoke<unknown>("chat_conversations").then(
      (v) => setCounts(unreadCounts(conversationsOf(v))),
      () => {},
    );
  }, [be]);
  useEffect(() => {
    if (!usable) return;
    read();
    if (!bridgeAvailable()) return;
    const stops = [listen("chat-updates", read), listen("chat-read", read)];
    return () => stops.forEach((s) => s());
  }, [usable, read]);
  return usable ? counts : none;
}

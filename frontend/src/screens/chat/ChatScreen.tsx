// Team chat: the conversations on the left, the open one on the right. Everything shown
// comes from the chat commands and is read again when the backend reports changes; what
// other people wrote is always drawn as text.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { Backend } from "../../bridge/commands";
import { bridgeAvailable, invoke, listen } from "../../bridge/index";
import { liveBackend } from "../../bridge/backend";
import { asText, stripErrorPrefix } from "../../model/session/errors";
import { Button } from "../../ui/Button";
import { Name, plainName } from "../../ui/Name";
import { everyWhileShown } from "../../ui/usePolled";
import { teamFetcher } from "../../model/teams/availability";
import { FindTimeDialog } from "./parts";
import { BookSlotForm } from "./parts";
import { UNREAD_CHANGED_EVENT } from "../../model/chat/useChatUnread";
import {
  avatarNameOf,
  badgeText,
  bookedText,
  closedText,
  bookingPeople,
  bookingPlace,
  colourOf,
  contactsOf,
  conversationTitle,
  conversationsOf,
  EMOJI,
  fileCardName,
  fileSize,
  filterConversations,
  hoverOf,
  inviteIdsOf,
  isOfflineError,
  labelOf,
  listedConversations,
  memberLine,
  membershipsOf,
  messagesOf,
  NO_ACCESS,
  OFFLINE_RETRY_MS,
  OFFLINE_TEXT,
  personInitials,
  pictureOf,
  rememberContacts,
  searchText,
  seenBy,
  sharedWorkspace,
  timeLabel,
  titleInitials,
  waitingInvite,
  withKnownNames,
  type ChatContact,
  type ChatConversation,
  type ChatMembership,
  type ChatMessage,
  type ChatWorkspace,
  type People,
} from "../../model/chat/logic";

const errText = (e: unknown) => stripErrorPrefix(asText(e));
const on = (name: string, cb: (p: unknown) => void): (() => void) => (bridgeAvailable() ? listen<unknown>(name, cb) : () => {});

export default function ChatRoute() {
  return <ChatScreen />;
}

export function ChatScreen({ be = liveBackend, workspaceId = null }: { be?: Backend; workspaceId?: string | null }) {
  const [me, setMe] = useState("");
  const [myPicture, setMyPicture] = useState<string | null>(null);
  const [contacts, setContacts] = useState<ChatContact[]>([]);
  const [workspaces, setWorkspaces] = useState<ChatWorkspace[] | null>(null);
  const [conversations, setConversations] = useState<ChatConversation[]>([]);
  const [openId, setOpenId] = useState<string | null>(null);
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [receipts, setReceipts] = useState<Map<string, number>>(new Map());
  const [composer, setComposer] = useState("");
  const [filter, setFilter] = useState("");
  const [results, setResults] = useState<ChatMessage[]>([]);
  const [muted, setMuted] = useState<Set<string>>(new Set());
  const [newOpen, setNewOpen] = useState(false);
  const [picked, setPicked] = useState<string[]>([]);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const [offline, setOffline] = useState(false);
  const [memberships, setMemberships] = useState<ChatMembership[]>([]);
  const [invites, setInvites] = useState<Set<string>>(new Set());
  const [finding, setFinding] = useState(false);
  const [booking, setBooking] = useState<{ slot: { startUnix: number; endUnix: number }; ids: string[] } | null>(null);
  // Conversations the server no longer lets the user into, and the open one as last seen:
  // it stays on the screen, closed, with its members' names as they were.
  const [closed, setClosed] = useState<Set<string>>(new Set());
  const [notSent, setNotSent] = useState<string | null>(null);
  const lastOpen = useRef<ChatConversation | null>(null);
  const knownPeople = useRef(new Map<string, ChatContact>());
  const triedWorkspace = useRef(false);
  const openRef = useRef<string | null>(null);
  const endRef = useRef<HTMLDivElement | null>(null);
  const composerRef = useRef<HTMLTextAreaElement | null>(null);
  const filterRef = useRef(filter);
  filterRef.current = filter;

  const people: People = useMemo(() => ({ me, contacts }), [me, contacts]);
  const names = useMemo(() => new Map((workspaces ?? []).map((w) => [w.id, w.name])), [workspaces]);
  const live = useMemo(() => new Set((workspaces ?? []).filter((w) => !w.archivedAt).map((w) => w.id)), [workspaces]);

  const failed = useCallback((e: unknown) => {
    const text = errText(e);
    if (isOfflineError(text)) setOffline(true);
    else setBanner(text);
  }, []);

  const close = useCallback((id: string) => setClosed((s) => (s.has(id) ? s : new Set(s).add(id))), []);
  const showContacts = useCallback((list: ChatContact[]) => {
    rememberContacts(knownPeople.current, list);
    setContacts(list);
  }, []);

  const scrollToEnd = () => setTimeout(() => endRef.current?.scrollIntoView?.({ block: "end" }), 30);

  const openConversation = useCallback(
    async (id: string, opts: { scroll?: boolean } = {}) => {
      if (openRef.current !== id) {
        if (openRef.current !== null) void be.invoke("chat_set_active", { id: null }).catch(() => {});
        openRef.current = id;
        setOpenId(id);
        void be.invoke("chat_set_active", { id }).catch(() => {});
      }
      let page: { messages: ChatMessage[]; hasMore: boolean };
      try {
        page = messagesOf(await be.invoke<unknown>("chat_messages", { id }));
      } catch (e) {
        // Closed to the user: what is on the screen stays, to be read.
        if (errText(e) === NO_ACCESS) close(id);
        else failed(e);
        return;
      }
      if (openRef.current !== id) return;
      setMessages(page.messages);
      setHasMore(page.hasMore);
      const newest = page.messages[page.messages.length - 1];
      if (newest && typeof newest.seq === "number" && newest.seq > 0) {
        be.invoke("chat_read", { id, seq: newest.seq }).then(
          () => {
            if (bridgeAvailable()) void invoke("plugin:event|emit", { event: "chat-read", payload: { id } }).catch(() => {});
          },
          () => {},
        );
      }
      be.invoke<unknown>("chat_receipts", { id }).then(
        (r) => {
          const list = r && typeof r === "object" && Array.isArray((r as { receipts?: unknown }).receipts) ? (r as { receipts: { accountId: string; lastReadSeq: number }[] }).receipts : [];
          if (openRef.current === id) setReceipts(new Map(list.map((x) => [x.accountId, x.lastReadSeq])));
        },
        () => {},
      );
      if (opts.scroll !== false) scrollToEnd();
    },
    [be, failed, close],
  );

  const readInvites = useCallback(async () => {
    if (!be.has("list_invites")) return;
    try {
      setInvites(inviteIdsOf(await be.invoke<unknown>("list_invites")));
    } catch {
      // the cards keep what they showed
    }
  }, [be]);

  // While the server cannot be reached the list is what this computer last heard, and it
  // is asked again until the server answers.
  const heardLive = useRef(false);
  const showKnown = useCallback(async () => {
    if (!be.has("chat_known_lists")) return;
    try {
      const known = await be.invoke<unknown>("chat_known_lists");
      if (heardLive.current) return;
      setConversations(conversationsOf(known));
      const people = contactsOf(known);
      rememberContacts(knownPeople.current, people);
      setContacts((c) => (c.length === 0 ? people : c));
    } catch {
      // nothing known: the list stays empty, marked offline
    }
  }, [be]);

  const loadConversations = useCallback(async () => {
    try {
      const list = conversationsOf(await be.invoke<unknown>("chat_conversations"));
      heardLive.current = true;
      setOffline(false);
      setConversations(list);
      // The server no longer lists the open conversation: the user is no longer in it.
      if (openRef.current !== null && !list.some((c) => c.id === openRef.current)) close(openRef.current);
      if (workspaceId && !triedWorkspace.current) {
        triedWorkspace.current = true;
        const team = list.find((c) => c.kind === "team" && c.workspaceId === workspaceId);
        if (team) void openConversation(team.id);
      }
    } catch (e) {
      failed(e);
      if (isOfflineError(errText(e)) && !heardLive.current) void showKnown();
    }
  }, [be, workspaceId, failed, openConversation, showKnown, close]);

  useEffect(() => {
    if (!offline) return;
    const stopTimer = everyWhileShown(() => void loadConversations(), OFFLINE_RETRY_MS);
    // A round that reached the server brings the counts: the server answers again.
    const stop = on(UNREAD_CHANGED_EVENT, () => void loadConversations());
    return () => {
      stopTimer();
      stop();
    };
  }, [offline, loadConversations]);

  // Opening: everything at once; only the conversations' failure is said. The list is
  // asked first: it is what the screen paints, and the backend's workers take the requests
  // in the order they come.
  useEffect(() => {
    const ignore = () => {};
    void loadConversations();
    be.invoke<{ accountId?: string }>("sync_session").then((s) => setMe(typeof s?.accountId === "string" ? s.accountId : ""), ignore);
    if (be.has("account_pref_get")) be.invoke<string | null>("account_pref_get", { key: "avatar" }).then((v) => setMyPicture(typeof v === "string" ? v : null), ignore);
    const readContacts = () => be.invoke<unknown>("chat_contacts").then((v) => showContacts(contactsOf(v)), ignore);
    const readMemberships = () => {
      if (be.has("team_memberships")) be.invoke<unknown>("team_memberships").then((v) => setMemberships(membershipsOf(v)), ignore);
    };
    const refresh = () => {
      readContacts();
      readMemberships();
    };
    refresh();
    void readInvites();
    be.invoke<{ muted?: unknown }>("chat_prefs").then((p) => setMuted(new Set(Array.isArray(p?.muted) ? (p.muted as string[]) : [])), ignore);
    be.invoke<unknown>("list_workspaces").then((v) => setWorkspaces(Array.isArray(v) ? (v as ChatWorkspace[]) : []), ignore);
    return everyWhileShown(refresh, 30_000);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [be]);

  useEffect(() => {
    const stops = [
      on("chat-updates", () => {
        void loadConversations();
        if (openRef.current) void openConversation(openRef.current, { scroll: false });
      }),
      on("chat-read", () => void loadConversations()),
      on("calendar-invites-changed", () => void readInvites()),
      on("chat-outbox-dropped", (p) => {
        const d = p && typeof p === "object" ? (p as { conversationId?: unknown; body?: unknown; error?: unknown }) : {};
        if (d.error === NO_ACCESS) {
          // The user left, or was removed from, the conversation while the message waited.
          if (typeof d.conversationId === "string" && d.conversationId === openRef.current && typeof d.body === "string") {
            close(d.conversationId);
            setNotSent(d.body);
          } else {
            setBanner("Couldn't send a queued message - you are no longer in that conversation.");
          }
          return;
        }
        setBanner(`Couldn't send a queued message - ${String(d.error ?? "")}`);
        if (d.conversationId === openRef.current && typeof d.body === "string") setComposer((c) => (c === "" ? (d.body as string) : c));
      }),
    ];
    return () => stops.forEach((s) => s());
  }, [loadConversations, openConversation, readInvites, close]);

  // Leaving the screen: no conversation is open any more.
  useEffect(() => () => void be.invoke("chat_set_active", { id: null }).catch(() => {}), [be]);

  // The 3-second poll while a conversation is open and the page is visible.
  useEffect(() => {
    if (!openId) return;
    return everyWhileShown(() => void be.invoke("chat_poll_now").catch(() => {}), 3000);
  }, [openId, be]);

  // The message search, 300 ms after the last change; a stale answer is dropped.
  useEffect(() => {
    const q = searchText(filter);
    if (q === null) {
      setResults([]);
      return;
    }
    const t = setTimeout(() => {
      be.invoke<unknown>("chat_search", { q }).then(
        (v) => {
          if (searchText(filterRef.current) === q) setResults(messagesOf(v).messages);
        },
        () => {},
      );
    }, 300);
    return () => clearTimeout(t);
  }, [filter, be]);

  const listed = useMemo(
    () => filterConversations(listedConversations(conversations, people, { loaded: workspaces !== null, live }), filter, people, names),
    [conversations, people, workspaces, live, filter, names],
  );
  const listedOpen = conversations.find((c) => c.id === openId) ?? null;
  if (listedOpen) lastOpen.current = listedOpen;
  const open = listedOpen ?? (openId !== null && closed.has(openId) && lastOpen.current?.id === openId ? lastOpen.current : null);
  const isClosed = open !== null && closed.has(open.id);
  // A closed conversation keeps its members' names as they were while the user was in it.
  const shown: People = useMemo(() => (isClosed ? withKnownNames(people, knownPeople.current) : people), [isClosed, people]);

  const send = async () => {
    const text = composer.trim();
    if (text === "" || !openId) return;
    const id = openId;
    setComposer("");
    try {
      const r = await be.invoke<{ message?: ChatMessage }>("chat_send", { id, body: text });
      if (r && r.message && openRef.current === id) setMessages((m) => [...m, r.message!]);
      void loadConversations();
      scrollToEnd();
    } catch (e) {
      if (errText(e) === NO_ACCESS) {
        // Not a failure to retry: the user is no longer in the conversation. The words stay
        // on the screen to be copied.
        close(id);
        setNotSent(text);
        return;
      }
      setBanner(errText(e));
      setComposer((c) => (c === "" ? text : c));
    }
  };

  const older = async () => {
    if (!openId || messages.length === 0) return;
    try {
      const page = messagesOf(await be.invoke<unknown>("chat_messages", { id: openId, beforeSeq: messages[0].seq }));
      setMessages((m) => [...page.messages, ...m]);
      setHasMore(page.hasMore);
    } catch {
      // the list stays as it is
    }
  };

  const remove = async (m: ChatMessage) => {
    try {
      await be.invoke("chat_edit_message", { id: m.id, delete: true });
      if (openId) void openConversation(openId, { scroll: false });
    } catch (e) {
      setBanner(`Couldn't delete that message - ${errText(e)}`);
    }
  };

  const toggleMute = () => {
    if (!openId) return;
    const now = !muted.has(openId);
    void be.invoke("chat_set_mute", { id: openId, muted: now }).catch(() => {});
    setMuted((s) => {
      const n = new Set(s);
      if (now) n.add(openId);
      else n.delete(openId);
      return n;
    });
  };

  const start = async () => {
    if (picked.length === 0) return;
    const input = picked.length === 1 ? { kind: "dm", otherAccountId: picked[0] } : { kind: "group", accountIds: picked };
    try {
      const r = await be.invoke<{ id?: unknown }>("chat_create", { input });
      setNewOpen(false);
      setPicked([]);
      await loadConversations();
      if (typeof r?.id === "string") void openConversation(r.id);
    } catch (e) {
      setBanner(errText(e));
    }
  };

  const download = (m: ChatMessage) => {
    const fileId = m.kind.slice("card:file:".length);
    be.invoke("cfm_download_dialog", { fileId, name: fileCardName(m.body), progressId: `chat-${m.id}` }).catch((e) => setBanner(errText(e)));
  };

  const onComposerKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      void send();
    }
  };

  const insertEmoji = (emoji: string) => {
    const el = composerRef.current;
    const from = el?.selectionStart ?? composer.length;
    const to = el?.selectionEnd ?? composer.length;
    const next = composer.slice(0, from) + emoji + composer.slice(to);
    setComposer(next);
    setEmojiOpen(false);
    setTimeout(() => {
      el?.focus();
      el?.setSelectionRange(from + emoji.length, from + emoji.length);
    }, 0);
  };

  const avatar = (id: string, size = 40) => {
    const picture = pictureOf(shown, id, myPicture);
    const c = shown.contacts.find((x) => x.accountId === id);
    const colour = id === me ? "var(--accent)" : colourOf(id);
    return (
      <span className="chat-avatar" title={plainName(hoverOf(shown, id))} style={{ width: size, height: size, background: picture ? undefined : colour, fontSize: Math.round(Math.max(9, size * 0.4)) }}>
        {picture ? <img src={picture} alt="" /> : personInitials(id === me ? "You" : c && !c.former ? c.name : avatarNameOf(shown, id), c?.email ?? "")}
      </span>
    );
  };

  const titleOf = (c: ChatConversation) => conversationTitle(c, c.id === open?.id ? shown : people, names);
  const seen = open ? seenBy(open, messages, receipts, shown) : null;
  const filesTo = open && !isClosed ? sharedWorkspace(open, people) : null;
  const bookAt = open && !isClosed && be.has("team_freebusy") && be.has("create_entry") ? bookingPlace(open, people, memberships) : null;

  const answerInvite = async (id: string, accept: boolean) => {
    try {
      await be.invoke("respond_invite", { id, accept });
    } catch (e) {
      setBanner(errText(e));
    }
    void readInvites();
  };

  const booked = async (entry: { id: string; title: string }, slot: { startUnix: number }) => {
    setBooking(null);
    const id = openRef.current;
    if (!id) return;
    try {
      await be.invoke("chat_send", { id, body: bookedText(entry.title, slot.startUnix), kind: `card:entry:${entry.id}` });
    } catch {
      // the booking stands; its notice in the conversation is only a courtesy
    }
    if (openRef.current === id) void openConversation(id);
  };
  const showBanner = banner !== null;

  // Typing in the composer renders neither list again: with hundreds of conversations and
  // thousands of loaded messages that would cost each keystroke a frame or more.
  const rowsView = useMemo(
    () => (
      <ul className="chat-rows">
        {listed.map((c) => {
          const title = titleOf(c);
          return (
            <li key={c.id}>
              <button type="button" className={c.id === openId ? "chat-row is-on" : "chat-row"} onClick={() => void openConversation(c.id)} data-conversation={c.id}>
                <span className="chat-tile" style={{ background: colourOf(title) }}>
                  {titleInitials(plainName(title))}
                </span>
                <span className="chat-row-text">
                  <span className="chat-row-top">
                    <span className="chat-row-title"><Name text={title} /></span>
                    {c.lastMsgAt !== null && <span className="chat-row-time">{timeLabel(c.lastMsgAt)}</span>}
                  </span>
                  <span className="chat-row-preview">
                    {c.lastMessage ? c.lastMessage.deleted ? "message deleted" : <Name text={c.lastMessage.body} /> : <em>No messages yet</em>}
                  </span>
                </span>
                {c.unread > 0 && (
                  <span className="chat-unread" aria-label={`${c.unread} unread`}>
                    {badgeText(c.unread)}
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>
    ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [listed, openId, people, names],
  );
  const messagesView = useMemo(
    () =>
      open && (
        <>
          {hasMore && (
            <Button size="sm" variant="ghost" onClick={() => void older()}>
              Load older messages
            </Button>
          )}
          {messages.map((m) => {
            const mine = m.senderId === me;
            const colour = colourOf(m.senderId);
            return (
              <div key={m.id} className={mine ? "chat-msg is-mine" : "chat-msg"} data-message={m.id}>
                {!mine && avatar(m.senderId)}
                <div className="chat-bubble" style={mine ? undefined : { background: `${colour}1c`, borderColor: `${colour}55` }}>
                  {!mine && open.kind !== "dm" && <div className="chat-sender" style={{ color: colour }}><Name text={labelOf(shown, m.senderId)} /></div>}
                  {m.deleted ? <em className="chat-deleted">message deleted</em> : <div className="chat-text"><Name text={m.body} /></div>}
                  {!m.deleted && m.kind.startsWith("card:file:") && (
                    <Button size="sm" onClick={() => download(m)}>
                      Download
                    </Button>
                  )}
                  {(() => {
                    const invite = waitingInvite(m, invites);
                    return (
                      invite !== null && (
                        <div className="chat-card-actions">
                          <Button size="sm" variant="ghost" onClick={() => void answerInvite(invite, false)}>
                            Decline
                          </Button>
                          <Button size="sm" variant="primary" onClick={() => void answerInvite(invite, true)}>
                            Accept
                          </Button>
                        </div>
                      )
                    );
                  })()}
                  <div className="chat-meta">
                    {m.seq === 0 ? <span className="chat-sending">🕓 sending…</span> : <span>{timeLabel(m.createdAt)}</span>}
                    {m.editedAt !== null && m.editedAt !== undefined && !m.deleted && <span> (edited)</span>}
                    {mine && !m.deleted && m.seq !== 0 && (
                      <button type="button" className="icon-btn chat-bin" title="Delete message" aria-label="Delete message" onClick={() => void remove(m)}>
                        🗑
                      </button>
                    )}
                  </div>
                </div>
                {mine && avatar(m.senderId)}
              </div>
            );
          })}
        </>
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [messages, hasMore, open, me, shown, myPicture, invites],
  );

  return (
    <div className="chat-screen" data-testid="chat-screen">
      <aside className="chat-list" aria-label="Conversations">
        <header className="chat-list-head">
          <h1>Chat</h1>
          <Button size="sm" variant="primary" onClick={() => setNewOpen(true)}>
            New
          </Button>
        </header>
        <input className="input chat-filter" type="search" placeholder="Search conversations" aria-label="Search conversations" value={filter} onChange={(e) => setFilter(e.target.value)} />
        {rowsView}
        {listed.length === 0 && !offline && <p className="muted chat-empty">No conversations yet - start one with New, or say hi in a team channel.</p>}
        {results.length > 0 && (
          <section className="chat-results">
            <h2>Messages</h2>
            {results.map((m) => {
              const c = conversations.find((x) => x.id === m.conversationId);
              return (
                <button type="button" key={m.id} className="chat-result" onClick={() => m.conversationId && void openConversation(m.conversationId)}>
                  <span className="chat-result-head">
                    {c ? <Name text={titleOf(c)} /> : "Conversation"} · <Name text={labelOf(people, m.senderId)} /> {timeLabel(m.createdAt)}
                  </span>
                  <span className="chat-result-body"><Name text={m.body} /></span>
                </button>
              );
            })}
          </section>
        )}
      </aside>
      <section className="chat-pane">
        {showBanner && (
          <div className="chat-banner" role="alert">
            <span>{plainName(banner)}</span>
            <button type="button" className="link-btn" onClick={() => setBanner(null)}>
              dismiss
            </button>
          </div>
        )}
        {!showBanner && offline && (
          <div className="chat-offline" role="status">
            {OFFLINE_TEXT}
          </div>
        )}
        {!open ? (
          <p className="chat-pick muted">Pick a conversation</p>
        ) : (
          <>
            <header className="chat-head">
              <span className="chat-tile" style={{ background: colourOf(titleOf(open)) }}>
                {titleInitials(plainName(titleOf(open)))}
              </span>
              <div className="chat-head-text">
                <div className="chat-head-title"><Name text={titleOf(open)} /></div>
                <div className="chat-head-members"><Name text={memberLine(open, shown)} /></div>
              </div>
              <button
                type="button"
                className={muted.has(open.id) ? "icon-btn chat-bell is-muted" : "icon-btn chat-bell"}
                title={muted.has(open.id) ? "Notifications muted - click to unmute" : "Mute notifications for this conversation"}
                aria-label={muted.has(open.id) ? "Notifications muted - click to unmute" : "Mute notifications for this conversation"}
                aria-pressed={muted.has(open.id)}
                onClick={toggleMute}
              >
                🔔
              </button>
              {bookAt && (
                <Button size="sm" variant="ghost" title="Find a meeting time for everyone in this conversation" onClick={() => setFinding(true)}>
                  Find a time
                </Button>
              )}
            </header>
            <div className="chat-messages" data-testid="chat-messages">
              {messagesView}
              {seen && <div className="chat-seen"><Name text={seen} /></div>}
              <div ref={endRef} />
            </div>
            {isClosed ? (
              <footer className="chat-composer chat-closed" data-testid="chat-closed">
                <p role="status">{closedText(open)}</p>
                {notSent !== null && (
                  <p className="chat-not-sent">
                    Not sent: <Name text={notSent} />
                  </p>
                )}
              </footer>
            ) : (
              <footer className="chat-composer">
                {filesTo !== null && be.has("cfm_ensure_root") && be.has("cfm_upload_dialog") && (
                  <FileButton be={be} ws={filesTo} onSent={(m) => setMessages((list) => [...list, m])} conversationId={open.id} onError={(e) => setBanner(errText(e))} onDone={() => {
                    void loadConversations();
                    scrollToEnd();
                  }} />
                )}
                <div className="chat-emoji-wrap">
                  <button type="button" className="icon-btn" title="Emoji" aria-label="Insert emoji" aria-expanded={emojiOpen} onClick={() => setEmojiOpen((o) => !o)}>
                    🙂
                  </button>
                  {emojiOpen && <EmojiGrid onPick={insertEmoji} onClose={() => setEmojiOpen(false)} />}
                </div>
                <textarea
                  ref={composerRef}
                  className="input chat-input"
                  rows={Math.min(4, Math.max(1, composer.split("\n").length))}
                  placeholder="Type a message - Enter to send, Shift+Enter for a new line"
                  aria-label="Message"
                  value={composer}
                  onChange={(e) => setComposer(e.target.value)}
                  onKeyDown={onComposerKey}
                />
                <Button variant="primary" disabled={composer.trim() === ""} onClick={() => void send()}>
                  Send
                </Button>
              </footer>
            )}
          </>
        )}
      </section>
      {finding && open && bookAt && (
        <FindTimeDialog
          people={bookingPeople(bookAt, people)}
          myAccountId={me}
          fetcher={teamFetcher(be, bookAt.workspaceId)}
          onPick={(slot, chosen) => {
            setFinding(false);
            setBooking({ slot, ids: chosen });
          }}
          onClose={() => setFinding(false)}
        />
      )}
      {booking && bookAt && (
        <BookSlotForm
          be={be}
          slot={booking.slot}
          attendees={booking.ids.map((id) => ({ accountId: id, label: avatarNameOf(people, id) }))}
          workspaceId={bookAt.workspaceId}
          teamName={names.get(bookAt.workspaceId) ?? null}
          onBooked={(entry) => void booked(entry, booking.slot)}
          onClose={() => setBooking(null)}
        />
      )}
      {newOpen && (
        <NewConversation
          contacts={contacts.filter((c) => !c.former)}
          picked={picked}
          onToggle={(id) => setPicked((p) => (p.includes(id) ? p.filter((x) => x !== id) : [...p, id]))}
          onCancel={() => setNewOpen(false)}
          onStart={() => void start()}
        />
      )}
    </div>
  );
}

function EmojiGrid({ onPick, onClose }: { onPick(e: string): void; onClose(): void }) {
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const away = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const esc = (e: globalThis.KeyboardEvent) => e.key === "Escape" && onClose();
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", esc);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", esc);
    };
  }, [onClose]);
  return (
    <div className="chat-emoji" ref={ref} role="listbox" aria-label="Emoji">
      {EMOJI.map((e) => (
        <button key={e} type="button" role="option" aria-selected={false} className="chat-emoji-cell" onClick={() => onPick(e)}>
          {e}
        </button>
      ))}
    </div>
  );
}

function NewConversation({
  contacts,
  picked,
  onToggle,
  onCancel,
  onStart,
}: {
  contacts: ChatContact[];
  picked: string[];
  onToggle(id: string): void;
  onCancel(): void;
  onStart(): void;
}) {
  return (
    <div className="held-overlay" data-testid="chat-new" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <section className="held-card" role="dialog" aria-modal="true" aria-labelledby="chat-new-title">
        <h2 id="chat-new-title" className="held-title">
          New conversation
        </h2>
        <p className="held-lead">Pick one person for a direct chat, or several for a group.</p>
        {contacts.length === 0 ? (
          <p className="muted">No contacts yet - share a team with someone first.</p>
        ) : (
          <div className="chat-chips">
            {contacts.map((c) => (
              <button key={c.accountId} type="button" className={picked.includes(c.accountId) ? "chat-chip is-on" : "chat-chip"} aria-pressed={picked.includes(c.accountId)} onClick={() => onToggle(c.accountId)}>
                <Name text={c.name && c.name !== "" ? c.name : c.email} />
              </button>
            ))}
          </div>
        )}
        <footer className="held-foot">
          <Button variant="ghost" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="primary" disabled={picked.length === 0} onClick={onStart}>
            {`Start ${picked.length > 1 ? "group" : "chat"}`}
          </Button>
        </footer>
      </section>
    </div>
  );
}

function FileButton({
  be,
  ws,
  conversationId,
  onSent,
  onError,
  onDone,
}: {
  be: Backend;
  ws: string;
  conversationId: string;
  onSent(m: ChatMessage): void;
  onError(e: unknown): void;
  onDone(): void;
}) {
  const sendFiles = async () => {
    try {
      const root = await be.invoke<{ folder?: { id?: string } }>("cfm_ensure_root", { workspaceId: ws, name: "Chat" });
      const folderId = root?.folder?.id;
      const files = await be.invoke<unknown>("cfm_upload_dialog", { workspaceId: ws, folderId });
      const list = Array.isArray(files) ? (files as { id: string; name: string; size: number }[]) : [];
      let sent = 0;
      for (const f of list) {
        const r = await be.invoke<{ message?: ChatMessage }>("chat_send", { id: conversationId, body: `📎 ${f.name} · ${fileSize(f.size)}`, kind: `card:file:${f.id}` });
        if (r?.message) onSent(r.message);
        sent += 1;
      }
      if (sent > 0) onDone();
    } catch (e) {
      onError(e);
    }
  };
  return (
    <button type="button" className="icon-btn" title="Send a file (stored in the workspace's Chat folder)" aria-label="Send a file (stored in the workspace's Chat folder)" onClick={() => void sendFiles()}>
      📎
    </button>
  );
}

// The chat group: conversations, members, read positions and messages.
//
// Shapes the client does not fix, decided here so that both sides agree:
// - A workspace with two or more members has one "team" conversation, made the first time
//   anybody asks; its members are the workspace's members at the moment. Once it holds
//   messages it stays listed to whoever still has the workspace, also when the others left
//   and the workspace is down to one member. A "dm" is one per
//   pair and asking again answers the same one; a "group" is new every time.
// - Anybody who is not a member of a conversation, and any id that names none, is answered
//   403 {"error":"no_access"}: a stranger learns nothing. Editing somebody else's message is
//   no_access too. A dm or group with somebody who shares no workspace with the caller is
//   403 not_a_contact. A body that is not what the route wants (an empty message or one over
//   10,000 characters, wrong types, a limit outside 1–500) is 400 invalid_body.
// - Every message carries a per-conversation `seq` and a server-wide update number that
//   moves whenever it is created, edited or deleted; /v1/chat/updates pages by that number.
//   A deleted message keeps its place with an empty body.
// - Pages of /messages hold 50, oldest first, `hasMore` when older ones exist. Search
//   matches the body's text without regard to case, newest first, at most 50.
// - Successful changes answer 200 with a JSON object; times are Unix milliseconds.
#include <algorithm>
#include <charconv>
#include <set>

#include "core/standin.h"
#include "core/uuid.h"

namespace zv::standin {
namespace {

// Keeps conversations, memberships, read positions and messages, and serves them to the client and
// to the control routes. Handlers that act on one conversation first go through need_member, which
// loads it and refuses outsiders; those that span conversations start from conversations_of, which
// also creates missing team conversations. New messages from either side go through post_message,
// which assigns the numbers that paging, unread counts and updates rely on. Membership of a team
// conversation is read live from team_members, a table this schema does not create, while other
// kinds use chat_members.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS chat_conversations(
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  workspace_id TEXT,
  title TEXT,
  pair_key TEXT,
  created_ms INTEGER NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS chat_conversations_team ON chat_conversations(workspace_id) WHERE kind = 'team';
CREATE UNIQUE INDEX IF NOT EXISTS chat_conversations_pair ON chat_conversations(pair_key) WHERE kind = 'dm';
CREATE TABLE IF NOT EXISTS chat_members(
  conversation_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  PRIMARY KEY(conversation_id, account_id));
CREATE TABLE IF NOT EXISTS chat_reads(
  conversation_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  last_read_seq INTEGER NOT NULL,
  PRIMARY KEY(conversation_id, account_id));
CREATE TABLE IF NOT EXISTS chat_messages(
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  sender_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  edited_ms INTEGER,
  deleted INTEGER NOT NULL DEFAULT 0,
  update_no INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS chat_messages_conversation ON chat_messages(conversation_id, seq);
CREATE INDEX IF NOT EXISTS chat_messages_update ON chat_messages(update_no);
)SQL";

// post_message counts this in characters, not bytes.
constexpr std::size_t kMaxBody = 10'000;
constexpr std::int64_t kPage = 50;

// workspace_id is filled for a "team" and title only for a "group"; a "dm" has neither.
struct Conversation {
  std::string id, kind;
  std::optional<std::string> workspace_id, title;
};

// Leaves the handler by throwing, so no return is needed after it. The noreturn mark tells the
// compiler that code behind a failed check is not reached.
[[noreturn]] void refuse(int status, const char* code) { throw ReplyNow{Reply::error(status, code)}; }

std::optional<Conversation> find_conversation(store::Db& db, const std::string& id) {
  auto st = must(db.prepare_cached("SELECT id, kind, workspace_id, title FROM chat_conversations WHERE id = ?1"));
  must(st.bind_all(id));
  if (!must(st.step())) return std::nullopt;
  return Conversation{st.text(0), st.text(1), st.opt_text(2), st.opt_text(3)};
}

std::vector<std::string> workspace_members(store::Db& db, const std::string& ws) {
  std::vector<std::string> out;
  auto st = must(db.prepare_cached("SELECT account_id FROM team_members WHERE workspace_id = ?1 ORDER BY rowid"));
  must(st.bind_all(ws));
  while (must(st.step())) out.push_back(st.text(0));
  return out;
}

// A team conversation has no chat_members rows: joining or leaving the workspace changes its
// members at once, with nothing to keep in step here.
std::vector<std::string> members_of(store::Db& db, const Conversation& c) {
  if (c.kind == "team") return c.workspace_id ? workspace_members(db, *c.workspace_id) : std::vector<std::string>{};
  std::vector<std::string> out;
  auto st = must(db.prepare_cached("SELECT account_id FROM chat_members WHERE conversation_id = ?1 ORDER BY rowid"));
  must(st.bind_all(c.id));
  while (must(st.step())) out.push_back(st.text(0));
  return out;
}

bool is_member(store::Db& db, const Conversation& c, const std::string& account) {
  const auto m = members_of(db, c);
  return std::find(m.begin(), m.end(), account) != m.end();
}

// The workspaces both accounts are members of now.
std::vector<std::string> shared_workspaces(store::Db& db, const std::string& a, const std::string& b) {
  std::vector<std::string> out;
  // Joins the table to itself, one side for each account, and keeps the workspaces found on both.
  auto st = must(db.prepare_cached(
      "SELECT x.workspace_id FROM team_members x JOIN team_members y ON y.workspace_id = x.workspace_id "
      "WHERE x.account_id = ?1 AND y.account_id = ?2 ORDER BY x.rowid"));
  must(st.bind_all(a, b));
  while (must(st.step())) out.push_back(st.text(0));
  return out;
}

// Every workspace of the account with two or more members has its team conversation.
void ensure_team_conversations(ServerContext& ctx, const std::string& account) {
  store::Db& db = ctx.db();
  std::vector<std::string> missing;
  // Picks only workspaces with at least two members and no team conversation yet, so a repeated
  // call inserts nothing. The partial unique index on workspace_id backs up the rule of one per
  // workspace.
  auto st = must(db.prepare_cached(
      "SELECT m.workspace_id FROM team_members m WHERE m.account_id = ?1 "
      "AND (SELECT COUNT(*) FROM team_members o WHERE o.workspace_id = m.workspace_id) >= 2 "
      "AND NOT EXISTS (SELECT 1 FROM chat_conversations c WHERE c.kind = 'team' AND c.workspace_id = m.workspace_id)"));
  must(st.bind_all(account));
  while (must(st.step())) missing.push_back(st.text(0));
  // The select looks into chat_conversations, so it is finished before the loop inserts there.
  st.reset();
  for (const auto& ws : missing)
    must(db.execute("INSERT INTO chat_conversations(id, kind, workspace_id, created_ms) VALUES(?1, 'team', ?2, ?3)",
                    uuid_v4(), ws, ctx.now_ms()));
}

// Even a plain read may write, since missing team conversations are created first.
std::vector<Conversation> conversations_of(ServerContext& ctx, const std::string& account) {
  ensure_team_conversations(ctx, account);
  store::Db& db = ctx.db();
  std::vector<Conversation> out;
  // A team conversation is listed with two or more members, or with any message at all. A
  // workspace down to one member keeps its conversation if that holds three messages and hides it
  // if it holds none. Other kinds depend only on the caller's chat_members row.
  auto st = must(db.prepare_cached(
      "SELECT c.id, c.kind, c.workspace_id, c.title FROM chat_conversations c WHERE "
      "(c.kind = 'team' AND EXISTS (SELECT 1 FROM team_members m WHERE m.workspace_id = c.workspace_id AND m.account_id = ?1) "
      " AND ((SELECT COUNT(*) FROM team_members o WHERE o.workspace_id = c.workspace_id) >= 2 "
      "      OR EXISTS (SELECT 1 FROM chat_messages x WHERE x.conversation_id = c.id))) "
      "OR (c.kind != 'team' AND EXISTS (SELECT 1 FROM chat_members m WHERE m.conversation_id = c.id AND m.account_id = ?1)) "
      "ORDER BY c.created_ms, c.rowid"));
  must(st.bind_all(account));
  while (must(st.step())) out.push_back(Conversation{st.text(0), st.text(1), st.opt_text(2), st.opt_text(3)});
  return out;
}

// An unknown id and a conversation the account is not in give the same refusal. Callers may also
// use it for the check alone and ignore the result.
Conversation need_member(ServerContext& ctx, const std::string& id, const std::string& account) {
  auto c = find_conversation(ctx.db(), id);
  if (!c || !is_member(ctx.db(), *c, account)) refuse(403, "no_access");
  return *c;
}

// Columns are read by position, so each select handed to it must begin with these nine in this
// order. The updates route adds a tenth behind them.
Json message_json(store::Stmt& st) {
  // id, conversation_id, seq, sender_id, kind, body, created_ms, edited_ms, deleted
  return Json{{"id", st.text(0)},      {"conversationId", st.text(1)}, {"seq", st.int64(2)},
              {"senderId", st.text(3)}, {"kind", st.text(4)},           {"body", st.text(5)},
              {"createdAt", st.int64(6)}, {"editedAt", st.is_null(7) ? Json(nullptr) : Json(st.int64(7))},
              {"deleted", st.int64(8) != 0}};
}
// Ends with a space, because callers append their WHERE clause directly.
constexpr const char* kMessageColumns =
    "SELECT id, conversation_id, seq, sender_id, kind, body, created_ms, edited_ms, deleted FROM chat_messages ";

// One above the highest number in the whole table, or 1 when it is empty: after 41 comes 42. An
// edit or a deletion takes a fresh number and gives up the old one, so a client past the old
// number is shown the message again.
std::int64_t next_update(store::Db& db) {
  return must(db.query_value<std::int64_t>("SELECT COALESCE(MAX(update_no), 0) + 1 FROM chat_messages")).value_or(1);
}

// Checks and stores a message of `sender` in the conversation; its JSON form.
Json post_message(ServerContext& ctx, const Conversation& c, const std::string& sender, const Json& body) {
  store::Db& db = ctx.db();
  auto text = body.find("body");
  if (text == body.end() || !text->is_string()) throw InvalidBody{"\"body\" must be a string"};
  const std::string value = text->get<std::string>();
  std::size_t chars = 0;
  // Counts UTF-8 characters by skipping continuation bytes, which have the bit pattern 10xxxxxx.
  // "é" is the bytes C3 A9: C3 counts and A9 does not, so it is one character.
  for (unsigned char ch : value) chars += (ch & 0xC0) != 0x80;
  if (chars == 0 || chars > kMaxBody) throw InvalidBody{"\"body\" must hold 1 to 10000 characters"};
  std::string kind = "text";
  // A null "kind" means the same as none and leaves "text". Any other non-empty string is stored
  // as it stands.
  if (auto k = body.find("kind"); k != body.end() && !k->is_null()) {
    if (!k->is_string() || k->get<std::string>().empty()) throw InvalidBody{"\"kind\" must be a string or null"};
    kind = k->get<std::string>();
  }
  // Numbers start at 1 in each conversation. Deleting a message only marks its row, so its number
  // is still counted here and is not handed out again.
  const std::int64_t seq =
      must(db.query_value<std::int64_t>("SELECT COALESCE(MAX(seq), 0) + 1 FROM chat_messages WHERE conversation_id = ?1", c.id))
          .value_or(1);
  const std::string id = uuid_v4();
  must(db.execute(
      "INSERT INTO chat_messages(id, conversation_id, seq, sender_id, kind, body, created_ms, update_no) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      id, c.id, seq, sender, kind, value, ctx.now_ms(), next_update(db)));
  // The author has read what they wrote.
  must(db.execute(
      "INSERT INTO chat_reads(conversation_id, account_id, last_read_seq) VALUES(?1, ?2, ?3) "
      "ON CONFLICT(conversation_id, account_id) DO UPDATE SET last_read_seq = MAX(last_read_seq, excluded.last_read_seq)",
      c.id, sender, seq));
  // Reads the row back so that the columns filled by default, such as `deleted`, appear in the
  // answer just as a later read would show them.
  auto st = must(db.prepare_cached(std::string(kMessageColumns) + "WHERE id = ?1"));
  must(st.bind_all(id));
  must(st.step());
  return message_json(st);
}

// Without a row the answer is 0, which lies below every seq and so means nothing has been read.
std::int64_t last_read(store::Db& db, const std::string& conversation, const std::string& account) {
  return must(db.query_value<std::int64_t>(
                  "SELECT last_read_seq FROM chat_reads WHERE conversation_id = ?1 AND account_id = ?2", conversation, account))
      .value_or(0);
}

// The result depends on `me`, whose read position decides "unread", so it cannot be shared between
// members.
Json conversation_json(ServerContext& ctx, const Conversation& c, const std::string& me) {
  store::Db& db = ctx.db();
  Json out{{"id", c.id},
           {"kind", c.kind},
           {"workspaceId", c.workspace_id ? Json(*c.workspace_id) : Json(nullptr)},
           {"memberIds", members_of(db, c)}};
  if (c.title) out["title"] = *c.title;
  // The caller's own messages and deleted ones do not count. Read up to 4, with 5 from another
  // member, 6 from the caller and 7 deleted, the count is 1.
  out["unread"] = must(db.query_value<std::int64_t>(
                           "SELECT COUNT(*) FROM chat_messages WHERE conversation_id = ?1 AND seq > ?2 AND sender_id != ?3 "
                           "AND deleted = 0",
                           c.id, last_read(db, c.id, me), me))
                      .value_or(0);
  // The latest message by seq is taken even if it was deleted; "lastMessage" then has an empty
  // body and "deleted" true.
  auto st = must(db.prepare_cached(std::string(kMessageColumns) + "WHERE conversation_id = ?1 ORDER BY seq DESC LIMIT 1"));
  must(st.bind_all(c.id));
  if (must(st.step())) {
    Json m = message_json(st);
    out["lastMessage"] = {{"body", m["body"]}, {"deleted", m["deleted"]}, {"senderId", m["senderId"]}};
    out["lastMsgAt"] = m["createdAt"];
  } else {
    // An empty conversation sends both keys as null, whereas a missing title leaves its key out.
    out["lastMessage"] = nullptr;
    out["lastMsgAt"] = nullptr;
  }
  return out;
}


// The caller's own id is refused too, so nobody can open a dm with themselves.
void need_contact(store::Db& db, const std::string& me, const std::string& other) {
  if (other == me || shared_workspaces(db, me, other).empty()) refuse(403, "not_a_contact");
}

// A dm (reused) or a new group of `me` from a creation body.
Conversation create_conversation(ServerContext& ctx, const std::string& me, const Json& body) {
  store::Db& db = ctx.db();
  if (!body.is_object()) throw InvalidBody{"the body must be an object"};
  const std::string kind = need_string(body, "kind");
  if (kind == "dm") {
    const std::string other = need_string(body, "otherAccountId");
    need_contact(db, me, other);
    // The two ids are put in order first, so both sides build the same key: "b" asking for "a" and
    // "a" asking for "b" both give "a\nb". The lookup and the unique index on pair_key depend on
    // this.
    const std::string key = std::min(me, other) + "\n" + std::max(me, other);
    if (auto id = must(db.query_value<std::string>("SELECT id FROM chat_conversations WHERE kind = 'dm' AND pair_key = ?1", key)))
      return *find_conversation(db, *id);
    const std::string id = uuid_v4();
    must(db.execute("INSERT INTO chat_conversations(id, kind, pair_key, created_ms) VALUES(?1, 'dm', ?2, ?3)", id, key,
                    ctx.now_ms()));
    for (const auto& a : {me, other})
      must(db.execute("INSERT INTO chat_members(conversation_id, account_id) VALUES(?1, ?2)", id, a));
    return *find_conversation(db, id);
  }
  if (kind != "group") throw InvalidBody{"\"kind\" is dm or group"};
  auto others = need_string_list(body, "accountIds");
  std::set<std::string> seen;
  // Keeps the first of each repeated id, so ["a","b","a"] becomes ["a","b"]. A repeat left in
  // would break the primary key of chat_members at the plain inserts below.
  std::erase_if(others, [&](const std::string& a) { return !seen.insert(a).second; });
  if (others.empty()) throw InvalidBody{"a group needs somebody else"};
  // Everybody is checked before the first insert, so a refusal leaves no half-made group. The
  // caller's own id in the list is refused here, not dropped.
  for (const auto& a : others) need_contact(db, me, a);
  auto title = body.contains("title") ? opt_string(body, "title") : std::nullopt;
  const std::string id = uuid_v4();
  must(db.execute("INSERT INTO chat_conversations(id, kind, title, created_ms) VALUES(?1, 'group', ?2, ?3)", id, title,
                  ctx.now_ms()));
  // The list holds only the others, so the maker gets a row of their own.
  must(db.execute("INSERT INTO chat_members(conversation_id, account_id) VALUES(?1, ?2)", id, me));
  for (const auto& a : others) must(db.execute("INSERT INTO chat_members(conversation_id, account_id) VALUES(?1, ?2)", id, a));
  return *find_conversation(db, id);
}

Json contacts_of(ServerContext& ctx, const std::string& me) {
  store::Db& db = ctx.db();
  // Everybody who shares a workspace now, who shared one of the caller's workspaces, or who
  // is in one of the caller's conversations.
  std::vector<std::string> ids;
  // Starting with the caller's id in the set keeps them out of their own contacts.
  std::set<std::string> seen{me};
  // Somebody found through several sources is listed once, at the place where they were first
  // found.
  auto add = [&](std::string id) {
    if (!id.empty() && seen.insert(id).second) ids.push_back(std::move(id));
  };
  auto st = must(db.prepare_cached(
      "SELECT o.account_id FROM team_members m JOIN team_members o ON o.workspace_id = m.workspace_id "
      "WHERE m.account_id = ?1 ORDER BY o.rowid"));
  must(st.bind_all(me));
  while (must(st.step())) add(st.text(0));
  st.reset();
  // Reads those recorded as having left workspaces the caller is still in; rows that no longer
  // name an account are passed over.
  auto former = must(db.prepare_cached(
      "SELECT f.account_id FROM team_former f JOIN team_members m ON m.workspace_id = f.workspace_id "
      "WHERE m.account_id = ?1 AND f.account_id IS NOT NULL ORDER BY f.id"));
  must(former.bind_all(me));
  while (must(former.step())) add(former.text(0));
  former.reset();
  // Reaches people through dms and groups, so a partner stays a contact after the last shared
  // workspace is gone. Team conversations add nothing here, having no chat_members rows.
  auto fellow = must(db.prepare_cached(
      "SELECT o.account_id FROM chat_members m JOIN chat_members o ON o.conversation_id = m.conversation_id "
      "WHERE m.account_id = ?1 ORDER BY o.rowid"));
  must(fellow.bind_all(me));
  while (must(fellow.step())) add(fellow.text(0));
  fellow.reset();
  Json list = Json::array();
  for (const auto& id : ids) {
    auto identity = ctx.identity_by_id(id);
    const auto shared = shared_workspaces(db, me, id);
    auto name = must(db.query_value<std::string>("SELECT display_name FROM account_profiles WHERE account_id = ?1", id));
    // "former" is worked out from the present memberships and not from the source of the id:
    // somebody who left and came back shares a workspace again and is not former. An empty display
    // name is sent as null, and an account that cannot be found gets an empty email.
    list.push_back({{"accountId", id},
                    {"name", name && !name->empty() ? Json(*name) : Json(nullptr)},
                    {"email", identity ? identity->email : std::string()},
                    {"avatar", nullptr},
                    {"former", shared.empty()},
                    {"sharedWorkspaceIds", shared}});
  }
  return Json{{"contacts", list}};
}

// Returns the fallback only when the parameter is absent. Negative numbers pass, so a caller with
// a range has to check it.
std::int64_t query_int(Request& req, const char* name, std::int64_t fallback) {
  auto v = req.query(name);
  if (!v) return fallback;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  // The whole text must be used up: "12" passes, while "12x", "+5", an empty text and a number too
  // large for 64 bits are refused.
  if (ec != std::errc() || end != v->data() + v->size()) throw InvalidBody{fmt::format("\"{}\" must be a whole number", name)};
  return out;
}

// The conversation a control message goes to: an id, a workspace's team channel, or the dm
// with another account.
Conversation control_target(ServerContext& ctx, const std::string& account, const Json& body) {
  // The targets are tried in this order and the first one present decides; the others are then
  // ignored.
  if (auto id = opt_string(body, "conversationId")) return need_member(ctx, *id, account);
  if (auto ws = opt_string(body, "workspaceId")) {
    // The team conversation may not exist yet if nobody has listed the workspace's conversations,
    // so it is made before the lookup.
    ensure_team_conversations(ctx, account);
    auto id = must(ctx.db().query_value<std::string>(
        "SELECT id FROM chat_conversations WHERE kind = 'team' AND workspace_id = ?1", *ws));
    if (!id) refuse(403, "no_access");
    return need_member(ctx, *id, account);
  }
  // Goes through the same creation path as the client's request, so the contact rule holds here
  // too and an existing dm is reused.
  if (auto other = opt_string(body, "withAccountId"))
    return create_conversation(ctx, account, Json{{"kind", "dm"}, {"otherAccountId", *other}});
  throw InvalidBody{"name a conversationId, a workspaceId or a withAccountId"};
}

}  // namespace

void register_chat(ServerContext& ctx) {
  ctx.schema(kSchema, {"chat_conversations", "chat_members", "chat_reads", "chat_messages"});
  // Messages stay with their sender id, so the other members keep the history. Team memberships
  // are not touched here.
  ctx.on_account_delete([](store::Db& db, const std::string& id) {
    must(db.execute("DELETE FROM chat_members WHERE account_id = ?1", id));
    must(db.execute("DELETE FROM chat_reads WHERE account_id = ?1", id));
  });

  ctx.api("GET /v1/chat/conversations", [&ctx](Request& req) {
    const std::string me = req.session->identity_id;
    Json list = Json::array();
    for (const auto& c : conversations_of(ctx, me)) list.push_back(conversation_json(ctx, c, me));
    return Reply::json(200, {{"conversations", list}});
  });
  ctx.api("GET /v1/chat/contacts", [&ctx](Request& req) { return Reply::json(200, contacts_of(ctx, req.session->identity_id)); });
  // The result is the same for a new conversation and a reused dm, so the client cannot tell from
  // the status which it got.
  ctx.api("POST /v1/chat/conversations", [&ctx](Request& req) {
    const std::string me = req.session->identity_id;
    return Reply::json(200, conversation_json(ctx, create_conversation(ctx, me, req.json()), me));
  });
  ctx.api("PATCH /v1/chat/conversations/{id}", [&ctx](Request& req) {
    const std::string me = req.session->identity_id;
    // Membership is settled before the body is read, so an outsider gets no_access whatever they
    // send.
    const Conversation c = need_member(ctx, req.params.at("id"), me);
    const Json body = req.object();
    const std::string title = need_string(body, "title");
    if (c.kind != "group") refuse(403, "no_access");
    must(ctx.db().execute("UPDATE chat_conversations SET title = ?2 WHERE id = ?1", c.id, title));
    // `c` still holds the old title, so the conversation is loaded again for the answer.
    return Reply::json(200, conversation_json(ctx, *find_conversation(ctx.db(), c.id), me));
  });
  ctx.api("POST /v1/chat/conversations/{id}/leave", [&ctx](Request& req) {
    const Conversation c = need_member(ctx, req.params.at("id"), req.session->identity_id);
    // A team channel is left by leaving the team.
    if (c.kind == "team") refuse(403, "no_access");
    // The read position is kept, so somebody added to the group again continues from where they
    // had read.
    must(ctx.db().execute("DELETE FROM chat_members WHERE conversation_id = ?1 AND account_id = ?2", c.id,
                          req.session->identity_id));
    return Reply::json(200, {{"ok", true}});
  });
  ctx.api("POST /v1/chat/conversations/{id}/members", [&ctx](Request& req) {
    const std::string me = req.session->identity_id;
    const Conversation c = need_member(ctx, req.params.at("id"), me);
    const auto ids = need_string_list(req.object(), "accountIds");
    if (c.kind != "group") refuse(403, "no_access");
    // A first pass checks all ids and a second one inserts, so one stranger in the list means
    // nobody is added.
    for (const auto& a : ids) need_contact(ctx.db(), me, a);
    for (const auto& a : ids)
      must(ctx.db().execute("INSERT OR IGNORE INTO chat_members(conversation_id, account_id) VALUES(?1, ?2)", c.id, a));
    // The earlier copy `c` will do here, because conversation_json reads the member list afresh.
    return Reply::json(200, conversation_json(ctx, c, me));
  });
  ctx.api("GET /v1/chat/conversations/{id}/messages", [&ctx](Request& req) {
    const Conversation c = need_member(ctx, req.params.at("id"), req.session->identity_id);
    // Without the parameter the page starts at the newest message. The bound itself is excluded,
    // so a client passes the lowest seq it already has.
    const std::int64_t before = query_int(req, "beforeSeq", INT64_MAX);
    store::Db& db = ctx.db();
    Json list = Json::array();
    auto st = must(db.prepare_cached(std::string(kMessageColumns) +
                                     "WHERE conversation_id = ?1 AND seq < ?2 ORDER BY seq DESC LIMIT ?3"));
    // One row more than a page is requested, only to learn whether older messages exist.
    must(st.bind_all(c.id, before, kPage + 1));
    while (must(st.step())) list.push_back(message_json(st));
    const bool more = static_cast<std::int64_t>(list.size()) > kPage;
    // Rows come newest first, so the extra one is the oldest and sits at the end; it must go
    // before the list is turned round. With 120 messages the first page reads 120 down to 70,
    // drops 70 and returns 71 to 120. Asking again with beforeSeq 71 returns 21 to 70.
    if (more) list.erase(list.end() - 1);
    std::reverse(list.begin(), list.end());
    return Reply::json(200, {{"messages", list}, {"hasMore", more}});
  });
  ctx.api("POST /v1/chat/conversations/{id}/messages", [&ctx](Request& req) {
    const Conversation c = need_member(ctx, req.params.at("id"), req.session->identity_id);
    return Reply::json(200, {{"message", post_message(ctx, c, req.session->identity_id, req.object())}});
  });
  ctx.api("PATCH /v1/chat/messages/{id}", [&ctx](Request& req) {
    store::Db& db = ctx.db();
    const std::string me = req.session->identity_id;
    auto st = must(db.prepare_cached("SELECT conversation_id, sender_id FROM chat_messages WHERE id = ?1"));
    must(st.bind_all(req.params.at("id")));
    // An unknown message is answered like one the caller may not touch.
    if (!must(st.step())) refuse(403, "no_access");
    const std::string conversation = st.text(0), sender = st.text(1);
    st.reset();
    // Called for its refusal only: an author who has since left the conversation can no longer
    // change the message.
    need_member(ctx, conversation, me);
    if (sender != me) refuse(403, "no_access");
    const Json body = req.object();
    const bool del = body.contains("delete") && need_bool(body, "delete");
    std::optional<std::string> text;
    if (body.contains("body")) {
      text = need_string(body, "body");
      if (text->empty() || text->size() > kMaxBody * 4) throw InvalidBody{"\"body\" must hold 1 to 10000 characters"};
    }
    // A deletion wins over a "body" sent along with it. With neither, nothing is written and the
    // message is returned as it stands, with its update number unchanged.
    if (del) {
      must(db.execute("UPDATE chat_messages SET deleted = 1, body = '', update_no = ?2 WHERE id = ?1", req.params.at("id"),
                      next_update(db)));
    } else if (text) {
      // seq and created_ms stay, so the message keeps its place in the conversation while the new
      // update number brings it to clients that poll for changes.
      must(db.execute("UPDATE chat_messages SET body = ?2, edited_ms = ?3, update_no = ?4 WHERE id = ?1",
                      req.params.at("id"), *text, ctx.now_ms(), next_update(db)));
    }
    auto m = must(db.prepare_cached(std::string(kMessageColumns) + "WHERE id = ?1"));
    must(m.bind_all(req.params.at("id")));
    must(m.step());
    return Reply::json(200, {{"message", message_json(m)}});
  });
  ctx.api("POST /v1/chat/conversations/{id}/read", [&ctx](Request& req) {
    const Conversation c = need_member(ctx, req.params.at("id"), req.session->identity_id);
    const std::int64_t seq = need_int(req.object(), "seq");
    // The position only moves forward: with 12 stored, a late report of 9 leaves 12. The answer
    // therefore returns the stored value, which may differ from the one sent.
    must(ctx.db().execute(
        "INSERT INTO chat_reads(conversation_id, account_id, last_read_seq) VALUES(?1, ?2, ?3) "
        "ON CONFLICT(conversation_id, account_id) DO UPDATE SET last_read_seq = MAX(last_read_seq, excluded.last_read_seq)",
        c.id, req.session->identity_id, seq));
    return Reply::json(200, {{"ok", true}, {"lastReadSeq", last_read(ctx.db(), c.id, req.session->identity_id)}});
  });
  ctx.api("GET /v1/chat/conversations/{id}/receipts", [&ctx](Request& req) {
    const Conversation c = need_member(ctx, req.params.at("id"), req.session->identity_id);
    Json list = Json::array();
    // Members who have read nothing are listed too, with 0.
    for (const auto& a : members_of(ctx.db(), c))
      list.push_back({{"accountId", a}, {"lastReadSeq", last_read(ctx.db(), c.id, a)}});
    return Reply::json(200, {{"receipts", list}});
  });
  ctx.api("GET /v1/chat/search", [&ctx](Request& req) {
    const std::string me = req.session->identity_id;
    std::string q = req.query("q").value_or("");
    Json list = Json::array();
    // An empty or missing "q" gives an empty list without looking at any conversation.
    if (!q.empty()) {
      // The ids travel as one JSON array that json_each unpacks in SQL, so a single cached
      // statement serves any number of conversations. instr looks for the text literally, so % and
      // _ in a query have no special meaning.
      Json ids = Json::array();
      for (const auto& c : conversations_of(ctx, me)) ids.push_back(c.id);
      auto st = must(ctx.db().prepare_cached(
          std::string(kMessageColumns) +
          "WHERE deleted = 0 AND conversation_id IN (SELECT value FROM json_each(?1)) AND instr(lower(body), lower(?2)) > 0 "
          "ORDER BY created_ms DESC, seq DESC LIMIT 50"));
      must(st.bind_all(ids.dump(), q));
      while (must(st.step())) list.push_back(message_json(st));
    }
    return Reply::json(200, {{"messages", list}});
  });
  ctx.api("GET /v1/chat/updates", [&ctx](Request& req) {
    const std::string me = req.session->identity_id;
    const std::int64_t since = query_int(req, "since", 0);
    const std::int64_t limit = query_int(req, "limit", 500);
    if (limit < 1 || limit > 500) throw InvalidBody{"\"limit\" is 1 to 500"};
    Json ids = Json::array();
    for (const auto& c : conversations_of(ctx, me)) ids.push_back(c.id);
    Json list = Json::array();
    // Starts at `since`, so an empty page returns the caller's own number and the next poll
    // continues from there.
    std::int64_t cursor = since;
    // The walk goes along the update numbers from `since`: with the conversation index the
    // planner would read and sort every message of the caller's conversations on each page.
    auto st = must(ctx.db().prepare_cached(
        "SELECT id, conversation_id, seq, sender_id, kind, body, created_ms, edited_ms, deleted, update_no FROM chat_messages "
        "WHERE update_no > ?1 AND +conversation_id IN (SELECT value FROM json_each(?2)) ORDER BY update_no LIMIT ?3"));
    // The extra row tells whether another page follows. In the statement, the plus sign before
    // conversation_id is what keeps SQLite from using that column's index.
    must(st.bind_all(since, ids.dump(), limit + 1));
    bool more = false;
    while (must(st.step())) {
      // The extra row is noticed before it is added, so the cursor stays on the last message
      // returned. With limit 2 and updates 5, 8 and 9, the page holds 5 and 8, the cursor is 8 and
      // "hasMore" is true; since=8 then brings 9.
      if (static_cast<std::int64_t>(list.size()) == limit) {
        more = true;
        break;
      }
      list.push_back(message_json(st));
      cursor = st.int64(9);
    }
    st.reset();
    return Reply::json(200, {{"messages", list}, {"cursor", cursor}, {"hasMore", more}});
  });

  // ---- control face ----
  // Another member's message, under the same rules: {accountId, conversationId |
  // workspaceId | withAccountId, body, kind?}.
  ctx.control("POST /control/chat/messages", [&ctx](Request& req) {
    const Json body = req.object();
    const std::string account = need_string(body, "accountId");
    // The same body names the target and carries the message; each function picks out the members
    // it needs.
    const Conversation c = control_target(ctx, account, body);
    return Reply::json(200, {{"conversationId", c.id}, {"message", post_message(ctx, c, account, body)}});
  });
  // A conversation made by an account: {accountId, kind, otherAccountId | accountIds, title?}.
  ctx.control("POST /control/chat/conversations", [&ctx](Request& req) {
    const Json body = req.object();
    const std::string account = need_string(body, "accountId");
    return Reply::json(200, conversation_json(ctx, create_conversation(ctx, account, body), account));
  });
  ctx.control("GET /control/chat/conversations/{id}", [&ctx](Request& req) {
    store::Db& db = ctx.db();
    // No membership is asked for here, so an unknown id can be reported as 404 instead of
    // no_access.
    auto c = find_conversation(db, req.params.at("id"));
    if (!c) refuse(404, "not_found");
    Json messages = Json::array();
    // The whole conversation comes in one answer, oldest first and without paging, deleted
    // messages included.
    auto st = must(db.prepare_cached(std::string(kMessageColumns) + "WHERE conversation_id = ?1 ORDER BY seq"));
    must(st.bind_all(c->id));
    while (must(st.step())) messages.push_back(message_json(st));
    st.reset();
    // An object keyed by account id, unlike the list that the receipts route sends.
    Json reads = Json::object();
    for (const auto& a : members_of(db, *c)) reads[a] = last_read(db, c->id, a);
    return Reply::json(200, {{"id", c->id},
                             {"kind", c->kind},
                             {"workspaceId", c->workspace_id ? Json(*c->workspace_id) : Json(nullptr)},
                             {"title", c->title ? Json(*c->title) : Json(nullptr)},
                             {"memberIds", members_of(db, *c)},
                             {"reads", reads},
                             {"messages", messages}});
  });
  // `count` messages from the account, spread over its conversations in turn.
  ctx.control("POST /control/chat/seed", [&ctx](Request& req) {
    const Json body = req.object();
    const std::string account = need_string(body, "accountId");
    const std::int64_t count = need_int(body, "count");
    const auto list = conversations_of(ctx, account);
    // The loop below takes the remainder by the list's size, so an empty list must not get that
    // far.
    if (list.empty()) throw InvalidBody{"the account is in no conversation"};
    store::Db& db = ctx.db();
    // One transaction makes the seeding all or nothing and spares a commit for each message.
    must(db.exec("BEGIN"));
    try {
      // Goes round the list: with three conversations and a count of 5 the messages go to 0, 1, 2,
      // 0, 1. A count of zero or less adds nothing.
      for (std::int64_t i = 0; i < count; ++i)
        post_message(ctx, list[static_cast<std::size_t>(i) % list.size()], account,
                     Json{{"body", fmt::format("seeded message {}", i + 1)}, {"kind", nullptr}});
      must(db.exec("COMMIT"));
    } catch (...) {
      (void)db.exec("ROLLBACK");
      // The result of the rollback is ignored so that the first failure is the one that reaches
      // the caller.
      throw;
    }
    return Reply::json(200, {{"seeded", count}});
  });
}

}  // namespace zv::standin

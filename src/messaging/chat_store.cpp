/*
 * Keeps the chat's local state: cursor, outbox, mutes and settings live in SQLite, while the
 * conversation open on screen is held only in memory. Each function that runs SQL takes the
 * database lock for its own duration, and read_chat_prefs and set_chat_mute go through such
 * functions without holding a lock themselves. Failures mostly turn into an empty result or a
 * write that does not happen; outbox_rows_of alone passes the error on.
 */
#include "messaging/chat_store.h"

#include <charconv>

#include "core/guarded.h"
#include "store/db_state.h"

namespace zv::messaging {
namespace {

// Gives nothing both when no database is registered and when the lock is refused, so callers need
// one check. The database stays locked as long as the returned value lives.
std::optional<store::DbState::Lock> lock_db(commands::AppHandle& app, const char* holder) {
  auto* state = app.states().try_get<store::DbState>();
  if (state == nullptr) return std::nullopt;
  auto l = state->lock(holder);
  if (!l) return std::nullopt;
  return std::move(*l);
}

Guarded<std::optional<std::string>>& active_slot() {
  static Guarded<std::optional<std::string>> slot;
  return slot;
}

// Rows whose columns are not of their types (a body that is no text, a kind that is
// neither text nor NULL) are left out by the statement itself.
constexpr const char* kOutboxColumns =
    "SELECT id, conversation_id, kind, body, queued_at FROM chat_outbox "
    "WHERE typeof(id) = 'integer' AND typeof(conversation_id) = 'text' AND typeof(body) = 'text' "
    "AND typeof(queued_at) = 'integer' AND (kind IS NULL OR typeof(kind) = 'text') ";

std::vector<OutboxRow> collect_rows(store::Stmt& st) {
  std::vector<OutboxRow> out;
  for (;;) {
    auto row = st.step();
    // An error and the end of the rows both stop here, so a failure half-way returns the rows read
    // so far.
    if (!row || !*row) break;
    OutboxRow r;
    r.id = st.int64(0);
    r.conversation_id = st.text(1);
    // A NULL kind stays unset, which is different from an empty text.
    if (!st.is_null(2)) r.kind = st.text(2);
    r.body = st.text(3);
    r.queued_at = st.int64(4);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// Takes an optional sign and digits, nothing else: "+12" gives 12 and "-5" gives -5, while "", "+"
// and "12 " give nothing.
std::optional<std::int64_t> parse_chat_cursor(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Also rejects "+-5", which from_chars would take once the plus is gone, and makes sure that
  // text.front() below has a character to read.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t v = 0;
  // from_chars takes a leading "-" but not "+".
  const std::string_view number = text.front() == '+' ? text.substr(1) : text;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  // A number outside the 64-bit range, such as 9223372036854775808, is reported through `ec`.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> load_chat_cursor(commands::AppHandle& app) {
  auto db = lock_db(app, "chat: load cursor");
  if (!db) return std::nullopt;
  auto v = (*db)->query_value<std::string>(
      "SELECT value FROM sync_state WHERE key = ?1 AND typeof(value) = 'text'", std::string(kChatCursorKey));
  // The outer value is empty when the query failed, the inner one when no row matched; the caller
  // cannot tell the two apart.
  if (!v || !*v) return std::nullopt;
  return parse_chat_cursor(**v);
}

// Written as text because the load accepts no other type. A failed write leaves the earlier
// cursor, so the next poll fetches the same updates again.
void store_chat_cursor(commands::AppHandle& app, std::int64_t cursor) {
  auto db = lock_db(app, "chat: store cursor");
  if (!db) return;
  (void)(*db)->execute(
      "INSERT INTO sync_state(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      std::string(kChatCursorKey), std::to_string(cursor));
}

// Returns copies and gives up the lock, so the flush can wait for the server and delete single
// rows without holding the database. What lies beyond the 50 oldest rows waits for a later call.
std::vector<OutboxRow> read_outbox_batch(commands::AppHandle& app) {
  auto db = lock_db(app, "chat: read outbox");
  if (!db) return {};
  auto st = (*db)->prepare_cached(std::string(kOutboxColumns) + "ORDER BY id LIMIT 50");
  if (!st) return {};
  return collect_rows(*st);
}

// Unlike the batch, this has no row limit. A database that is not registered gives an empty list,
// but a lock or statement that fails is an error.
Result<std::vector<OutboxRow>> outbox_rows_of(commands::AppHandle& app, std::string_view conversation_id) {
  auto* state = app.states().try_get<store::DbState>();
  if (state == nullptr) return std::vector<OutboxRow>{};
  auto db = ZV_TRY(state->lock("chat: conversation outbox"));
  auto st = ZV_TRY(db->prepare_cached(std::string(kOutboxColumns) + "AND conversation_id = ?1 ORDER BY id"));
  ZV_CHECK(st.bind_all(std::string(conversation_id)));
  return collect_rows(st);
}

void delete_outbox_row(commands::AppHandle& app, std::int64_t id) {
  auto db = lock_db(app, "chat: delete outbox row");
  if (!db) return;
  (void)(*db)->execute("DELETE FROM chat_outbox WHERE id = ?1", id);
}

std::optional<std::int64_t> queue_chat_message(commands::AppHandle& app, std::string_view conversation_id,
                                               const std::optional<std::string>& kind, std::string_view body) {
  auto db = lock_db(app, "chat: queue message");
  if (!db) return std::nullopt;
  // The time is in whole seconds of Unix time, the unit in which the flush compares a row's age.
  auto done = (*db)->execute(
      "INSERT INTO chat_outbox(conversation_id, kind, body, queued_at) VALUES(?1, ?2, ?3, CAST(strftime('%s','now') AS INTEGER))",
      std::string(conversation_id), kind, std::string(body));
  if (!done) return std::nullopt;
  // Read under the same lock as the insert, so no other insert through this lock can change it in
  // between.
  return (*db)->last_insert_rowid();
}

// Gives a queued row the shape of a server message. Row 7 gets the id "outbox-7", an unset kind
// becomes "text", and 5 seconds become 5000 milliseconds.
Json pending_message_json(std::int64_t row_id, std::string_view conversation_id, std::string_view sender_id,
                          const std::optional<std::string>& kind, std::string_view body, std::int64_t queued_at_seconds) {
  return Json{{"id", "outbox-" + std::to_string(row_id)},
              {"conversationId", std::string(conversation_id)},
              {"seq", 0},
              {"senderId", std::string(sender_id)},
              {"kind", kind.value_or("text")},
              {"body", std::string(body)},
              {"createdAt", queued_at_seconds * 1000},
              {"editedAt", nullptr},
              {"deleted", false}};
}

// Unmuted conversations may still have a row with "0", so the value is tested as well as the key.
std::set<std::string> muted_chat_conversations(commands::AppHandle& app) {
  std::set<std::string> out;
  auto db = lock_db(app, "chat: muted conversations");
  if (!db) return out;
  auto st = (*db)->prepare_cached(
      "SELECT key FROM app_settings WHERE key LIKE 'chat.mute.%' AND value = '1' AND typeof(key) = 'text'");
  if (!st) return out;
  const std::string_view prefix = kChatMutePrefix;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    std::string key = st->text(0);
    // The prefix is stripped as often as it stands in front, so a key that carries it twice gives
    // the plain id too.
    std::string_view id = key;
    while (id.starts_with(prefix)) id.remove_prefix(prefix.size());
    out.insert(std::string(id));
  }
  return out;
}

std::optional<std::string> chat_setting_value(commands::AppHandle& app, std::string_view key) {
  auto db = lock_db(app, "chat: read setting");
  if (!db) return std::nullopt;
  auto v = (*db)->query_value<std::string>("SELECT value FROM app_settings WHERE key = ?1", std::string(key));
  if (!v || !*v) return std::nullopt;
  return **v;
}

void put_chat_setting(commands::AppHandle& app, std::string_view key, std::string_view value) {
  auto db = lock_db(app, "chat: write setting");
  if (!db) return;
  (void)(*db)->execute(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      std::string(key), std::string(value));
}

// Alerts are on by default: a missing value, a failed read or any text but "0" leaves them on.
bool chat_notifications_on(const std::optional<std::string>& value) { return !value || *value != "0"; }

std::optional<std::string> chat_workspace_name(commands::AppHandle& app, std::string_view workspace_id) {
  auto db = lock_db(app, "chat: workspace name");
  if (!db) return std::nullopt;
  auto v = (*db)->query_value<std::string>("SELECT name FROM workspaces WHERE id = ?1 AND typeof(name) = 'text'",
                                           std::string(workspace_id));
  if (!v || !*v) return std::nullopt;
  return **v;
}

// An empty optional means that no conversation is open, so none is held back from alerts for that
// reason.
void set_active_chat_conversation(std::optional<std::string> id) {
  if (auto slot = active_slot().lock()) **slot = std::move(id);
}

std::optional<std::string> active_chat_conversation() {
  auto slot = active_slot().lock();
  if (!slot) return std::nullopt;
  // A copy, so the caller can compare it at leisure after the guard is released.
  return **slot;
}

Json read_chat_prefs(commands::AppHandle& app) {
  Json muted = Json::array();
  // The mutes and the switch are read under two separate locks, so a write may fall between them.
  for (const auto& id : muted_chat_conversations(app)) muted.push_back(id);
  return Json{{"notificationsOn", chat_notifications_on(chat_setting_value(app, kChatNotificationsKey))},
              {"muted", std::move(muted)}};
}

void set_chat_mute(commands::AppHandle& app, std::string_view id, bool muted) {
  // Unmuting overwrites the row with "0" rather than deleting it.
  put_chat_setting(app, std::string(kChatMutePrefix) + std::string(id), muted ? "1" : "0");
}

}  // namespace zv::messaging

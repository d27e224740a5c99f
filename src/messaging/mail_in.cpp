/*
 * Polls the server's mailbox, files its messages in contact_emails and tells the server which ones
 * are stored. The round step installed by register_mail_in runs poll_server_mail, which reads the
 * reply, gathers the account's own addresses, indexes the contacts and files the batch in one
 * transaction. The acknowledgement goes out after the commit, so a message that was not stored is
 * offered again, and row ids built from message ids keep a repeat from adding rows. The step's
 * gate and the poll share one process-wide deadline. Messages that match no contact are stored
 * without one, and relink_contact_emails can claim them later.
 */
#include "messaging/mail_in.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>

#include "contacts/hooks.h"
#include "core/log.h"
#include "messaging/chat_call.h"
#include "messaging/mail.h"
#include "store/db_state.h"
#include "store/row.h"
#include "sync/api.h"
#include "sync/pull.h"
#include "sync/round.h"
#include "sync/session.h"
#include "sync/strict.h"

namespace zv::messaging {
namespace {

using sync::strict::Value;

// Unix second before which no poll is sent. Zero, the starting value, makes the next poll due at
// once.
std::atomic<std::int64_t>& next_mail_poll_at() {
  static std::atomic<std::int64_t> at{0};
  return at;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can
  // be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed_lower(std::string_view text) {
  const auto a = text.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return {};
  const auto b = text.find_last_not_of(" \t\r\n\f\v");
  return lower(text.substr(a, b - a + 1));
}

// Null counts as an empty list, but one element that is not text rejects the whole list, so a
// message is not filed with part of its recipients.
std::optional<std::vector<std::string>> texts_of(const Value& v) {
  if (v.kind == Value::Kind::null) return std::vector<std::string>{};
  if (v.kind != Value::Kind::array) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v.items) {
    if (item.kind != Value::Kind::text) return std::nullopt;
    out.push_back(item.text);
  }
  return out;
}

// One mailbox element; none when it cannot be read as a message.
std::optional<InboxEmail> read_email(Value& v) {
  if (v.kind != Value::Kind::object) return std::nullopt;
  static constexpr std::string_view kKeys[] = {"id", "from", "to", "cc", "subject", "text", "sentAt", "attachments"};
  // Slots run parallel to kKeys, so found[2] is "to" and found[7] is "attachments"; the numeric
  // indexes below depend on that order. Unknown keys are passed over.
  Value* found[8] = {};
  for (auto& [key, value] : v.members) {
    for (std::size_t i = 0; i < 8; ++i) {
      if (key != kKeys[i]) continue;
      if (found[i]) return std::nullopt;  // a known key twice
      found[i] = &value;
    }
  }
  if (!found[0] || found[0]->kind != Value::Kind::text) return std::nullopt;
  InboxEmail m;
  m.id = found[0]->text;
  // A sender that is missing or not text leaves "" and does not reject the message, unlike a
  // wrongly typed recipient list or subject.
  if (found[1] && found[1]->kind == Value::Kind::text) m.from = found[1]->text;
  for (int i : {2, 3}) {
    if (!found[i]) continue;
    auto list = texts_of(*found[i]);
    if (!list) return std::nullopt;
    (i == 2 ? m.to : m.cc) = std::move(*list);
  }
  // Order must follow slots 4, 5 and 6 of kKeys, because the loop picks its target with i - 4.
  std::optional<std::string>* optional_texts[] = {&m.subject, &m.text, &m.sent_at};
  for (int i : {4, 5, 6}) {
    if (!found[i] || found[i]->kind == Value::Kind::null) continue;
    if (found[i]->kind != Value::Kind::text) return std::nullopt;
    *optional_texts[i - 4] = found[i]->text;
  }
  // Any JSON shape is taken here; match_mail_to_contacts later stores it only if it is an array
  // with elements.
  m.attachments = found[7] ? sync::strict::to_json(std::move(*found[7])) : Json(nullptr);
  return m;
}

// Lower-cases the addresses so that the exact comparison in relink_contact_emails can match them.
// Invalid UTF-8 is replaced, where the default dump would throw.
std::string list_json(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& s : items) out.push_back(lower(s));
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Reads exactly n digits at the given position, or gives -1 if the text ends early or holds
// another character. The caller may therefore ask before it has checked the length.
int digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  const int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  // The length test stands before s[4] and s[7] so that a short text is refused before it is
  // indexed. "2026-01-02" has a readable date but only 10 characters, and ends here.
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || s.size() < 19 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  const int h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  // Second 60 is let through for leap seconds; the sum at the end makes it the first second of the
  // next minute.
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 60 || s[13] != ':' || s[16] != ':') return std::nullopt;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // Fraction digits are read and dropped, so ".123Z" gives the same second as "Z"; a point
    // without digits is refused.
    if (i == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const int oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
    // If the text ends inside the offset, digits gives -1 or the bound on i + 3 fails, both before
    // s[i + 3] is read.
    if (oh < 0 || oh > 23 || om < 0 || om > 59 || i + 3 >= s.size() || s[i + 3] != ':') return std::nullopt;
    offset = (s[i] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid, as in "...05Zjunk".
  if (i != s.size()) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // Catches days the month does not have, such as February 30, since the checks above put no upper
  // bound on the day.
  if (!ymd.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  // Local time minus its offset gives UTC: 04:04:05+01:00 is 04:04:05 less 3600 seconds, so
  // 03:04:05. For 2026-01-02 that is 20455 days * 86400 + 11045 = 1767323045.
  return days * 86400 + h * 3600 + mi * 60 + se - offset;
}

Result<Inbox> read_inbox(std::string_view body) {
  auto root = sync::strict::parse(body);
  if (!root) return fail(sync::kDecodeText);
  Inbox out;
  if (root->kind != Value::Kind::object) return fail(sync::kDecodeText);
  Value* emails = nullptr;
  for (auto& [key, value] : root->members) {
    if (key != "emails") continue;
    if (emails) return fail(sync::kDecodeText);
    emails = &value;
  }
  // A missing or null "emails" means an empty mailbox, not a decoding error.
  if (!emails || emails->kind == Value::Kind::null) return out;
  if (emails->kind != Value::Kind::array) return fail(sync::kDecodeText);
  for (auto& e : emails->items) {
    if (auto m = read_email(e)) {
      out.emails.push_back(std::move(*m));
    } else {
      // Skipped elements are only counted. Their ids never reach the acknowledgement, so the
      // server is not told they were stored.
      ++out.skipped;
    }
  }
  return out;
}

// The query normalises addresses with lower(trim()) to meet the candidates of
// match_mail_to_contacts. Contacts sharing an address are all kept, which is why the index is a
// multimap. One id that is not text fails the whole index.
Result<ContactIndex> read_contact_index(store::Db& db) {
  ContactIndex out;
  auto st = ZV_TRY(db.prepare_cached("SELECT rowid, id, workspace_id, lower(trim(email)) FROM contacts WHERE email IS NOT NULL"));
  for (;;) {
    if (!ZV_TRY(st.step())) break;
    auto id = store::column<std::string>(st, 1);
    if (!id) return fail("a contact id that is not text");
    out.by_address.emplace(st.text(3), ContactIndex::Entry{st.int64(0), std::move(*id), st.opt_text(2)});
  }
  return out;
}

Result<MailCounts> match_mail_to_contacts(store::Db& db, const InboxEmail& m, const std::set<std::string>& own,
                                          const std::string& domain, std::int64_t now, const ContactIndex* index) {
  const std::string from_addr = trimmed_lower(m.from);
  const std::string direction = !own.empty() && own.contains(from_addr) ? "out" : "in";
  std::vector<std::string> candidates;
  auto consider = [&](const std::string& raw) {
    const std::string a = trimmed_lower(raw);
    if (a.empty() || own.contains(a)) return;
    if (!domain.empty() && a.ends_with("@" + domain)) return;
    if (std::find(candidates.begin(), candidates.end(), a) != candidates.end()) return;
    candidates.push_back(a);
  };
  for (const auto& a : m.to) consider(a);
  for (const auto& a : m.cc) consider(a);
  // The sender is a candidate too; for received mail it is usually the one that names the contact.
  consider(m.from);

  const std::string to_addrs = list_json(m.to), cc_addrs = list_json(m.cc);
  std::optional<std::string> attachments;
  if (m.attachments.is_array() && !m.attachments.empty()) attachments = m.attachments.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::optional<std::int64_t> sent_at;
  // A time that cannot be parsed is stored as NULL; the message is filed all the same.
  if (m.sent_at) sent_at = parse_rfc3339(*m.sent_at);

  // Gives the number of rows added: 1 for a new id, 0 when OR IGNORE passed over one already
  // present. That makes the counts reflect new rows, not matches.
  auto insert = [&](const std::string& id, const std::optional<std::string>& ws,
                    const std::optional<std::string>& contact) -> Result<std::uint32_t> {
    ZV_CHECK(db.execute(
        "INSERT OR IGNORE INTO contact_emails (id, user_id, workspace_id, contact_id, server_mail_id, direction, from_addr, "
        "to_addrs, cc_addrs, subject, body_text, attachments, sent_at, created_at, updated_at) "
        "VALUES (?1, 'local', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13)",
        id, ws, contact, m.id, direction, from_addr, to_addrs, cc_addrs, m.subject, m.text, attachments, sent_at, now));
    return static_cast<std::uint32_t>(db.changes());
  };

  MailCounts out;
  std::vector<std::pair<std::string, std::optional<std::string>>> matches;
  if (!candidates.empty() && index) {
    // In the store's order (by row), each contact once.
    std::vector<const ContactIndex::Entry*> found;
    for (const auto& a : candidates) {
      auto [b, e] = index->by_address.equal_range(a);
      for (auto it = b; it != e; ++it) found.push_back(&it->second);
    }
    // Sorting by rowid puts equal pointers side by side, which std::unique needs, and gives rows a
    // fixed insertion order.
    std::sort(found.begin(), found.end(), [](auto* x, auto* y) { return x->rowid < y->rowid; });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const auto* f : found) matches.emplace_back(f->id, f->workspace_id);
  } else if (!candidates.empty()) {
    // The candidates travel as one JSON parameter, so the statement text, and with it the cached
    // statement, is the same for any number of addresses.
    Json list = candidates;
    auto st = ZV_TRY(db.prepare_cached(
        "SELECT id, workspace_id FROM contacts WHERE email IS NOT NULL AND lower(trim(email)) IN (SELECT value FROM json_each(?1))"));
    ZV_CHECK(st.bind_all(list.dump()));
    for (;;) {
      auto row = ZV_TRY(st.step());
      if (!row) break;
      auto id = store::column<std::string>(st, 0);
      if (!id) return fail("a contact id that is not text");
      matches.emplace_back(std::move(*id), st.opt_text(1));
    }
  }
  // Message "s1" matched to contacts "bob" and "bob2" gives the rows "cem-s1-bob" and
  // "cem-s1-bob2".
  for (const auto& [contact, ws] : matches) out.filed += ZV_TRY(insert("cem-" + m.id + "-" + contact, ws, contact));
  // Also reached when no candidate was left, for example in mail between the account's own
  // addresses.
  if (matches.empty()) out.trayed = ZV_TRY(insert("cem-" + m.id + "-tray", std::nullopt, std::nullopt));
  return out;
}

// Claims rows by contact_id IS NULL, so mail already filed on another contact stays there. An
// empty address, a missing store or a failed lock ends it silently.
void relink_contact_emails(commands::AppHandle& app, const std::string& contact_id, const std::string& email,
                           const std::string& workspace_id) {
  const std::string address = trimmed_lower(email);
  if (address.empty()) return;
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return;
  std::int64_t changed = 0;
  {
    auto db = state->lock("mail: relink tray");
    if (!db) return;
    // Whole list elements only: "a_b@x.test" must not take mail of "axb@x.test". Lists
    // that are not JSON are passed over.
    auto done = (*db)->execute(
        "UPDATE contact_emails SET contact_id = ?1, workspace_id = ?2, updated_at = ?4 WHERE contact_id IS NULL AND ("
        "lower(from_addr) = ?3 "
        "OR (json_valid(to_addrs) AND EXISTS (SELECT 1 FROM json_each(to_addrs) WHERE value = ?3)) "
        "OR (json_valid(cc_addrs) AND EXISTS (SELECT 1 FROM json_each(cc_addrs) WHERE value = ?3)))",
        contact_id, workspace_id, address, RealClock::instance().now_seconds());
    if (done) changed = (*db)->changes();
  }
  // By now the inner block has released the database lock, so neither the log nor the event runs
  // under it. A failed update also ends here, with changed still 0.
  if (changed == 0) return;
  logf("mail: tray self-filed {} row(s) onto new contact", changed);
  app.emit("contact-emails-changed", Json{{"filed", changed}, {"trayed", 0}});
}

void reset_mail_pacing() { next_mail_poll_at() = 0; }

Result<MailCounts> poll_server_mail(commands::AppHandle& app, const std::string& token, const std::string& account_email,
                                    const Clock& clock) {
  const std::int64_t start = clock.now_seconds();
  if (start < next_mail_poll_at().load()) return MailCounts{};
  // Set before the request goes out, so a poll that fails also waits the full interval before the
  // next try.
  next_mail_poll_at() = start + kMailPollSeconds;

  auto r = send_request("GET", "/v1/mail/inbox", std::nullopt, token, mail_request_timeout());
  if (!r) return fail("error sending request: {}", r.error().message);
  if (r->status == 401) return fail("auth401");
  if (r->status == 503) {
    // Replaces the 60-second deadline just set, counted from the same start.
    next_mail_poll_at() = start + kMailDisabledSeconds;
    return fail("disabled");
  }
  if (r->status >= 400) return fail("inbox HTTP {}", r->status);
  if (!r->body_read) return fail(sync::kDecodeText);
  auto inbox = ZV_TRY(read_inbox(r->body));
  if (inbox.skipped > 0) logf("mail: skipped unreadable message {}", inbox.skipped);
  // Returns before the address request, so an empty mailbox costs a single call.
  if (inbox.emails.empty()) return MailCounts{};

  std::set<std::string> own;
  if (!account_email.empty()) own.insert(lower(account_email));
  std::string domain;
  // This lookup may fail without failing the poll: own then holds just the account's email, if
  // there is one, and the domain stays empty, which turns the domain test off.
  if (auto a = send_request("GET", "/v1/mail/address", std::nullopt, token, mail_request_timeout()); a && a->body_read) {
    if (auto v = sync::parse_reply_json(a->body); v && v->is_object()) {
      auto addr = v->find("address");
      auto senders = v->find("senders");
      const bool senders_ok = senders == v->end() || senders->is_array();
      if (addr != v->end() && addr->is_string() && senders_ok) {
        const std::string address = lower(addr->get<std::string>());
        if (auto at = address.find('@'); at != std::string::npos) domain = address.substr(at + 1, address.find('@', at + 1) - at - 1);
        own.insert(address);
        if (senders != v->end())
          for (const auto& s : *senders)
            if (s.is_string()) own.insert(lower(s.get<std::string>()));
      }
    }
  }

  MailCounts total;
  Json acks = Json::array();
  {
    auto* state = app.states().try_get<store::DbState>();
    if (!state) return fail("poisoned lock: another task failed inside");
    auto db = ZV_TRY(state->lock("mail: file inbox"));
    const std::int64_t now = clock.now_seconds();
    // Read under the same lock as the inserts, so it cannot go stale during the batch. If it
    // fails, no message is filed or acknowledged.
    auto contacts = read_contact_index(*db);
    // One transaction for the batch; a failing message takes back only its own rows.
    const bool outer = (*db).exec("BEGIN").has_value();
    for (const auto& m : inbox.emails) {
      (void)(*db).exec("SAVEPOINT mail_message");
      auto counts = contacts ? match_mail_to_contacts(*db, m, own, domain, now, &*contacts)
                             : Result<MailCounts>(std::unexpected(contacts.error()));
      if (counts) {
        (void)(*db).exec("RELEASE mail_message");
        total.filed += counts->filed;
        total.trayed += counts->trayed;
        // Acknowledged even when both counts are 0: the rows exist from an earlier poll whose
        // acknowledgement may not have arrived.
        acks.push_back(m.id);
      } else {
        (void)(*db).exec("ROLLBACK TO mail_message");
        (void)(*db).exec("RELEASE mail_message");
        logf("mail: ingest of {} failed - {}", m.id, counts.error().message);
      }
    }
    // COMMIT is sent only if BEGIN succeeded here. Returning on failure skips the acknowledgement
    // below, so the server still holds the messages.
    if (outer && !(*db).exec("COMMIT")) {
      (void)(*db).exec("ROLLBACK");
      return fail("mail: the batch could not be stored");
    }
  }
  // Sent after the lock's block has ended, so a slow server does not hold up the database. The
  // result is ignored because a repeat offer adds no rows.
  if (!acks.empty()) {
    (void)send_request("POST", "/v1/mail/ack", Json{{"ids", acks}}, token, mail_request_timeout());
  }
  return total;
}

void register_mail_in(commands::StateRegistry& states) {
  sync::RoundStep step;
  // Lets the round pass over the step while no poll is due; poll_server_mail checks the same
  // deadline again for direct callers.
  step.gate = [](sync::RoundContext& ctx) { return ctx.clock.now_seconds() >= next_mail_poll_at().load(); };
  step.body = [](sync::RoundContext& ctx) -> Result<std::uint64_t> {
    std::string email;
    // Without a session the email stays empty, and poll_server_mail then adds no account address
    // to own.
    if (auto* s = ctx.app.states().try_get<sync::SyncSession>()) email = sync::current_account_email(*s).value_or("");
    auto r = poll_server_mail(ctx.app, ctx.token, email, ctx.clock);
    if (!r) {
      // "disabled" is an expected state and would otherwise be logged at each retry.
      if (r.error().message != "disabled") logf("mail: poll failed - {}", r.error().message);
      // Failures are logged and reported as 0, not as an error, so trouble with mail does not fail
      // the round's step.
      return 0;
    }
    if (r->filed == 0 && r->trayed == 0) return 0;
    logf("mail: filed {}, trayed {}", r->filed, r->trayed);
    ctx.app.emit("contact-emails-changed", Json{{"filed", r->filed}, {"trayed", r->trayed}});
    return 0;
  };
  sync::round_steps(states).fill(sync::RoundSlot::mail_in, std::move(step));
  contacts::contact_hooks(states).relink_contact_emails = &relink_contact_emails;
}

}  // namespace zv::messaging

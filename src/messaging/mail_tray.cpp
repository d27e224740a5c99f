/*
 * Lists, files and discards rows of contact_emails, where a NULL contact_id is what puts a row in
 * the tray. Both listings share one path: take the database lock, select, read each row into a
 * ContactEmail and turn it into JSON. Filing and discarding touch a row only while its contact_id
 * is still NULL, and send their change event after the lock is released.
 */
#include "messaging/mail_tray.h"

#include "core/clock.h"
#include "store/db_state.h"
#include "store/row.h"

namespace zv::messaging {
namespace {

// A missing DbState comes back as an error like a failed lock, so callers handle both with one
// ZV_TRY.
Result<store::DbState::Lock> lock_db(commands::AppHandle& app, const char* holder) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return fail("poisoned lock: another task failed inside");
  return state->lock(holder);
}

Result<std::optional<std::string>> opt_text(store::Stmt& st, int col) {
  return store::column<std::optional<std::string>>(st, col);
}
Result<std::string> text(store::Stmt& st, int col) { return store::column<std::string>(st, col); }

// The where text becomes part of the SQL, so callers pass fixed fragments and hand the variable
// value over in arg, which is bound as ?1. A fragment without a parameter goes with an empty arg.
Result<Json> listing(commands::AppHandle& app, const std::string& where, const std::optional<std::string>& arg, int limit) {
  auto db = ZV_TRY(lock_db(app, "mail: list"));
  // Mail without a sent_at is placed by created_at: a row created at 500 with no sent_at comes
  // before one sent at 400. The limit then cuts off the oldest.
  auto st = ZV_TRY(db->prepare_cached(fmt::format("SELECT {} FROM contact_emails WHERE {} ORDER BY COALESCE(sent_at, created_at) DESC LIMIT {}",
                                                  kContactEmailColumns, where, limit)));
  if (arg) ZV_CHECK(st.bind_all(*arg));
  Json out = Json::array();
  for (;;) {
    // False means the rows are finished. An error in a step or in a single row fails the whole
    // listing, and the rows gathered so far are dropped.
    if (!ZV_TRY(st.step())) break;
    out.push_back(serialize_contact_email(ZV_TRY(read_contact_email_row(st))));
  }
  return out;
}

}  // namespace

// Columns are read by position, so a column added in the middle of kContactEmailColumns shifts the
// numbers after it here. Only the fields read as optional accept NULL.
Result<ContactEmail> read_contact_email_row(store::Stmt& st) {
  ContactEmail e;
  e.id = ZV_TRY(text(st, 0));
  e.workspace_id = ZV_TRY(opt_text(st, 1));
  e.contact_id = ZV_TRY(opt_text(st, 2));
  e.server_mail_id = ZV_TRY(opt_text(st, 3));
  e.direction = ZV_TRY(text(st, 4));
  e.from_addr = ZV_TRY(text(st, 5));
  e.to_addrs = ZV_TRY(opt_text(st, 6));
  e.cc_addrs = ZV_TRY(opt_text(st, 7));
  e.subject = ZV_TRY(opt_text(st, 8));
  e.body_text = ZV_TRY(opt_text(st, 9));
  e.attachments = ZV_TRY(opt_text(st, 10));
  e.sent_at = ZV_TRY(store::column<std::optional<std::int64_t>>(st, 11));
  e.created_at = ZV_TRY(store::column<std::int64_t>(st, 12));
  return e;
}

Json serialize_contact_email(const ContactEmail& e) {
  // An absent value is written as null, so the keys are the same for every row.
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"id", e.id},
              {"workspaceId", opt(e.workspace_id)},
              {"contactId", opt(e.contact_id)},
              {"serverMailId", opt(e.server_mail_id)},
              {"direction", e.direction},
              {"fromAddr", e.from_addr},
              {"toAddrs", opt(e.to_addrs)},
              {"ccAddrs", opt(e.cc_addrs)},
              {"subject", opt(e.subject)},
              {"bodyText", opt(e.body_text)},
              {"attachments", opt(e.attachments)},
              {"sentAt", e.sent_at ? Json(*e.sent_at) : Json(nullptr)},
              {"createdAt", e.created_at}};
}

Result<Json> mail_tray(commands::AppHandle& app) { return listing(app, "contact_id IS NULL", std::nullopt, 200); }

Result<Json> mail_timeline(commands::AppHandle& app, const std::string& contact_id) {
  return listing(app, "contact_id = ?1", contact_id, 500);
}

Result<Json> mail_tray_file(commands::AppHandle& app, const std::string& id, const std::string& contact_id) {
  {
    auto db = ZV_TRY(lock_db(app, "mail: file tray row"));
    auto ws = db->query_value<std::string>(
        "SELECT workspace_id FROM contacts WHERE id = ?1 AND typeof(workspace_id) = 'text'", contact_id);
    // A failed query and a contact without a text workspace_id end in the same message, before
    // anything is written.
    if (!ws || !*ws) return fail("That contact no longer exists.");
    // The row takes over the contact's workspace as well, because mail_last_emailed finds mail by
    // workspace_id. A row that already has a contact is not moved.
    ZV_CHECK(db->execute(
        "UPDATE contact_emails SET contact_id = ?1, workspace_id = ?2, updated_at = ?3 WHERE id = ?4 AND contact_id IS NULL",
        contact_id, **ws, RealClock::instance().now_seconds(), id));
  }
  // The block above has ended the lock, so a listener that reads the mail again can take it.
  app.emit("contact-emails-changed", Json{{"filed", 1}, {"trayed", 0}});
  return Json(nullptr);
}

Result<Json> mail_tray_discard(commands::AppHandle& app, const std::string& id) {
  {
    auto db = ZV_TRY(lock_db(app, "mail: discard tray row"));
    ZV_CHECK(db->execute("DELETE FROM contact_emails WHERE id = ?1 AND contact_id IS NULL", id));
  }
  app.emit("contact-emails-changed", Json{{"filed", 0}, {"trayed", 0}});
  return Json(nullptr);
}

// Maps each contact id to the time of its newest mail: rows sent at 300 and, without a sent_at,
// created at 450 give 450. A contact with no mail in the workspace has no key.
Result<Json> mail_last_emailed(commands::AppHandle& app, const std::string& workspace_id) {
  auto db = ZV_TRY(lock_db(app, "mail: last e-mailed"));
  auto st = ZV_TRY(db->prepare_cached(
      "SELECT contact_id, MAX(COALESCE(sent_at, created_at)) FROM contact_emails "
      "WHERE workspace_id = ?1 AND contact_id IS NOT NULL GROUP BY contact_id"));
  ZV_CHECK(st.bind_all(workspace_id));
  Json out = Json::object();
  for (;;) {
    if (!ZV_TRY(st.step())) break;
    const std::string contact = ZV_TRY(text(st, 0));
    out[contact] = ZV_TRY(store::column<std::int64_t>(st, 1));
  }
  return out;
}

}  // namespace zv::messaging

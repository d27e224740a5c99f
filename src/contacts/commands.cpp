/*
 * Implements the commands for contacts, workspace profiles and deals, plus CSV export and opening
 * a URL, and registers them with the dispatcher. A database handler parses its input, takes the
 * account database lock, checks that the member may use the workspace's contacts or funnel, and
 * then runs its SQL. Saves read the row back, so the reply and the events show what was stored.
 * Change events and the contact hook run after the block holding the lock has ended. Deals also
 * keep a calendar task in step with their next step.
 */
#include "contacts/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "commands/command.h"
#include "contacts/hooks.h"
#include "contacts/records.h"
#include "core/clock.h"
#include "core/encode.h"
#include "core/log.h"
#include "core/uuid.h"
#include "platform/open_url.h"
#include "store/db_state.h"
#include "store/private_files.h"
#include "store/row.h"
#include "store/transaction.h"
#include "sync/session.h"

namespace zv::contacts {
namespace {

using commands::AppHandle;
using commands::Application;
using commands::Arg;
using commands::command;
using commands::params;
using store::Db;
using store::DbState;

constexpr auto S = commands::CommandKind::Sync;
constexpr auto A = commands::CommandKind::Async;

// An empty marker kept in the state registry. Its presence means that the commands have already
// been added.
struct Registered {};

std::int64_t now_seconds() { return RealClock::instance().now_seconds(); }

// Gives nothing both when there is no sync session and when the session has no current account.
// The save handlers then store a null creator.
std::optional<std::string> signed_in(AppHandle& app) {
  auto* s = app.states().try_get<sync::SyncSession>();
  return s ? sync::current_account_id(*s) : std::nullopt;
}

// The lock lasts as long as the returned value, so handlers put it in an inner block when work
// must follow its release. The holder string is the registered command name, which can differ from
// the function's name.
Result<DbState::Lock> take(AppHandle& app, const char* holder) {
  auto* state = app.states().try_get<DbState>();
  if (!state) return fail("the account database is not open");
  return state->lock(holder);
}

// The payload is null, so a listener learns only that something changed and has to fetch the data
// again. Where the workspace matters, its id is part of the event name.
void emit(AppHandle& app, const std::string& event) { app.emit(event, nullptr); }

// The reader's complaint about an argument, as the dispatcher words it; the size limit
// keeps its own text.
Result<Json> reader_failure(const Error& e, const char* key, const char* command) {
  if (e.message == kTooMuchText) return fail(kTooMuchText);
  return fail(commands::detail::invalid_args(key, command, e.message));
}

// ---- contacts ------------------------------------------------------------------------

Result<Json> contacts_list(AppHandle& app, std::string ws) {
  // The lock comes first because check_area may have to read its answer from the database.
  auto l = ZV_TRY(take(app, "contacts_list"));
  ZV_CHECK(check_area(app, *l, ws, Area::contacts));
  auto stmt = ZV_TRY(l->prepare_cached(
      fmt::format("SELECT {} FROM contacts WHERE workspace_id = ?1 ORDER BY name COLLATE NOCASE", kContactColumns)));
  ZV_CHECK(stmt.bind(1, ws));
  Json out = Json::array();
  // One allocation for the list: the index answers the count at once.
  if (auto n = l->query_value<std::int64_t>("SELECT COUNT(*) FROM contacts WHERE workspace_id = ?1", ws); n && *n)
    out.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(**n));
  // A failed step ends the loop just as the last row does, and a row that cannot be read is left
  // out. The list is then returned with the rows gathered so far.
  for (;;) {
    auto more = stmt.step();
    if (!more || !*more) break;
    if (auto c = read_contact(stmt)) out.push_back(contact_json(std::move(*c)));
  }
  return out;
}

Result<Json> contacts_list_all(AppHandle& app) {
  auto l = ZV_TRY(take(app, "contacts_list_all"));
  auto stmt = ZV_TRY(l->prepare_cached(fmt::format(
      "SELECT {}, w.name\n             FROM contacts c JOIN workspaces w ON w.id = c.workspace_id\n             WHERE "
      "w.archived_at IS NULL\n             ORDER BY c.name COLLATE NOCASE",
      aliased_contact_columns())));
  // Remembers the access answer for each workspace during this one call. A list of 500 contacts
  // spread over 3 workspaces runs check_area 3 times, not 500.
  std::map<std::string, bool> allowed;
  Json out = Json::array();
  // The count includes archived and refused workspaces, so it is an upper bound. It only sizes the
  // allocation and does not affect the result.
  if (auto n = l->query_value<std::int64_t>("SELECT COUNT(*) FROM contacts"); n && *n)
    out.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(**n));
  for (;;) {
    auto more = stmt.step();
    if (!more || !*more) break;
    auto c = read_contact(stmt);
    if (!c) continue;
    // The workspace name is selected after the contact columns, so index 16 holds only while that
    // column list has exactly sixteen entries, 0 to 15. Adding a contact column means moving this
    // index.
    auto workspace_name = store::column<std::string>(stmt, 16);
    if (!workspace_name) continue;
    auto seen = allowed.find(c->workspace_id);
    if (seen == allowed.end())
      seen = allowed.emplace(c->workspace_id, check_area(app, *l, c->workspace_id, Area::contacts).has_value()).first;
    // A refused workspace is skipped silently, so its contacts are missing from the list and the
    // command does not fail.
    if (!seen->second) continue;
    Json j = contact_json(std::move(*c));
    j.get_ref<Json::object_t&>().emplace_hint(j.get_ref<Json::object_t&>().end(), "workspaceName", std::move(*workspace_name));
    out.push_back(std::move(j));
  }
  return out;
}

Result<Json> contact_save(AppHandle& app, Json raw) {
  auto read = read_contact_input(raw);
  if (!read) return reader_failure(read.error(), "input", "contact_save");
  const ContactInput in = std::move(*read);
  const auto account = signed_in(app);
  const std::int64_t now = now_seconds();
  // An id from the caller is used even if no such contact exists; the upsert then creates the row
  // under that id.
  const std::string id = in.id ? *in.id : uuid_v4();
  const std::string first = trim_space(in.first_name.value_or(""));
  const std::string last = trim_space(in.last_name.value_or(""));
  // The second trim removes the joining space when one part is empty: "" and "Lee" give " Lee" and
  // then "Lee". With both parts blank the name is empty and the save is refused before the lock is
  // taken.
  const std::string name = trim_space(fmt::format("{} {}", first, last));
  if (name.empty()) return fail("A contact needs a name.");

  std::optional<std::string> previous;
  ContactRecord saved;
  {
    auto l = ZV_TRY(take(app, "contact_save"));
    ZV_CHECK(check_area(app, *l, in.workspace_id, Area::contacts));
    // The old workspace has to be read before the upsert overwrites it. It decides whether this is
    // a move, which access is checked and who is notified. It stays empty for a new contact.
    if (auto p = l->query_value<std::string>("SELECT workspace_id FROM contacts WHERE id = ?1", id)) previous = *p;
    const bool moved = previous && *previous != in.workspace_id;
    // A move takes the contact out of the other address book: both must be open to the member.
    if (moved) ZV_CHECK(check_area(app, *l, *previous, Area::contacts));
    // On conflict the creator and creation time are absent from the update list, so an edit keeps
    // the original ones. Parameter 11 fills both created_at and updated_at, which makes them equal
    // on a new row.
    ZV_CHECK(l->execute(
        "INSERT INTO contacts (id, user_id, workspace_id, name, role, company, email,\n                 phone, links, "
        "notes, created_by, created_at, updated_at, tags, dnd,\n                 first_name, last_name)\n             "
        "VALUES (?1, 'local', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11, ?12, ?13, ?14, ?15)\n             ON "
        "CONFLICT(id) DO UPDATE SET\n                 workspace_id = excluded.workspace_id,\n                 name = "
        "excluded.name, role = excluded.role, company = excluded.company,\n                 email = excluded.email, "
        "phone = excluded.phone, links = excluded.links,\n                 notes = excluded.notes, updated_at = "
        "excluded.updated_at,\n                 tags = excluded.tags, dnd = excluded.dnd,\n                 first_name "
        "= excluded.first_name, last_name = excluded.last_name",
        id, in.workspace_id, name, in.role, in.company, in.email, in.phone, in.links, in.notes, account, now, in.tags,
        in.dnd.value_or(false) ? 1 : 0, first, last));
    // Logged emails carry their own workspace id and have to follow the contact. A failure here
    // does not fail the save: the count stays 0 and nothing is logged.
    if (moved) {
      std::int64_t count = 0;
      if (l->execute("UPDATE contact_emails SET workspace_id = ?2, updated_at = ?3\n                           WHERE "
                     "contact_id = ?1",
                     id, in.workspace_id, now))
        count = l->changes();
      if (count > 0) logf("contact {}: moved {} -> {} with {} logged email(s)", id, *previous, in.workspace_id, count);
    }
    auto stmt = ZV_TRY(l->prepare_cached(fmt::format("SELECT {} FROM contacts WHERE id = ?1", kContactColumns)));
    ZV_CHECK(stmt.bind(1, id));
    if (!ZV_TRY(stmt.step())) return fail("Query returned no rows");
    saved = ZV_TRY(read_contact(stmt));
  }
  emit(app, "contacts-changed-" + saved.workspace_id);
  // After a move both address books changed, so listeners of the old workspace are told as well as
  // those of the new one.
  if (previous && *previous != in.workspace_id) emit(app, "contacts-changed-" + *previous);
  // The hook is optional, both as a state and as a function inside it. It gets the stored email
  // and workspace, not the raw input, and runs outside the lock block.
  if (saved.email) {
    if (auto* hooks = app.states().try_get<ContactHooks>(); hooks && hooks->relink_contact_emails)
      hooks->relink_contact_emails(app, saved.id, *saved.email, saved.workspace_id);
  }
  return contact_json(saved);
}

Result<Json> contact_delete(AppHandle& app, std::string id) {
  std::optional<std::string> ws;
  {
    auto l = ZV_TRY(take(app, "contact_delete"));
    // The workspace must be read before the delete, as the row is the only place here that gives
    // it for the access check and the event. An unknown id deletes nothing, emits nothing and
    // still answers null.
    if (auto p = l->query_value<std::string>("SELECT workspace_id FROM contacts WHERE id = ?1", id)) ws = *p;
    if (ws) ZV_CHECK(check_area(app, *l, *ws, Area::contacts));
    ZV_CHECK(l->execute("DELETE FROM contacts WHERE id = ?1", id));
  }
  if (ws) emit(app, "contacts-changed-" + *ws);
  return Json(nullptr);
}

// ---- profile -------------------------------------------------------------------------

Result<Json> profile_get(AppHandle& app, std::string ws) {
  auto l = ZV_TRY(take(app, "contacts_profile_get"));
  ZV_CHECK(check_area(app, *l, ws, Area::contacts));
  // The starting value is also the answer for a workspace without a stored profile: its id with
  // three empty fields. The caller therefore gets a profile object and not an error.
  WorkspaceProfile p{ws, std::nullopt, std::nullopt, std::nullopt};
  auto stmt = l->prepare_cached("SELECT workspace_id, address, phone, notes FROM workspace_profile WHERE workspace_id = ?1");
  if (stmt && stmt->bind(1, ws)) {
    if (auto more = stmt->step(); more && *more) {
      if (auto id = store::column<std::string>(*stmt, 0)) {
        p.workspace_id = std::move(*id);
        p.address = stmt->opt_text(1);
        p.phone = stmt->opt_text(2);
        p.notes = stmt->opt_text(3);
      }
    }
  }
  return profile_json(p);
}

Result<Json> profile_set(AppHandle& app, Json raw) {
  auto read = read_profile_input(raw);
  if (!read) return reader_failure(read.error(), "profile", "contacts_profile_set");
  const WorkspaceProfile p = std::move(*read);
  {
    auto l = ZV_TRY(take(app, "contacts_profile_set"));
    ZV_CHECK(check_area(app, *l, p.workspace_id, Area::contacts));
    // There is one profile row per workspace, so saving again replaces address, phone and notes
    // together. It does not merge them with the old values.
    ZV_CHECK(l->execute(
        "INSERT INTO workspace_profile (workspace_id, user_id, address, phone, notes, updated_at)\n             VALUES "
        "(?1, 'local', ?2, ?3, ?4, ?5)\n             ON CONFLICT(workspace_id) DO UPDATE SET\n                 address "
        "= excluded.address, phone = excluded.phone,\n                 notes = excluded.notes, updated_at = "
        "excluded.updated_at",
        p.workspace_id, p.address, p.phone, p.notes, now_seconds()));
  }
  emit(app, "contacts-changed-" + p.workspace_id);
  return Json(nullptr);
}

// ---- last touch ----------------------------------------------------------------------

// Whole attendee addresses only (a list that is not JSON matches nothing): "bob@x.com"
// must not match "jimbob@x.com", and "_" or "%" in an address are plain letters. Every
// entry's list is read once and joined by address, so the cost grows with contacts plus
// attendees rather than with their product.
constexpr const char* kLastTouch =
    "WITH met AS MATERIALIZED (\n"
    "  SELECT lower(trim(a.value)) AS address, e.start_unix AS start FROM calendar_entries e,\n"
    "    json_each(CASE WHEN json_valid(e.attendee_emails) THEN e.attendee_emails ELSE '[]' END) a\n"
    "  WHERE e.start_unix IS NOT NULL AND e.start_unix <= ?2 AND a.type = 'text')\n"
    "SELECT c.id, MAX(met.start) FROM contacts c JOIN met ON met.address = lower(trim(c.email))\n"
    "  WHERE c.workspace_id = ?1 AND c.email IS NOT NULL AND c.email <> ''\n"
    "  GROUP BY c.id";

Result<Json> last_touch(AppHandle& app, std::string ws) {
  auto l = ZV_TRY(take(app, "contacts_last_touch"));
  ZV_CHECK(check_area(app, *l, ws, Area::contacts));
  auto stmt = ZV_TRY(l->prepare_cached(kLastTouch));
  // The current time is the upper bound for entry starts, so a meeting planned for tomorrow does
  // not count as a touch yet.
  ZV_CHECK(stmt.bind_all(ws, now_seconds()));
  Json out = Json::object();
  for (;;) {
    auto more = stmt.step();
    if (!more || !*more) break;
    auto touch = store::columns<std::string, std::int64_t>(stmt);
    if (!touch) continue;
    // Maps a contact id to the start of its latest past entry, in Unix seconds. Contacts without a
    // matching entry have no key at all, because the query joins and does not fill in nulls.
    out[std::get<0>(*touch)] = std::get<1>(*touch);
  }
  return out;
}

// ---- deals ---------------------------------------------------------------------------

bool known_stage(std::string_view s) {
  // These five texts are the only stages deal_save accepts. A new stage must be added here, and
  // also in open_stage if deals in it should keep a calendar task.
  return s == "lead" || s == "contacted" || s == "proposal" || s == "won" || s == "lost";
}
bool open_stage(std::string_view s) { return s == "lead" || s == "contacted" || s == "proposal"; }

Result<Json> deals_list(AppHandle& app, std::string ws) {
  auto l = ZV_TRY(take(app, "deals_list"));
  ZV_CHECK(check_area(app, *l, ws, Area::funnel));
  auto stmt = ZV_TRY(
      l->prepare_cached(fmt::format("SELECT {} FROM deals WHERE workspace_id = ?1 ORDER BY stage_changed_at DESC", kDealColumns)));
  ZV_CHECK(stmt.bind(1, ws));
  Json out = Json::array();
  while (ZV_TRY(stmt.step())) out.push_back(serialize_deal(ZV_TRY(read_deal(stmt))));
  return out;
}

// Keeps the deal's next step on the calendar: one open task while the deal is open and has
// a step and a date, none otherwise. Failures here never fail the save.
void follow_next_step(Db& db, const DealTasks& tasks, const DealInput& in, const std::string& id,
                      const std::string& title, const std::optional<std::string>& account, std::int64_t now) {
  if (!tasks.connected()) return;
  const auto task = tasks.find(db, id);
  // All three conditions are needed for a task. Moving a deal to "won", or clearing its step or
  // its date, falls through to the branch that removes the existing task.
  if (open_stage(in.stage) && in.next_step && in.next_step_date) {
    std::optional<std::string> invited;
    // An assignee containing "@" is not used as the invitee; the signed-in account takes that
    // place, as it does when nobody is assigned. With neither, the task is written without
    // attendees.
    if (in.assignee && in.assignee->find('@') == std::string::npos) {
      invited = in.assignee;
    } else {
      invited = account;
    }
    DealTaskWrite w;
    w.title = *in.next_step;
    w.planned_date = *in.next_step_date;
    if (invited) w.attendees = write_json_string_array({*invited});
    w.attendee = invited;
    w.deal_title = title;
    w.now = now;
    w.workspace_id = in.workspace_id;
    w.notes = "Pipeline: " + title;
    w.created_by = account;
    if (auto done = tasks.upsert(db, task, id, w); !done)
      logf("deal {}: next-step task not written - {}", id, done.error().message);
  } else if (task) {
    if (auto done = tasks.remove(db, id); !done)
      logf("deal {}: next-step task not removed - {}", id, done.error().message);
  }
}

Result<Json> deal_save(AppHandle& app, Json raw) {
  auto read = read_deal_input(raw);
  if (!read) return reader_failure(read.error(), "input", "deal_save");
  const DealInput in = std::move(*read);
  // Refused before any database work. An unknown stage would otherwise be stored, and open_stage
  // would treat it as closed and drop the calendar task.
  if (!known_stage(in.stage)) return fail("Unknown stage.");
  const std::string title = trim_space(in.title);
  if (title.empty()) return fail("A deal needs a title.");
  const auto account = signed_in(app);
  const std::int64_t now = now_seconds();
  const std::string id = in.id ? *in.id : uuid_v4();
  Deal saved;
  {
    auto l = ZV_TRY(take(app, "deal_save"));
    // The stored deal keeps its workspace: that is the one whose grant counts.
    std::optional<std::string> stored_ws;
    if (auto w = l->query_value<std::string>("SELECT workspace_id FROM deals WHERE id = ?1", id)) stored_ws = *w;
    // For an existing deal the workspace in the input is ignored for access. Naming a workspace
    // the member can use does not open a deal stored in another one. Only a new deal is checked
    // against the input.
    ZV_CHECK(check_area(app, *l, stored_ws.value_or(in.workspace_id), Area::funnel));
    bool changed = true;
    if (auto stage = l->query_value<std::string>("SELECT stage FROM deals WHERE id = ?1", id); stage && *stage)
      changed = **stage != in.stage;
    // The update list leaves out workspace, creator and creation time, so these survive an edit.
    // The stage time is bound as 0 when the stage is unchanged, but the CASE then keeps the stored
    // time, so that 0 is not written. Going from "lead" to "won" stores now; saving "lead" again
    // keeps the old time.
    ZV_CHECK(l->execute(
        "INSERT INTO deals (id, user_id, workspace_id, title, contact_id, company, value_minor, currency, stage, "
        "stage_changed_at, next_step, next_step_date, source, notes, lost_reason, client_workspace_id, created_by, "
        "created_at, updated_at, assignee, value_cadence)\n"
        "VALUES (?1, 'local', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?17, ?18, ?19)\n"
        "ON CONFLICT(id) DO UPDATE SET title = excluded.title, contact_id = excluded.contact_id, company = "
        "excluded.company, value_minor = excluded.value_minor, currency = excluded.currency, stage = excluded.stage, "
        "stage_changed_at = CASE WHEN deals.stage <> excluded.stage THEN excluded.stage_changed_at ELSE "
        "deals.stage_changed_at END, next_step = excluded.next_step, next_step_date = excluded.next_step_date, "
        "source = excluded.source, notes = excluded.notes, lost_reason = excluded.lost_reason, client_workspace_id = "
        "excluded.client_workspace_id, updated_at = excluded.updated_at, assignee = excluded.assignee, value_cadence "
        "= excluded.value_cadence",
        id, in.workspace_id, title, in.contact_id, in.company, in.value_minor, in.currency, in.stage,
        changed ? now : std::int64_t{0}, in.next_step, in.next_step_date, in.source, in.notes, in.lost_reason,
        in.client_workspace_id, account, now, in.assignee, in.value_cadence));
    // Runs under the same lock, after the deal row has been written. The task state may be absent,
    // and then the calendar is left alone.
    if (auto* tasks = app.states().try_get<DealTasks>()) follow_next_step(*l, *tasks, in, id, title, account, now);
    auto stmt = ZV_TRY(l->prepare_cached(fmt::format("SELECT {} FROM deals WHERE id = ?1", kDealColumns)));
    ZV_CHECK(stmt.bind(1, id));
    if (!ZV_TRY(stmt.step())) return fail("Query returned no rows");
    saved = ZV_TRY(read_deal(stmt));
  }
  // Uses the workspace of the row read back, which for an existing deal can differ from the one in
  // the input.
  emit(app, "deals-changed-" + saved.workspace_id);
  emit(app, "calendar-changed");
  return serialize_deal(saved);
}

Result<Json> deal_delete(AppHandle& app, std::string id) {
  std::optional<std::string> ws;
  {
    auto l = ZV_TRY(take(app, "deal_delete"));
    if (auto w = l->query_value<std::string>("SELECT workspace_id FROM deals WHERE id = ?1", id)) ws = *w;
    if (ws) ZV_CHECK(check_area(app, *l, *ws, Area::funnel));
    auto* tasks = app.states().try_get<DealTasks>();
    // The deal and its next-step task go together, or neither does.
    ZV_CHECK(store::in_transaction(*l, [&]() -> Result<void> {
      // A failed task removal returns from the transaction body before the deal is deleted. This
      // is stricter than in deal_save, where a task failure is only logged.
      if (tasks && tasks->connected())
        if (tasks->find(*l, id)) ZV_CHECK(tasks->remove(*l, id));
      return l->execute("DELETE FROM deals WHERE id = ?1", id);
    }));
  }
  // Both events wait until the transaction has succeeded, since an error returns earlier. An
  // unknown id emits neither.
  if (ws) {
    emit(app, "deals-changed-" + *ws);
    emit(app, "calendar-changed");
  }
  return Json(nullptr);
}

// ---- the edge: export and links -------------------------------------------------------

Result<Json> export_csv(AppHandle& app, std::string suggested, std::string csv) {
  platform::FileDialogOptions o;
  o.save = true;
  o.default_path = suggested;
  // The dialog lives on the main thread; this task waits for it holding no lock.
  const auto picked = ZV_TRY(app.shell().ask_file_dialog(o));
  // No path means that nothing was chosen. That is an ordinary false and not an error, so the
  // caller can tell it from a failed write.
  if (picked.empty()) return Json(false);
  ZV_CHECK(replace_file(picked.front(), csv));
  return Json(true);
}

Result<Json> open_external(AppHandle& app, std::string url) {
  ZV_CHECK(platform::shell_open_url(app.shell(), url));
  return Json(nullptr);
}

}  // namespace

std::string trim_space(std::string_view s) {
  // The length of a white-space code point at the front or back, 0 when there is none.
  auto space_at = [](std::string_view t, bool back) -> std::size_t {
    // White space beyond ASCII, matched as whole encoded sequences. Comparing complete sequences
    // and removing their full length, such as two bytes for U+00A0 or three for U+3000, keeps the
    // cut from landing inside a character.
    static constexpr std::string_view wide[] = {
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    if (t.empty()) return 0;
    const unsigned char c = back ? t.back() : t.front();
    // The range covers tab, line feed, vertical tab, form feed and carriage return, which are
    // consecutive codes.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (auto w : wide)
      if (back ? t.ends_with(w) : t.starts_with(w)) return w.size();
    return 0;
  };
  while (auto n = space_at(s, false)) s.remove_prefix(n);
  while (auto n = space_at(s, true)) s.remove_suffix(n);
  return std::string(s);
}

Result<void> check_area(AppHandle& app, Db& db, std::string_view ws, Area area) {
  const char* refusal = area == Area::contacts ? kContactsOptIn : kFunnelOptIn;
  auto* cache = app.states().try_get<sync::MembershipCache>();
  // Once the membership cache is ready it decides alone, and the marker in the database is not
  // read. Owners, admins and workspaces without a cached entry pass. Other roles need the flag of
  // the requested area, so access to contacts does not give access to the funnel.
  if (cache && sync::membership_cache_ready(*cache)) {
    const auto access = sync::cached_workspace_access(*cache, ws);
    if (!access || access->role == "owner" || access->role == "admin") return {};
    if (area == Area::contacts ? access->contacts : access->funnel) return {};
    return fail(refusal);
  }
  // Before the cache is ready, the last word is a stored marker for each area and workspace. Only
  // the value "0" refuses; a missing marker or another value lets the call through.
  const auto marker = fmt::format("crm_bf:{}:{}", area == Area::contacts ? "contacts" : "funnel", ws);
  if (sync::sync_state_get(db, marker) == "0") return fail(refusal);
  return {};
}

Result<void> replace_file(const std::string& target, std::string_view bytes) {
  namespace fs = std::filesystem;
  const fs::path to(target);
  // The temporary file sits beside the target because rename replaces a file in one step only
  // within one file system. "/a/out.csv" is written as "/a/.out.csv.", eight characters of a UUID,
  // and ".part".
  const fs::path tmp = to.parent_path() / fmt::format(".{}.{}.part", to.filename().string(), uuid_v4().substr(0, 8));
  auto os_error = [](int err) { return fail("{} (os error {})", std::strerror(err), err); };
  // O_EXCL makes the open fail if that name already exists, so another file is not overwritten.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  store::hand_to_user(fd);
  std::size_t done = 0;
  // write may accept fewer bytes than offered, so the loop continues from the count already done.
  // An interrupted call is repeated, and empty input skips the loop and yields an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first, since close and unlink can change it. A write that returns 0 sets no
      // errno and is reported as EIO, which also prevents an endless loop.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return os_error(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // The bytes are flushed before the rename, so the target's name does not come to point at
  // content that is not yet on disk. Until the rename succeeds, the old target is untouched.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return os_error(err);
  }
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return os_error(err);
  }
  return {};
}

void register_contacts_module(commands::Dispatcher& d, commands::StateRegistry& states) {
  // A second call returns here, so commands are not added twice to the dispatcher. The marker
  // lives in the registry and not in a static, so each registry is set up separately.
  if (states.try_get<Registered>()) return;
  states.emplace<Registered>();
  (void)contact_hooks(states);
  (void)deal_tasks(states);
  d.add(command("contacts_list", S, params(Application{}, Arg<std::string>("workspaceId")), contacts_list));
  d.add(command("contacts_list_all", S, params(Application{}), contacts_list_all));
  d.add(command("contact_save", S, params(Application{}, Arg<Json>("input")), contact_save));
  d.add(command("contact_delete", S, params(Application{}, Arg<std::string>("id")), contact_delete));
  d.add(command("deals_list", S, params(Application{}, Arg<std::string>("workspaceId")), deals_list));
  d.add(command("deal_save", S, params(Application{}, Arg<Json>("input")), deal_save));
  d.add(command("deal_delete", S, params(Application{}, Arg<std::string>("id")), deal_delete));
  // The argument names given here are the keys callers must send. The command name should match
  // the text that the handler uses for its lock and its error messages.
  d.add(command("contacts_profile_get", S, params(Application{}, Arg<std::string>("workspaceId")), profile_get));
  d.add(command("contacts_profile_set", S, params(Application{}, Arg<Json>("profile")),
                profile_set));
  d.add(command("contacts_last_touch", S, params(Application{}, Arg<std::string>("workspaceId")), last_touch));
  d.add(command("open_external", S, params(Application{}, Arg<std::string>("url")), open_external));
  // The only asynchronous command here, because it waits for the user to answer a file dialog.
  d.add(command("contacts_export_csv", A,
                params(Application{}, Arg<std::string>("suggested"), Arg<std::string>("csv")), export_csv));
}

}  // namespace zv::contacts

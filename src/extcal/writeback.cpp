/*
 * Records what a user agreed to send to a calendar provider, without calling the provider itself.
 * Queueing checks the account, the entry and the Workspace's settings under the DbState lock; an
 * update is then merged with a row already waiting for the entry, while a delete removes that row
 * and leaves a tombstone instead. An update row carries three things that must stay consistent:
 * the agreed values, the etag they were agreed against, and the base values that the provider had
 * at that version. Withdrawing shortens the row's field list, and cancelling removes the row
 * together with a consented tombstone.
 */
#include "extcal/writeback.h"

#include <algorithm>
#include <array>

#include "calendar/services.h"
#include "commands/command.h"
#include "core/log.h"
#include "extcal/link.h"
#include "store/db_state.h"
#include "sync/session.h"

namespace zv::extcal {

namespace {

using store::DbState;

// These spellings are also the ones stored in the fields column, so a change here would leave rows
// already waiting with names that no longer match.
constexpr std::array<const char*, 4> kConsentable = {"title", "start", "end", "all_day"};

bool names(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}
// Start, end and all_day form one group: naming one of them counts as naming the time.
bool names_time(const std::vector<std::string>& list) {
  return names(list, "start") || names(list, "end") || names(list, "all_day");
}

// Empty parts are kept: an empty text gives one empty string, and "title," gives "title" and "".
// Neither empty part matches a field name.
std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const auto comma = text.find(',', at);
    out.emplace_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return out;
}
std::string join_commas(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& f : list) out += (out.empty() ? "" : ",") + f;
  return out;
}

// Keeps a null column apart from a stored 0, which matters for is_organizer and for the base
// columns.
std::optional<std::int64_t> opt_int(const store::Stmt& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return st.int64(col);
}

// One signed 64-bit time of the base; null is none.
Result<std::optional<std::int64_t>> base_time(const Json& v, const char* key) {
  if (v.is_null()) return std::optional<std::int64_t>();
  // Tested before the general integer check, which also accepts unsigned numbers. Without it
  // 18446744073709551615 would pass and turn into -1 as a signed value.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return fail("invalid value: integer `{}`, out of range for `{}`", v.get<std::uint64_t>(), key);
  }
  if (!v.is_number_integer()) return fail("invalid type: {}, expected an integer for `{}`", commands::detail::type_name(v), key);
  return std::optional<std::int64_t>(v.get<std::int64_t>());
}

// The entry's present local values beside the prov_ columns, which hold the provider's values at
// version prov_etag. The two etags can differ, so the snapshot is usable as a base only after they
// are compared.
struct CandidateRow {
  std::optional<std::string> workspace_id, external_provider;
  std::string external_id;
  std::optional<std::string> etag, created_by, type, title;
  std::optional<std::int64_t> start, end;
  bool all_day = false;
  std::optional<std::string> tz, external_origin, external_calendar_id;
  std::optional<std::int64_t> is_organizer;
  std::optional<std::string> prov_title;
  std::optional<std::int64_t> prov_start, prov_end, prov_all_day;
  std::optional<std::string> prov_etag;
};

// An entry without an origin counts as imported; one of another origin qualifies only when it has
// attendee emails. A failed statement also gives none, so queue_writeback logs it like a missing
// row.
std::optional<CandidateRow> read_candidate(store::Db& db, const std::string& entry_id) {
  auto st = db.prepare(
      "SELECT workspace_id, external_provider, external_id, etag, created_by, type, title, start_unix, end_unix,\n"
      "       all_day, tz, external_origin, external_calendar_id, is_organizer, prov_title, prov_start, prov_end,\n"
      "       prov_all_day, prov_etag\n"
      "FROM calendar_entries\n"
      "WHERE id = ?1 AND external_id IS NOT NULL\n"
      "  AND (COALESCE(external_origin, 'provider') = 'provider'\n"
      "       OR (attendee_emails IS NOT NULL AND attendee_emails <> '[]'))");
  if (!st || !st->bind_all(entry_id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  CandidateRow r;
  r.workspace_id = st->opt_text(0);
  r.external_provider = st->opt_text(1);
  r.external_id = st->text(2);
  r.etag = st->opt_text(3);
  r.created_by = st->opt_text(4);
  r.type = st->opt_text(5);
  r.title = st->opt_text(6);
  r.start = opt_int(*st, 7);
  r.end = opt_int(*st, 8);
  r.all_day = !st->is_null(9) && st->int64(9) != 0;
  r.tz = st->opt_text(10);
  r.external_origin = st->opt_text(11);
  r.external_calendar_id = st->opt_text(12);
  r.is_organizer = opt_int(*st, 13);
  r.prov_title = st->opt_text(14);
  r.prov_start = opt_int(*st, 15);
  r.prov_end = opt_int(*st, 16);
  r.prov_all_day = opt_int(*st, 17);
  r.prov_etag = st->opt_text(18);
  return r;
}

// The consent already in the queue: the values agreed earlier, the version they belong to and
// their bases. A new consent takes from here whatever it does not name itself.
struct WaitingRow {
  std::vector<std::string> fields;
  std::optional<std::string> title;
  std::optional<std::int64_t> start, end;
  bool all_day = false;
  std::optional<std::string> tz, etag, base_title;
  std::optional<std::int64_t> base_start, base_end, base_all_day;
};

// None when no row waits, when the statement fails or when the field list is null; queue_writeback
// then treats the consent as the first.
std::optional<WaitingRow> read_waiting(store::Db& db, const std::string& entry_id) {
  auto st = db.prepare(
      "SELECT fields, title, start_unix, end_unix, all_day, tz, etag, base_title, base_start, base_end, base_all_day\n"
      "FROM extcal_writeback WHERE entry_id = ?1");
  if (!st || !st->bind_all(entry_id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->is_null(0)) return std::nullopt;
  WaitingRow w;
  w.fields = split_commas(st->text(0));
  w.title = st->opt_text(1);
  w.start = opt_int(*st, 2);
  w.end = opt_int(*st, 3);
  w.all_day = !st->is_null(4) && st->int64(4) != 0;
  w.tz = st->opt_text(5);
  w.etag = st->opt_text(6);
  w.base_title = st->opt_text(7);
  w.base_start = opt_int(*st, 8);
  w.base_end = opt_int(*st, 9);
  w.base_all_day = opt_int(*st, 10);
  return w;
}

}  // namespace

std::string short_event_id(std::string_view id) {
  // Character starts, so that a cut never splits a character.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // In UTF-8 the bytes after a character's first have the form 10xxxxxx. Masking with 0xC0
    // leaves 0x80 for those, so just the first bytes are recorded.
    if ((static_cast<unsigned char>(id[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // Past this line there are at least 33 starts, so both indexes below are in range. With 33
  // characters the tail begins at character 19, and the result has 6 + 3 + 14 = 23.
  if (starts.size() <= 32) return std::string(id);
  return std::string(id.substr(0, starts[6])) + "..." + std::string(id.substr(starts[starts.size() - 14]));
}

std::vector<std::string> consentable_fields(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  // Walking the fixed names rather than the input gives the order, removes duplicates and drops
  // unknown names: "title", "title", "colour" becomes "title".
  for (const char* f : kConsentable) {
    if (names(list, f)) out.emplace_back(f);
  }
  return out;
}

Result<std::optional<WritebackBase>> parse_writeback_base(const Json& base) {
  if (base.is_null()) return std::optional<WritebackBase>();
  Json title, start, end, all_day;
  if (base.is_array()) {
    // The array form has no keys, so its length must be exact; an element that is not known is
    // passed as null.
    if (base.size() != 4) return fail("invalid length {}, expected an array of 4 elements", base.size());
    title = base[0];
    start = base[1];
    end = base[2];
    all_day = base[3];
  } else if (base.is_object()) {
    // A missing key reads as null and so counts as not given. Other keys are ignored.
    title = base.value("title", Json());
    start = base.value("startUnix", Json());
    end = base.value("endUnix", Json());
    all_day = base.value("allDay", Json());
  } else {
    return fail("invalid type: {}, expected a map or an array of 4 elements", commands::detail::type_name(base));
  }
  // An empty object ends up here with all four values unset. That is a base without values, not
  // the same as no base, though both queue null base columns.
  WritebackBase out;
  if (!title.is_null()) {
    if (!title.is_string()) return fail("invalid type: {}, expected a string for `title`", commands::detail::type_name(title));
    out.title = title.get<std::string>();
  }
  auto s = base_time(start, "startUnix");
  if (!s) return std::unexpected(s.error());
  out.start = *s;
  auto e = base_time(end, "endUnix");
  if (!e) return std::unexpected(e.error());
  out.end = *e;
  if (!all_day.is_null()) {
    if (!all_day.is_boolean()) return fail("invalid type: {}, expected a boolean for `allDay`", commands::detail::type_name(all_day));
    out.all_day = all_day.get<bool>();
  }
  return std::optional<WritebackBase>(out);
}

// The checks run from the account to the entry to the Workspace's settings, and the first that
// fails decides the log line. A refusal is a normal false; an error is kept for a poisoned lock or
// a failed write.
Result<bool> queue_writeback(commands::AppHandle& app, const std::string& entry, bool is_delete,
                             const std::vector<std::string>& fields_arg, const std::optional<WritebackBase>& base) {
  const char* action = is_delete ? "delete" : "update";
  std::optional<std::string> account;
  // The session state may be absent, which leaves the account empty and is refused like being
  // signed out. The account is read before the database lock is taken.
  if (auto* session = app.states().try_get<sync::SyncSession>()) account = sync::current_account_id(*session);
  if (!account) {
    logf("CAL-WB: {} of {} not queued - no signed-in account", action, entry);
    return false;
  }
  // Held until the function returns, so the entry and the waiting row that are read below still
  // match when the merged row replaces them.
  auto l = app.states().get<DbState>().lock("extcal: write-back queue");
  if (!l) return fail("poisoned lock: another task failed inside");
  store::Db& db = **l;
  const auto refuse = [&](std::string_view reason) {
    logf("CAL-WB: {} of {} not queued - {}", action, entry, reason);
    return false;
  };
  const auto row = read_candidate(db, entry);
  if (!row) return refuse("row not found or not an import");
  // Only a stored 0 refuses. Null means that the organiser is not known, and the change may still
  // be queued.
  if (row->is_organizer && *row->is_organizer == 0) {
    logf("CAL-WB: {} of {} kept in Zorvane - not the organiser", action, entry);
    return false;
  }
  if (!row->workspace_id) return refuse("no Workspace");
  const std::string& ws = *row->workspace_id;
  const auto provider = extcal_setting(db, ws, "provider");
  if (extcal_setting(db, ws, "status") != "connected") return refuse("calendar not connected");
  if (!provider || !row->external_provider || *provider != *row->external_provider) {
    return refuse("the row's provider is not this Workspace's");
  }
  if (!row->created_by || *row->created_by != *account) return refuse("not this account's row");
  if (writeback_pref(db, ws) == "never") return refuse("write-back is set to never");
  // May be empty. An entry exported to a known calendar is then refused below, because an empty
  // value differs from a set one.
  const auto calendar = extcal_setting(db, ws, "calendar_id");
  // Only the device bound to the calendar an entry went to sends its change there.
  if (row->external_origin == "local" && row->external_calendar_id && calendar != row->external_calendar_id) {
    return refuse("exported to another calendar");
  }

  // A delete needs no fields, times or base, so it leaves before those checks. The waiting update
  // goes first, since the delete supersedes it.
  if (is_delete) {
    (void)db.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", entry);
    // REPLACE lets the consent take over a 'local' tombstone for the same event; its origin
    // becomes 'provider', which is also what cancel_consented_writeback looks for.
    if (auto w = db.execute("INSERT OR REPLACE INTO extcal_tombstones (provider, external_id, workspace_id, origin, "
                            "calendar_id) VALUES (?1, ?2, ?3, 'provider', ?4)",
                            *provider, row->external_id, ws, calendar);
        !w) {
      return fail(w.error().message);
    }
    logf("CAL-WB: consented delete queued for {} ({} {})", entry, *provider, short_event_id(row->external_id));
    return true;
  }

  if ((row->type != "task" && row->type != "event") || !row->start || !row->end) {
    return refuse("not a timed event or task");
  }
  const auto fresh = consentable_fields(fields_arg);
  const auto waiting = read_waiting(db, entry);
  // New fields come first and waiting ones follow: a new start and end on a waiting title are
  // stored as "start,end,title".
  std::vector<std::string> merged = fresh;
  if (waiting) {
    for (const char* f : kConsentable) {
      if (!names(merged, f) && names(waiting->fields, f)) merged.emplace_back(f);
    }
  }
  // Reached without a log line when no usable field was named and none waits. If a row waits, a
  // request with only unknown names passes and stores the waiting fields again.
  if (merged.empty()) return false;

  // What was agreed: a later consent of other fields keeps the earlier one's values.
  std::optional<std::string> title = row->title;
  // A title not named now is not agreed now, so the entry's current title must not slip into the
  // queue under the earlier consent.
  if (waiting && !names(fresh, "title") && waiting->title) title = waiting->title;
  std::optional<std::int64_t> start = row->start, end = row->end;
  bool all_day = row->all_day;
  std::optional<std::string> tz = row->tz;
  // Start, end, all_day and zone are taken together or not at all, so the row never mixes two
  // agreed times. When this consent names any time field, the entry's present time is used.
  if (waiting && !names_time(fresh) && waiting->start && waiting->end) {
    start = waiting->start;
    end = waiting->end;
    all_day = waiting->all_day;
    tz = waiting->tz;
  }
  // The consent stays on the version it was first agreed against.
  const std::optional<std::string> etag = waiting ? waiting->etag : row->etag;
  // The snapshot may serve as a base only if it describes the very version that the consent is
  // tied to. Two empty etags also compare as equal.
  const bool snapshot_current = row->prov_etag == etag;

  std::optional<std::string> base_title;
  // The first consent's base wins for a field already waiting, even if it is empty. If the title
  // went from "Board meeting" to "Board (moved)" and then "Board (final)", the base stays "Board
  // meeting". Otherwise the matching snapshot is used, and the caller's word comes last.
  if (waiting && names(waiting->fields, "title")) base_title = waiting->base_title;
  else if (snapshot_current && row->prov_title) base_title = row->prov_title;
  else if (base) base_title = base->title;
  std::optional<std::int64_t> base_start, base_end, base_all_day;
  // The same order of sources for the time, again as one group: a waiting "start" alone keeps all
  // three time bases. The snapshot is used only when its three time values are all present.
  if (waiting && names_time(waiting->fields)) {
    base_start = waiting->base_start;
    base_end = waiting->base_end;
    base_all_day = waiting->base_all_day;
  } else if (snapshot_current && row->prov_start && row->prov_end && row->prov_all_day) {
    base_start = row->prov_start;
    base_end = row->prov_end;
    base_all_day = row->prov_all_day;
  } else if (base) {
    base_start = base->start;
    base_end = base->end;
    // Left null when the caller gave no value, so that not known stays apart from false.
    if (base->all_day) base_all_day = *base->all_day ? 1 : 0;
  }
  const std::string list = join_commas(merged);
  // Milliseconds to whole seconds. A merged row gets a new queued_at, not the first consent's.
  const std::int64_t now = calendar::calendar_clock().now_ms() / 1000;
  // REPLACE removes the old row whole, so everything to be kept from it must be bound here again;
  // a column left out would lose its value.
  if (auto w = db.execute(
          "INSERT OR REPLACE INTO extcal_writeback (entry_id, workspace_id, provider, external_id, calendar_id, etag, "
          "fields, title, start_unix, end_unix, all_day, tz, queued_at, base_title, base_start, base_end, base_all_day) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
          entry, ws, *provider, row->external_id, calendar, etag, list, title, start, end, all_day ? 1 : 0, tz, now,
          base_title, base_start, base_end, base_all_day);
      !w) {
    return fail(w.error().message);
  }
  logf("CAL-WB: consented update queued for {} ({}: {})", entry, *provider, list);
  return true;
}

// Shortens only the field list. Agreed values and bases of a withdrawn field stay in the row, but
// queue_writeback uses a waiting base only for a field still on the list.
bool withdraw_writeback(store::Db& db, const std::string& entry, const std::vector<std::string>& fields) {
  auto waiting = db.query_value<std::string>("SELECT fields FROM extcal_writeback WHERE entry_id = ?1", entry);
  if (!waiting || !*waiting) return false;
  const bool title = names(fields, "title");
  const bool time = names_time(fields);
  std::vector<std::string> rest;
  bool dropped = false;
  for (auto& f : split_commas(**waiting)) {
    // Naming one time field takes out all three: "title,start,end" less "end" leaves "title".
    const bool in_time = f == "start" || f == "end" || f == "all_day";
    if ((title && f == "title") || (time && in_time)) dropped = true;
    else rest.push_back(std::move(f));
  }
  // Something waits, but nothing of what was asked for, so the row stays untouched.
  if (!dropped) return false;
  if (!rest.empty()) {
    const std::string list = join_commas(rest);
    // The changes count is checked as well, so that true is answered only when a row was really
    // updated.
    if (!db.execute("UPDATE extcal_writeback SET fields = ?2 WHERE entry_id = ?1", entry, list) || db.changes() == 0) {
      return false;
    }
    logf("CAL-WB: waiting change for {} withdrawn ({} still goes) - kept in Zorvane", entry, list);
    return true;
  }
  if (!db.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", entry) || db.changes() == 0) return false;
  logf("CAL-WB: waiting change for {} withdrawn (all of it) - kept in Zorvane", entry);
  return true;
}

bool cancel_consented_writeback(store::Db& db, const std::string& entry) {
  std::optional<std::string> ws, provider, external_id;
  bool found = false;
  // The tombstone is keyed by the provider's id, which only the entry knows. If the entry is gone
  // or has no such id, the waiting update is still removed but no tombstone is.
  if (auto st = db.prepare("SELECT workspace_id, external_provider, external_id FROM calendar_entries "
                           "WHERE id = ?1 AND external_id IS NOT NULL");
      st && st->bind_all(entry)) {
    if (auto row = st->step(); row && *row) {
      found = true;
      ws = st->opt_text(0);
      provider = st->opt_text(1);
      external_id = st->opt_text(2);
    }
  }
  std::int64_t removed = 0;
  if (db.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", entry)) removed += db.changes();
  // A delete of one of ours, queued by the triggers, is never the consent's to take back.
  if (found && provider &&
      db.execute("DELETE FROM extcal_tombstones WHERE provider = ?1 AND external_id = ?2 AND workspace_id IS ?3 "
                 "AND origin = 'provider'",
                 *provider, external_id, ws)) {
    // The workspace is compared with IS in the statement above, so a null workspace matches a null
    // one, which = would not do.
    removed += db.changes();
  }
  if (removed > 0) logf("CAL-WB: consented write-back for {} taken back (the local change failed)", entry);
  return removed > 0;
}

void register_writeback_commands(commands::Dispatcher& d) {
  using namespace commands;
  constexpr const char* kQueue = "extcal_writeback_queue";
  // The fields and the base arrive as raw Json, so the action is checked first and the error texts
  // for both are made here.
  d.add(command(kQueue, CommandKind::Sync,
                params(Application{}, Arg<std::string>("entryId"), Arg<std::string>("action"), Arg<Json>("fields"),
                       OptArg<Json>("base")),
                [](AppHandle& a, const std::string& entry, const std::string& action, const Json& fields,
                   const std::optional<Json>& base) -> Result<bool> {
                  if (action != "update" && action != "delete") return fail("Unknown calendar write-back action.");
                  std::vector<std::string> list;
                  if (!fields.is_array()) {
                    return fail(detail::invalid_args("fields", kQueue,
                                                     fmt::format("invalid type: {}, expected a sequence",
                                                                 detail::type_name(fields))));
                  }
                  for (const auto& f : fields) {
                    if (!f.is_string()) {
                      return fail(detail::invalid_args(
                          "fields", kQueue, fmt::format("invalid type: {}, expected a string", detail::type_name(f))));
                    }
                    list.push_back(f.get<std::string>());
                  }
                  // An absent base is read as null, which gives no base.
                  auto parsed = parse_writeback_base(base.value_or(Json()));
                  if (!parsed) return fail(detail::invalid_args("base", kQueue, parsed.error().message));
                  // A delete drops the base and has no use for the fields, but malformed ones have
                  // already been refused above.
                  return queue_writeback(a, entry, action == "delete", list, action == "delete" ? std::nullopt : *parsed);
                }));
  // This command and the next take the DbState lock themselves, because the functions they call
  // expect it to be held.
  d.add(command("extcal_writeback_withdraw", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("entryId"), Arg<std::vector<std::string>>("fields")),
                [](DbState& state, const std::string& entry, const std::vector<std::string>& fields) -> Result<bool> {
                  auto l = state.lock("extcal: write-back withdraw");
                  if (!l) return fail("poisoned lock: another task failed inside");
                  return withdraw_writeback(**l, entry, fields);
                }));
  d.add(command("extcal_writeback_cancel", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("entryId")),
                [](DbState& state, const std::string& entry) -> Result<bool> {
                  auto l = state.lock("extcal: write-back cancel");
                  if (!l) return fail("poisoned lock: another task failed inside");
                  return cancel_consented_writeback(**l, entry);
                }));
}

}  // namespace zv::extcal

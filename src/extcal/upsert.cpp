/*
 * Stores one event pulled from a provider as a calendar entry, in steps that build on each other.
 * A change still waiting to go to the provider decides whether the entry's own title or times
 * outlast the pull. Next, a matching entry made on another computer is linked to the event, which
 * has to happen before the insert or the event would become a second entry. One statement then
 * inserts or updates the row, and last the prov_ columns record what the provider sent.
 */
#include "extcal/upsert.h"

#include "calendar/all_day.h"
#include "core/encode.h"
#include "core/log.h"
#include "core/uuid.h"
#include "extcal/link.h"
#include "extcal/tokens.h"
#include "sync/journal.h"

namespace zv::extcal {

namespace {

// Taken off the front of a pulled title before it is stored or compared; the space at its end goes
// with it.
constexpr std::string_view kCheck = "\xE2\x9C\x93 ";

// Splits at every comma and keeps empty parts: "title,start" gives two fields, "title," gives
// "title" and "", and empty text gives one empty field, which matches no field name.
std::vector<std::string> split_fields(std::string_view text) {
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

}  // namespace

std::optional<PendingWriteback> read_pending_writeback(store::Db& db, std::string_view workspace_id,
                                                       std::string_view provider, std::string_view provider_id) {
  auto st = db.prepare_cached(
      "SELECT entry_id, fields, etag, base_title, base_start, base_end, base_all_day FROM extcal_writeback "
      "WHERE workspace_id = ?1 AND provider = ?2 AND external_id = ?3");
  // A failed query reads the same as no waiting change: the caller then lets the provider's values
  // in.
  if (!st || !st->bind_all(std::string(workspace_id), std::string(provider), std::string(provider_id))) {
    return std::nullopt;
  }
  auto row = st->step();
  if (!row || !*row || st->is_null(0) || st->is_null(1)) return std::nullopt;
  PendingWriteback p;
  p.entry_id = st->text(0);
  p.fields = split_fields(st->text(1));
  p.etag = st->opt_text(2);
  p.base.title = st->opt_text(3);
  // A null column leaves the member at its default, so a missing base value is not mistaken for a
  // stored 0.
  if (!st->is_null(4)) p.base.start = st->int64(4);
  if (!st->is_null(5)) p.base.end = st->int64(5);
  if (!st->is_null(6)) p.base.all_day = st->int64(6) != 0;
  return p;
}

// Returns whether the insert or update touched a row. A failure is logged and also gives false, so
// callers cannot tell it from an unchanged event.
bool upsert_provider_event(store::Db& db, std::string_view workspace_id, std::string_view provider,
                           const ProviderEvent& e, const std::optional<std::string>& account_id) {
  const std::int64_t now = now_seconds();
  std::string title = e.title;
  // Taken off once, here, so the stored title, the match with another computer's entry and
  // prov_title all use the same text.
  if (std::string_view(title).starts_with(kCheck)) title.erase(0, kCheck.size());
  const std::string ws(workspace_id), prov(provider);

  // Who attends: the user when the event takes their time and the link honours that.
  std::optional<std::string> attendees = std::string("[]");
  // A missing setting counts as yes; only "0" turns it off. The list is then the account's id, or
  // null when the account is unknown. Null lets a later pull fill the list in, since the update
  // keeps any value that is already there, "[]" included.
  if (e.blocks_time && extcal_setting(db, ws, "blocks_time") != "0") {
    attendees = account_id ? std::optional<std::string>(write_json_string_array({*account_id})) : std::nullopt;
  }

  bool keep_title = false, keep_time = false;
  if (auto pending = read_pending_writeback(db, ws, prov, e.provider_id)) {
    for (const auto& f : pending->fields) {
      if (f == "title") keep_title = true;
      // The times stand or fall together: a waiting "start" alone also keeps the end, the all-day
      // flag, the zone and the dates, so the entry never mixes its own start with a pulled end.
      if (f == "start" || f == "end" || f == "all_day") keep_time = true;
    }
    // Two versions count as the same only if both etags exist and are equal. With "v1" waiting and
    // "v2" pulled, or either one missing, the fields themselves are compared.
    if (!(e.etag && pending->etag && *e.etag == *pending->etag)) {
      const PulledFields pulled{e.start, e.end, e.title, e.all_day};
      if (writeback_base_unchanged(pending->fields, pending->base, pulled)) {
        (void)db.execute("UPDATE extcal_writeback SET etag = ?2 WHERE entry_id = ?1", pending->entry_id, e.etag);
        // The keep flags stay set on this path, so the upsert still leaves the entry's own values
        // in place.
        logf("CAL-WB: {} changed at the provider, not in the fields waiting to go - the consent moves to its new "
             "version",
             pending->entry_id);
      } else {
        (void)db.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", pending->entry_id);
        logf("CAL-WB: consented change for {} dropped - the provider changed the same fields since (it wins)",
             pending->entry_id);
        // The waiting change is gone, so the provider's title and times must land in the upsert
        // below.
        keep_title = keep_time = false;
      }
    }
  }

  // A date-only value names its day wherever it is read: the instants parsed here are this
  // computer's midnights of it, and name it back exactly.
  const auto dates = e.all_day ? calendar::all_day_days(e.start, e.end, std::nullopt, std::nullopt) : std::nullopt;
  // Both dates stay null for a timed event, which switches off the match by dates in the update
  // below.
  const std::optional<std::string> start_date = dates ? std::optional(dates->start) : std::nullopt;
  const std::optional<std::string> end_date = dates ? std::optional(dates->end) : std::nullopt;

  // An entry another computer of this account made and is exporting, here through the
  // journal before the provider id it got there: the event pulled is that entry, linked to
  // it, never a second entry beside it (the maker's journal brings the same link after).
  // An all-day one is met by its dates: its maker's midnights are not this computer's.
  if (e.start && e.end && !e.rule) {
    (void)db.execute(
        "UPDATE calendar_entries SET external_provider = ?2, external_id = ?3, external_origin = 'local',"
        " external_calendar_id = (SELECT value FROM app_settings WHERE key = 'extcal.' || ?1 || '.calendar_id')"
        " WHERE id = (SELECT id FROM calendar_entries WHERE workspace_id = ?1"
        "   AND ((start_unix = ?5 AND end_unix = ?6)"
        "     OR (?7 IS NOT NULL AND all_day = 1 AND start_date = ?7 AND end_date = ?8))"
        "   AND external_id IS NULL AND made_on IS NOT NULL"
        "   AND made_on IS NOT (SELECT value FROM app_settings WHERE key = 'calendar.computer_id')"
        "   AND type = 'event' AND recurrence_rule IS NULL AND title = ?4"
        "   AND NOT EXISTS (SELECT 1 FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = ?2"
        "                   AND external_id = ?3)"
        "   ORDER BY id LIMIT 1)",
        ws, prov, e.provider_id, title, *e.start, *e.end, start_date, end_date);
  }

  // A single event that has already begun is stored with notified_at filled: a start of 900 at
  // time 1000 gives 1000. The update part does not list the column, so an existing entry keeps its
  // own value.
  const bool notify_now = !e.rule && e.start && *e.start <= now;
  // The conflict target, with its WHERE, needs a partial unique index of the same form. The last
  // WHERE skips rows with nothing new; IS NOT also compares nulls, so a null etag differs from
  // "v1" but not from another null. COALESCE order decides who wins: is_organizer prefers the
  // pulled value, while created_by, attendees and external_origin prefer the stored one. Entries
  // of 'local' origin keep their notes and away flag.
  auto st = db.prepare_cached(
      "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, start_unix, end_unix, all_day, tz,"
      " recurrence_rule, external_provider, external_id, etag, sync_state, updated_at, created_by, attendees,"
      " external_origin, attendee_emails, away, is_organizer, notified_at, start_date, end_date)"
      " VALUES (?1, 'local', ?2, 'event', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'synced', ?13, ?14, ?15,"
      " 'provider', ?16, ?17, ?18, ?19, ?22, ?23)"
      " ON CONFLICT(workspace_id, external_provider, external_id) WHERE external_id IS NOT NULL DO UPDATE SET"
      " title = CASE WHEN ?20 THEN calendar_entries.title ELSE excluded.title END,"
      " notes = CASE WHEN calendar_entries.external_origin IS 'local' THEN calendar_entries.notes ELSE excluded.notes END,"
      " start_unix = CASE WHEN ?21 THEN calendar_entries.start_unix ELSE excluded.start_unix END,"
      " end_unix = CASE WHEN ?21 THEN calendar_entries.end_unix ELSE excluded.end_unix END,"
      " all_day = CASE WHEN ?21 THEN calendar_entries.all_day ELSE excluded.all_day END,"
      " tz = CASE WHEN ?21 THEN calendar_entries.tz ELSE excluded.tz END,"
      " start_date = CASE WHEN ?21 THEN calendar_entries.start_date ELSE excluded.start_date END,"
      " end_date = CASE WHEN ?21 THEN calendar_entries.end_date ELSE excluded.end_date END,"
      " is_organizer = COALESCE(excluded.is_organizer, calendar_entries.is_organizer),"
      " recurrence_rule = excluded.recurrence_rule,"
      " created_by = COALESCE(calendar_entries.created_by, excluded.created_by),"
      " attendees = COALESCE(calendar_entries.attendees, excluded.attendees),"
      " external_origin = COALESCE(calendar_entries.external_origin, 'provider'),"
      " attendee_emails = excluded.attendee_emails,"
      " away = CASE WHEN calendar_entries.external_origin IS 'local' THEN calendar_entries.away ELSE excluded.away END,"
      " etag = excluded.etag, sync_state = 'synced', updated_at = excluded.updated_at"
      " WHERE calendar_entries.etag IS NOT excluded.etag"
      " OR (calendar_entries.title = '(no title)' AND excluded.title IS NOT '(no title)')"
      " OR (calendar_entries.attendee_emails IS NULL AND excluded.attendee_emails IS NOT NULL)"
      // Dates first given from the instants in another zone (the row came before dates were
      // kept) take the provider's own, unless the entry was changed here.
      " OR (excluded.all_day = 1 AND NOT ?21 AND calendar_entries.all_day = 1"
      "     AND (calendar_entries.start_date IS NOT excluded.start_date OR calendar_entries.end_date IS NOT excluded.end_date)"
      "     AND calendar_entries.title IS calendar_entries.prov_title"
      "     AND calendar_entries.start_unix IS calendar_entries.prov_start"
      "     AND calendar_entries.end_unix IS calendar_entries.prov_end)");
  bool changed = false;
  auto run = [&]() -> Result<void> {
    if (!st) return std::unexpected(st.error());
    // Values bind by position, and the two dates come last as ?22 and ?23, after the keep flags
    // ?20 and ?21. The new id is used by an insert only; on a conflict the row keeps its own.
    ZV_CHECK(st->bind_all(uuid_v4(), ws, title, e.notes, e.start, e.end, e.all_day ? 1 : 0, e.tz, e.rule, prov,
                          e.provider_id, e.etag, now, account_id, attendees, e.attendee_emails, e.away ? 1 : 0,
                          e.is_organizer ? std::optional<std::int64_t>(*e.is_organizer ? 1 : 0) : std::nullopt,
                          notify_now ? std::optional<std::int64_t>(now) : std::nullopt, keep_title ? 1 : 0,
                          keep_time ? 1 : 0, start_date, end_date));
    ZV_CHECK(st->run());
    // Read right after the statement, before the updates below change the count. A conflict whose
    // WHERE does not hold counts 0.
    changed = db.changes() > 0;
    return {};
  };
  // The upsert compares against the prov_ columns of the previous pull, so it has to run before
  // they are overwritten below.
  if (auto r = run(); !r) logf("extcal: upsert failed for {} \u2014 {}", e.provider_id, r.error().message);

  // Bookkeeping only: neither the server's journal nor the push may see these columns move.
  (void)sync::without_journal(db, [&]() -> Result<void> {
    // Reaches rows the upsert skipped because their etag had not moved; a value already known is
    // left alone.
    if (e.is_organizer) {
      (void)db.execute(
          "UPDATE calendar_entries SET is_organizer = ?4 WHERE workspace_id = ?1 AND external_provider = ?2"
          " AND external_id = ?3 AND is_organizer IS NULL",
          ws, prov, e.provider_id, std::int64_t(*e.is_organizer ? 1 : 0));
    }
    (void)db.execute(
        "UPDATE calendar_entries SET prov_title = ?4, prov_start = ?5, prov_end = ?6, prov_all_day = ?7, prov_etag = ?8,"
        " prov_written_back = 0 WHERE workspace_id = ?1 AND external_provider = ?2 AND external_id = ?3"
        " AND (prov_title IS NOT ?4 OR prov_start IS NOT ?5 OR prov_end IS NOT ?6 OR prov_all_day IS NOT ?7"
        " OR prov_etag IS NOT ?8)",
        ws, prov, e.provider_id, title, e.start, e.end, std::int64_t(e.all_day ? 1 : 0), e.etag);
    // The prov_ columns take the provider's values even where a keep flag held the entry's own, so
    // title "B" can stand beside prov_title "A". That difference is how the upsert's last
    // condition recognises an entry changed here.
    return {};
  });
  // Speaks for the upsert alone; linking another computer's entry and the bookkeeping do not
  // count.
  return changed;
}

}  // namespace zv::extcal

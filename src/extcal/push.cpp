/*
 * Sends one workspace's queued calendar changes to the Google or Outlook calendar it is linked to.
 * extcal_push reads the waiting deletes, consented changes and dirty entries under one database
 * lock, releases it, then works through them in that order with a Round that carries the token,
 * the collection URL, the count sent and the stop flags. The lock is taken again in short spans
 * between requests, so the delete and write-back drains ask once more whether a row is still
 * queued just before sending it. A final answer removes the row or settles the entry; an answer
 * that may change later leaves it for another round. The classifiers and patch builders decide
 * without touching the network or the database, and extcal_sync_now runs a push and then a pull.
 */
#include "extcal/push.h"
// date::parse trips g++ 12's flow analysis inside the library (a false alarm).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <date/date.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "calendar/series.h"
#include "commands/command.h"
#include "calendar/services.h"
#include "core/log.h"
#include "extcal/body_text.h"
#include "extcal/fields.h"
#include "extcal/google_pull.h"
#include "extcal/link.h"
#include "extcal/ms_pull.h"
#include "extcal/pull.h"
#include "extcal/services.h"
#include "extcal/tokens.h"
#include "extcal/upsert.h"
#include "extcal/writeback.h"
#include "notices/alerts.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "sync/http.h"
#include "sync/journal.h"
#include "sync/session.h"
#include "timetrack/description.h"
#include "workspaces/window_registry.h"

namespace zv::extcal {

namespace {

using store::DbState;

// The first `n` characters (not bytes) of a reply, for log lines.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0, count = 0;
  while (at < text.size() && count < n) {
    // The lead byte gives the width of the whole character, so the cut falls between characters:
    // for "é1" and n = 1, the first byte is 0xC3, `at` becomes 2 and both bytes of the é are
    // returned.
    const auto c = static_cast<unsigned char>(text[at]);
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  // Text that ends inside a character can carry `at` past the end: a lone three-byte lead gives at
  // = 3 for a size of 1, and substr gets 1.
  return std::string(text.substr(0, std::min(at, text.size())));
}

// Keeps the order of the list, so {"title", "start"} gives "title,start". The result is compared
// with the stored `fields` column, so separator and order must match what was written there when
// the change was queued.
std::string join_fields(const std::vector<std::string>& fields) {
  std::string out;
  for (const auto& f : fields) out += (out.empty() ? "" : ",") + f;
  return out;
}

// Imported entries, and exported ones that gained guests, change there only by consent:
// their dirty marks never reach the provider.
void settle_unpushable_dirty(store::Db& db, const std::string& ws) {
  // A linked row with a null origin counts as imported here. Rows without an external_id stay
  // dirty, as they are still to be created at the provider, and so do linked rows of another
  // origin that have no guests.
  ExtcalApplying applying(db);
  (void)db.execute(
      "UPDATE calendar_entries SET sync_state = 'synced' WHERE workspace_id = ?1 AND sync_state = 'dirty' "
      "AND external_id IS NOT NULL AND (external_origin IS NULL OR external_origin = 'provider' "
      "OR (attendee_emails IS NOT NULL AND attendee_emails <> '[]'))",
      ws);
}

// The state of one push, passed by reference through every step. It is filled by position in
// extcal_push, so a field added or moved among the first six changes what that initialiser sets.
// `app` is a reference, so a Round must not outlive the call that made it.
struct Round {
  commands::AppHandle& app;
  std::string ws;
  std::string provider;  // "google" or "ms"
  std::string calendar_id;
  std::string token;
  std::string base;  // the events collection
  std::optional<std::string> account_id;
  // Counts more than accepted requests: an event found gone at the DELETE or PATCH and a provider
  // copy taken after a conflict count too. extcal_sync_now uses the total to decide whether the
  // screens are told of a change.
  std::uint64_t sent = 0;
  // Set when the provider reports a rate limit. Both drains and the entry loop test it before the
  // next row, so the rows not yet reached stay queued.
  bool stop = false;
  bool stop_creates = false;  // the calendar refused a create as read-only: the entry loop ends
  bool microsoft() const { return provider == "ms"; }
};

// Either `reply` is set, or the transport failed and `transport_error` says why. An HTTP error
// status is still a reply, so callers must look at the status as well.
struct Sent {
  std::optional<sync::HttpResponse> reply;
  std::string transport_error;
};

// Builds and sends one request and leaves its meaning to the caller: it changes neither the
// counters nor the stop flags. Without a body no Content-Type goes out, and without `if_match` the
// provider applies the change whatever version it holds.
Sent send(Round& r, std::string method, const std::string& url, const std::optional<Json>& body,
          const std::optional<std::string>& if_match = std::nullopt) {
  auto req = provider_request(std::move(method), url);
  // The token never reaches a log line: the client marks this header sensitive.
  req.headers.emplace_back("Authorization", "Bearer " + r.token);
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = body->dump();
  }
  if (if_match) req.headers.emplace_back("If-Match", *if_match);
  Sent out;
  auto reply = provider_http_client().send(req);
  if (!reply) out.transport_error = reply.error().text;
  else out.reply = std::move(*reply);
  return out;
}

// A 403 can mean a limit or a lack of rights, and the body tells them apart. Treating each 403 as
// a limit would pause the whole workspace over one entry it may not write.
bool rate_limited(const sync::HttpResponse& reply) {
  return reply.status == 429 || (reply.status == 403 && is_rate_limit_error(reply.body));
}

// Notes the strike with the reply's own wait and stops the round's sending.
void strike(Round& r, const sync::HttpResponse& reply) {
  std::optional<std::int64_t> after;
  // Retry-After may hold seconds or an HTTP date, hence the current time beside the value. With
  // several such headers the last one counts; with none, `after` stays empty and the registry is
  // told of a limit without a wait.
  for (const auto& v : reply.header_values("retry-after")) after = parse_retry_after(v, calendar::calendar_clock().now_ms());
  rate_limit_registry().note_rate_limit(r.ws, after);
  r.stop = true;
}

// Gives an empty string when the reply has no usable tag. Text that failed to parse ends there as
// well: a discarded value is not an object, so nothing is looked up in it and nothing throws.
std::string etag_of(const Json& reply, bool microsoft) {
  const char* key = microsoft ? "@odata.etag" : "etag";
  return reply.is_object() && reply.contains(key) && reply[key].is_string() ? reply[key].get<std::string>() : "";
}

// Runs `f` with the database locked and an ExtcalApplying alive around it. If the lock cannot be
// had, `f` does not run and the caller is not told, so a result that `f` sets must start out as
// the failed case, as `linked` does in create_event.
template <typename F>
void locked(Round& r, const char* why, F&& f) {
  auto l = r.app.states().get<DbState>().lock(why);
  if (!l) return;
  ExtcalApplying applying(**l);
  f(**l);
}

// ---- tombstones ------------------------------------------------------------------------------

// The provider's copy, read before a delete, a consented change or an Outlook update.
struct Checked {
  // Starts as CheckFailed so that a check cut short reads as "not known", which the callers answer
  // by sending nothing and keeping the row.
  EventCheck verdict = EventCheck::CheckFailed;
  std::optional<std::string> type;  // Outlook's "type"
  std::optional<std::string> guests;  // the copy's guest list, for HasGuests
  std::optional<std::int64_t> retry_after;
};

// The wait is read apart from strike because a check only carries it along in Checked; the caller
// decides later whether to pause the workspace with it.
std::optional<std::int64_t> retry_after_of(const sync::HttpResponse& reply) {
  std::optional<std::int64_t> after;
  for (const auto& v : reply.header_values("retry-after")) after = parse_retry_after(v, calendar::calendar_clock().now_ms());
  return after;
}

// Reads the few fields the classifiers need and turns them into a verdict. The two field lists
// must cover what classify_google_event and classify_graph_event look at: without "status", for
// instance, a cancelled Google event would pass as still there.
Checked check_event(Round& r, const std::string& event_url) {
  const std::string url = event_url + (r.microsoft() ? "?$select=type,attendees,isOrganizer,organizer"
                                                     : "?fields=status,organizer,attendees");
  auto s = send(r, "GET", url, std::nullopt);
  Checked out;
  if (!s.reply) return out;
  const auto& reply = *s.reply;
  out.retry_after = retry_after_of(reply);
  // Has to come before the classifier, which sees the status and the parsed body but not this
  // reason. It would answer CheckFailed for the 403, and the round would go on sending into the
  // limit.
  if (!r.microsoft() && reply.status == 403 && is_rate_limit_error(reply.body)) {
    out.verdict = EventCheck::RateLimited;
    return out;
  }
  // An error reply is not parsed, and a reply that is not JSON becomes null below. Both reach the
  // classifier as something other than an object, so a 200 with a broken body ends as CheckFailed
  // and not as Clear.
  const Json body = reply.success() ? Json::parse(reply.body, nullptr, false) : Json();
  const Json parsed = body.is_discarded() ? Json() : body;
  // Kept beside the verdict because update_event needs the exact type: an occurrence of a series
  // can be Clear and still be unable to take a recurrence.
  if (r.microsoft() && parsed.is_object() && parsed.contains("type") && parsed["type"].is_string()) {
    out.type = parsed["type"].get<std::string>();
  }
  out.verdict = r.microsoft() ? classify_graph_event(reply.status, parsed) : classify_google_event(reply.status, parsed);
  if (out.verdict == EventCheck::HasGuests) {
    out.guests = attendee_emails_json(parsed, r.microsoft() ? ProviderKind::microsoft : ProviderKind::google);
  }
  return out;
}

// A rate limit met by a check or a change: the workspace pauses and the round stops.
void note_check_limit(Round& r, const Checked& c) {
  rate_limit_registry().note_rate_limit(r.ws, c.retry_after);
  r.stop = true;
}

void drop_tombstone(Round& r, const std::string& external_id) {
  locked(r, "extcal: push tombstone", [&](store::Db& db) {
    (void)db.execute("DELETE FROM extcal_tombstones WHERE provider = ?2 AND external_id = ?1", external_id, r.provider);
  });
}

// Takes each queued delete through three gates: what the provider's copy is now, whether the row
// is still queued, and how the DELETE was answered. `rows` is a copy read earlier, so the table
// may have changed by the time a row's turn comes.
void drain_tombstones(Round& r, const std::vector<TombstoneRow>& rows) {
  const std::string where = r.microsoft() ? "Outlook" : "Google";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& t = rows[i];
    if (r.stop) {
      // The row that met the limit logs its own line and is not counted here. With 5 rows and the
      // limit met at index 1, this runs at i = 2 and reports 3.
      logf("CAL-WB: {} delete(s) kept for the next round - rate limited", rows.size() - i);
      break;
    }
    const char* label = t.from_provider ? "consented delete" : "delete of one of ours";
    const std::string id = short_event_id(t.external_id);
    std::string url = r.base + "/" + sync::percent_encode(t.external_id);
    // The provider's copy first: a meeting that gained guests or another organiser since is
    // not deleted for them by an own delete, and a series master never goes from here.
    const auto checked = check_event(r, url);
    // Inside this switch `continue` moves on to the next tombstone, while `break` leaves the
    // switch and lets the delete go ahead. Only Clear, and HasGuests for a consented delete, get
    // that far.
    switch (checked.verdict) {
      case EventCheck::SeriesMaster:
        locked(r, "extcal: push tombstone", [&](store::Db& db) {
          refuse_series_master_delete(db, r.ws, r.provider, t.external_id);
        });
        logf("CAL-WB: {} for {} dropped - refused: series master", label, id);
        continue;
      case EventCheck::NotOrganiser:
        drop_tombstone(r, t.external_id);
        logf("CAL-WB: {} for {} dropped - not sent, not the organiser in {}", label, id, where);
        continue;
      case EventCheck::Gone:
        drop_tombstone(r, t.external_id);
        logf("CAL-WB: {} for {} dropped - gone already in {}", label, id, where);
        continue;
      case EventCheck::RateLimited:
        // Sets the stop flag, so the `continue` below leads to the check at the top of the loop
        // and ends the drain there.
        note_check_limit(r, checked);
        logf("CAL-WB: {} for {} kept for retry - rate limited at the check", label, id);
        continue;
      case EventCheck::CheckFailed:
        logf("CAL-WB: {} for {} kept for retry - the item could not be checked", label, id);
        continue;
      case EventCheck::HasGuests:
        // An own entry was without guests as far as this side knew, so nobody agreed to cancel a
        // meeting for others. For an imported event the user did agree, and the delete goes on.
        if (!t.from_provider) {
          drop_tombstone(r, t.external_id);
          logf("CAL-WB: {} for {} dropped - not sent, its {} copy has guests", label, id, where);
          continue;
        }
        break;
      case EventCheck::Clear: break;
    }
    // The check above was a network call made without the database lock, so the user may have
    // taken the delete back meanwhile. Asking as late as possible keeps a withdrawn delete from
    // going out.
    if (!tombstone_still_queued(r.app, r.ws, r.provider, t.external_id, t.from_provider)) {
      logf("CAL-WB: {} for {} withdrawn mid-drain - not sent", label, id);
      continue;
    }
    // Guests hear of a delete the user agreed to; an own entry's delete is quiet.
    if (!r.microsoft() && t.from_provider) url += "?sendUpdates=all";
    auto s = send(r, "DELETE", url, std::nullopt);
    if (!s.reply) {
      logf("CAL-WB: {} for {} kept for retry - not sent ({})", label, id, s.transport_error);
      continue;
    }
    const int status = s.reply->status;
    if (s.reply->success()) {
      drop_tombstone(r, t.external_id);
      ++r.sent;
      logf("CAL-WB: {} sent for {} (HTTP {})", label, id, status);
      continue;
    }
    // The event went away between the check and this request. The aim is reached, so the row goes
    // and counts as sent, unlike the Gone verdict above, which drops the row without counting it.
    if (status == 404 || status == 410) {
      drop_tombstone(r, t.external_id);
      ++r.sent;
      logf("CAL-WB: {} for {} dropped - gone already in {} (HTTP {})", label, id, where, status);
      continue;
    }
    // These answers say nothing lasting about the event: the token ran out, the request timed out
    // or a limit was met. Either kind of delete keeps its row for them.
    const bool retry = status == 401 || status == 408 || status == 429 ||
                       (status == 403 && is_rate_limit_error(first_chars(s.reply->body, 300)));
    // Only a consented delete is given up on a lasting refusal. A plain 403 drops it here, while
    // the same 403 for an own entry falls through to the last line and keeps its row; a 500 keeps
    // both kinds.
    if (t.from_provider && status >= 400 && status < 500 && !retry) {
      drop_tombstone(r, t.external_id);
      logf("CAL-WB: {} for {} dropped - refused: HTTP {}", label, id, status);
      continue;
    }
    logf("CAL-WB: {} for {} kept for retry - HTTP {}", label, id, status);
  }
}

// ---- consented write-backs -------------------------------------------------------------------

void end_writeback_row(Round& r, const WritebackRow& w) {
  // Matches the values that were sent, not just the entry, so a newer change queued for the entry
  // while the request was under way is not removed with the old one. IS is used where a column may
  // be null, since "= NULL" would match nothing.
  locked(r, "extcal: push write-back", [&](store::Db& db) {
    (void)db.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1 AND fields = ?2 AND start_unix IS ?3 "
                     "AND end_unix IS ?4 AND title IS ?5 AND all_day = ?6",
                     w.entry_id, join_fields(w.fields), w.start_unix, w.end_unix, w.title, w.all_day ? 1 : 0);
  });
}

// For each consented change: check the provider's copy, build the patch once, then send it
// conditionally, with at most one repeat after a version conflict. Each way out of the inner loop
// either ends the row or leaves it queued.
void drain_writebacks(Round& r, const std::vector<WritebackRow>& rows) {
  for (const auto& w : rows) {
    if (r.stop) break;
    const std::string url = r.base + "/" + sync::percent_encode(w.external_id);
    const auto checked = check_event(r, url);
    // Removes the change by entry and event id, whatever its values. No variant of it could be
    // sent to an event that is gone or belongs to another organiser, so unlike end_writeback_row
    // it need not spare a newer one.
    const auto drop_at_check = [&](const char* why, bool not_organiser) {
      locked(r, "extcal: push write-back", [&](store::Db& db) {
        (void)db.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1 AND external_id = ?2", w.entry_id,
                         w.external_id);
        // Only a definite "not the organiser" corrects the flag on the entry. An event that is
        // gone says nothing about who ran it.
        if (not_organiser) (void)clear_is_organizer(db, w.entry_id);
      });
      logf("CAL-WB: consented update for {} dropped - {}", w.entry_id, why);
    };
    switch (checked.verdict) {
      case EventCheck::SeriesMaster:
        // Only the change goes (with any delete queued for the series): the user's entry
        // stays, an update refused is no reason to lose it.
        locked(r, "extcal: push write-back", [&](store::Db& db) {
          (void)db.execute("DELETE FROM extcal_tombstones WHERE provider = ?1 AND external_id = ?2", r.provider,
                           w.external_id);
          (void)db.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1 AND provider = ?2 AND external_id = ?3",
                           r.ws, r.provider, w.external_id);
        });
        logf("CAL-WB: refused - series master (update for {} dropped)", w.entry_id);
        continue;
      case EventCheck::NotOrganiser: drop_at_check("not the organiser", true); continue;
      case EventCheck::Gone: drop_at_check("gone at the provider", false); continue;
      case EventCheck::RateLimited:
        note_check_limit(r, checked);
        logf("CAL-WB: consented update for {} kept for retry - rate limited at the check", w.entry_id);
        continue;
      case EventCheck::CheckFailed:
        logf("CAL-WB: consented update for {} kept - the item could not be checked", w.entry_id);
        continue;
      // Guests do not hold back a consented change. That is the difference from update_event,
      // where an Outlook copy with guests blocks an ordinary edit.
      case EventCheck::Clear:
      case EventCheck::HasGuests: break;
    }
    const Json patch = build_writeback_patch(w, r.microsoft());
    // Guests hear of a change the user agreed to.
    const std::string patch_url = r.microsoft() ? url : url + "?sendUpdates=all";
    // The tag held with the queued change makes the PATCH conditional, so an edit made at the
    // provider since then is answered with a conflict and not overwritten. A row without a tag
    // goes out unconditionally.
    std::optional<std::string> if_match = w.etag;
    // Allows one re-check per row, so at most two PATCHes go out. If the second is answered 412
    // too, the conflict block is passed over and the 4xx branch below drops the change, which is
    // what ends the loop.
    bool rechecked = false;
    while (true) {
      // Asked before each attempt, the repeat included, because a re-check adds another network
      // call during which the user can withdraw or alter the change.
      if (!writeback_still_queued(r.app, r.ws, w)) {
        logf("CAL-WB: consented update for {} withdrawn mid-drain - not sent", w.entry_id);
        break;
      }
      auto s = send(r, "PATCH", patch_url, patch, if_match);
      if (!s.reply) {
        logf("CAL-WB: consented update not sent (kept) - {}", s.transport_error);
        break;
      }
      const auto& reply = *s.reply;
      const int status = reply.status;
      if (reply.success()) {
        const Json j = Json::parse(reply.body, nullptr, false);
        const std::string tag = etag_of(j, r.microsoft());
        // An absent tag must become null here: record_writeback_sent keeps the stored etag on
        // null, while an empty string would replace it.
        const std::optional<std::string> new_etag = tag.empty() ? std::nullopt : std::optional(tag);
        locked(r, "extcal: push write-back", [&](store::Db& db) {
          record_writeback_sent(db, w, new_etag, if_match);
          // Moves a change still queued for this entry on to the new version. The row just sent
          // may be updated as well, but neither etag nor base values are part of what
          // end_writeback_row compares, so it is still found and removed.
          if (new_etag) (void)rebase_queued_writeback(db, w, *new_etag, if_match);
        });
        logf("CAL-WB: consented update sent for {}", w.entry_id);
        ++r.sent;
        end_writeback_row(r, w);
        break;
      }
      const std::string cut = first_chars(reply.body, 300);
      if (status == 429 || (status == 403 && is_rate_limit_error(cut))) {
        rate_limit_registry().note_rate_limit(r.ws, retry_after_of(reply));
        r.stop = true;
        logf("CAL-WB: consented update for {} kept for retry - rate limited (HTTP {})", w.entry_id, status);
        break;
      }
      // Both statuses can mean that the version has moved on. That alone does not show a clash,
      // since a guest's reply changes the version too, so the event is read again and its fields
      // compared.
      if ((status == 409 || status == 412) && !rechecked) {
        rechecked = true;
        // Built from `url` and not from `patch_url`, which for Google already carries a query
        // string.
        auto again = r.microsoft() ? url + "?$select=subject,start,end,isAllDay"
                                   : url + "?fields=etag,status,summary,start,end";
        auto req = provider_request("GET", again);
        req.headers.emplace_back("Authorization", "Bearer " + r.token);
        // graph_utc_seconds reads the time without looking at its zone, so the reply has to be in
        // UTC. send() has no place for this header, which is why the request is put together here.
        if (r.microsoft()) req.headers.emplace_back("Prefer", "outlook.timezone=\"UTC\"");
        auto got = provider_http_client().send(req);
        // An empty status stands for "no answer at all", which the classifier turns into
        // CheckFailed, and the row is kept.
        const auto verdict = got ? classify_writeback_recheck(got->status, got->body, r.microsoft(), w)
                                 : classify_writeback_recheck(std::nullopt, "", r.microsoft(), w);
        if (verdict.kind == WritebackRecheckKind::FieldsUntouched) {
          logf("CAL-WB: consented update for {} - HTTP {}, but not in its fields (a reply, a description) - sent again",
               w.entry_id, status);
          // The repeat is made against the version just read. The same tag is later handed to
          // record_writeback_sent and rebase_queued_writeback, which need to know what the
          // accepted PATCH was based on.
          if_match = verdict.etag;
          continue;
        }
        if (verdict.kind == WritebackRecheckKind::SameFieldsChanged) {
          logf("CAL-WB: consented update for {} dropped - the provider changed the same fields since (it wins)",
               w.entry_id);
          end_writeback_row(r, w);
        } else if (verdict.kind == WritebackRecheckKind::Gone) {
          logf("CAL-WB: consented update for {} dropped - gone at the provider", w.entry_id);
          end_writeback_row(r, w);
        } else if (verdict.kind == WritebackRecheckKind::RateLimited) {
          rate_limit_registry().note_rate_limit(r.ws, got ? retry_after_of(*got) : std::nullopt);
          r.stop = true;
          logf("CAL-WB: consented update for {} kept for retry - rate limited at the re-check", w.entry_id);
        } else {
          logf("CAL-WB: consented update for {} kept - HTTP {}, not checked", w.entry_id, status);
        }
        break;
      }
      // Reached by lasting refusals such as 400, 404 or a plain 403, and by a second conflict. 401
      // and 408 are left out because a new token or another try may succeed; they and the 5xx
      // answers keep the row.
      if (status >= 400 && status < 500 && status != 401 && status != 408) {
        logf("CAL-WB: consented update for {} dropped - HTTP {} - {}", w.entry_id, status, cut);
        end_writeback_row(r, w);
        break;
      }
      logf("CAL-WB: consented update for {} kept - HTTP {}", w.entry_id, status);
      break;
    }
  }
}

// ---- create and update -----------------------------------------------------------------------

// Ends the round: the transport failed with no answer.
struct Cut {
  // Becomes the error text of the push outcome. A refusal by the provider is not a Cut:
  // create_event and update_event deal with it themselves and return nothing, so the loop can go
  // on to the next entry.
  std::string error;
};

// The workspace's calendar takes no new entries from this account: marked once, told once,
// and no dirty entry is read again until another calendar is chosen.
void mark_calendar_read_only(Round& r) {
  // Set before the database is touched, so the entry loop ends even if the lock cannot be had and
  // the setting is not stored.
  r.stop_creates = true;
  std::string name;
  locked(r, "extcal: push read-only", [&](store::Db& db) {
    name = extcal_setting(db, r.ws, "calendar_name").value_or("");
    if (name.empty()) name = "this calendar";
    // extcal_push only tests whether this setting is there and skips the dirty entries when it is.
    // The value is the calendar's name.
    put_extcal_setting(db, r.ws, "readonly", name);
  });
  logf("extcal: push {} - calendar \"{}\" is read-only", r.ws, name);
  const std::string body = fmt::format(
      "{} will not let this account add entries to \"{}\". Entries made in Zorvane stay in Zorvane. Pick a calendar "
      "you can edit with Change calendar, or ask for edit access and reconnect.",
      r.microsoft() ? "Outlook" : "Google Calendar", name);
  notices::alert_or_hold(r.app, notices::workspace_name_by_id(r.app, r.ws), "Calendar is read-only", body, "alert");
}

// Posts an entry that has no event yet and ties the two together by the id in the reply. The POST
// carries nothing that marks a repeat as one, so an accepted create must not stay dirty, even when
// it could not be linked here.
std::optional<Cut> create_event(Round& r, const DirtyEntryRow& row, const EventBody& body) {
  auto s = send(r, "POST", r.base, body.body);
  if (!s.reply) return Cut{s.transport_error};
  const auto& reply = *s.reply;
  if (reply.success()) {
    const Json j = Json::parse(reply.body, nullptr, false);
    const std::string id = j.is_object() && j.contains("id") && j["id"].is_string() ? j["id"].get<std::string>() : "";
    bool linked = false;
    if (!id.empty()) {
      locked(r, "extcal: push create", [&](store::Db& db) {
        // COALESCE marks an entry without an origin as 'local' and leaves one that is set. Empty
        // notes are stored as '' and not null, because notes_differ_from_sent reads a null
        // prov_notes as "nothing was ever sent from here".
        linked = static_cast<bool>(db.execute(
            "UPDATE calendar_entries SET external_provider = ?2, external_id = ?3, etag = ?4, "
            "external_calendar_id = ?5, external_origin = COALESCE(external_origin, 'local'), sync_state = 'synced', "
            "prov_notes = ?6 WHERE id = ?1",
            row.id, r.provider, id, etag_of(j, r.microsoft()), r.calendar_id, row.notes.value_or("")));
        // The entry may have been deleted while the POST was running. The statement then succeeds
        // but changes no row, and the event must not be taken as linked.
        linked = linked && db.changes() == 1;
        if (linked && r.microsoft() && body.body.contains("recurrence")) remember_outlook_series(db, r.ws, id);
      });
    }
    // Counted before the link is judged: the event exists at the provider either way.
    ++r.sent;
    if (!linked) {
      // Sending it again would make a second event there.
      locked(r, "extcal: push create", [&](store::Db& db) { set_entry_sync_state(db, row.id, "local_only"); });
      logf("extcal: \"{}\" created at {} but not linked here - kept in Zorvane", row.title,
           r.microsoft() ? "Outlook" : "Google Calendar");
    }
    return std::nullopt;
  }
  logf("extcal: POST \"{}\" -> HTTP {}: {}", row.title, reply.status, first_chars(reply.body, 300));
  // Tested first because Outlook's refusal is a 400, and the last branch below would turn each
  // such entry into local_only. Here the entry stays dirty.
  if (is_read_only_refusal(r.microsoft(), reply.status, first_chars(reply.body, 300))) {
    mark_calendar_read_only(r);
    return std::nullopt;
  }
  if (rate_limited(reply)) {
    strike(r, reply);
    return std::nullopt;
  }
  const int st = reply.status;
  // A lasting refusal of this one entry, such as a 400, takes it out of the queue. 401, 403, 408,
  // 429 and 5xx leave it dirty.
  if (st >= 400 && st < 500 && st != 401 && st != 403 && st != 408 && st != 429) {
    locked(r, "extcal: push create", [&](store::Db& db) { set_entry_sync_state(db, row.id, "local_only"); });
  }
  return std::nullopt;
}

// The provider changed the event since the version held: its copy is taken here.
void take_provider_copy(Round& r, const DirtyEntryRow& row, const std::string& url) {
  logf("extcal: 412 on \"{}\" - the provider's version is taken", row.title);
  auto req = provider_request("GET", url);
  req.headers.emplace_back("Authorization", "Bearer " + r.token);
  if (r.microsoft()) req.headers.emplace_back("Prefer", "outlook.timezone=\"UTC\"");
  auto got = provider_http_client().send(req);
  // Nothing has been written at this point, so an unreadable copy leaves the entry dirty with the
  // user's edit intact.
  if (!got || !got->success()) return;
  const Json copy = Json::parse(got->body, nullptr, false);
  if (!copy.is_object()) return;
  // A Google series whose recurrence cannot be turned into a rule is not taken over, as the upsert
  // would replace the entry with something it does not describe. Only the guest list is refreshed,
  // and the entry counts as synced only when that reports success.
  if (!r.microsoft() && member(copy, "recurrence") && !google_recurrence_rule(member(copy, "recurrence"))) {
    locked(r, "extcal: push conflict", [&](store::Db& db) {
      if (refresh_authored_attendee_emails(db, r.ws, *row.external_id, copy)) {
        (void)db.execute("UPDATE calendar_entries SET sync_state = 'synced' WHERE id = ?1", row.id);
      }
    });
    logf("extcal: \"{}\" - Google reshaped this series; kept as it is here", row.title);
    return;
  }
  const ProviderEvent event = r.microsoft() ? map_graph_event(copy, *row.external_id, {})
                                            : google_provider_event(copy, *row.external_id, true);
  locked(r, "extcal: push conflict", [&](store::Db& db) {
    (void)upsert_provider_event(db, r.ws, r.provider, event, r.account_id);
  });
  // The entry here may now look different, so this counts as a change although the PATCH was
  // refused.
  ++r.sent;
}

// Patches the event of an entry that is already linked; `row.external_id` must be set, as it is
// used without a test. The body is taken by value because the notes are added to it further down.
std::optional<Cut> update_event(Round& r, const DirtyEntryRow& row, EventBody body) {
  const std::string url = r.base + "/" + sync::percent_encode(*row.external_id);
  // True when an Outlook patch carries a recurrence, which turns a single event into a series. Its
  // id is remembered once the patch is accepted.
  const bool series = r.microsoft() && body.body.contains("recurrence");
  if (r.microsoft()) {
    // Outlook's copy first: one with guests or a series master is never overwritten.
    const auto checked = check_event(r, url);
    switch (checked.verdict) {
      case EventCheck::HasGuests:
      case EventCheck::SeriesMaster: {
        const bool guests = checked.verdict == EventCheck::HasGuests;
        // With the guest list stored, settle_unpushable_dirty counts the entry among those whose
        // edits are not pushed. For a series master there is no list to store, so none is passed.
        locked(r, "extcal: push update", [&](store::Db& db) {
          (void)set_entry_attendees(db, row.id, guests ? checked.guests : std::nullopt);
        });
        logf("CAL-WB: \"{}\" not sent - its Outlook copy is {} - guarded", row.title,
             guests ? "a meeting with guests" : "a series master");
        return std::nullopt;
      }
      case EventCheck::RateLimited: note_check_limit(r, checked); return std::nullopt;
      case EventCheck::CheckFailed:
        logf("extcal: patch for \"{}\" kept - the item could not be checked", row.title);
        return std::nullopt;
      case EventCheck::Clear:
      case EventCheck::NotOrganiser:
        // A series master was turned away above, so another type here means one date of a series,
        // such as "occurrence", which cannot carry a recurrence of its own. A reply without a type
        // is let through.
        if (series && checked.type && *checked.type != "singleInstance") {
          locked(r, "extcal: push update", [&](store::Db& db) { set_entry_sync_state(db, row.id, "local_only"); });
          logf("extcal: \"{}\" stays in Zorvane - its Outlook copy is one occurrence of a series and cannot repeat by "
               "itself",
               row.title);
          return std::nullopt;
        }
        break;
      // Goes on to the PATCH on purpose of one ending: its 404 or 410 leads to the branch that
      // removes the entry, so that step exists in one place.
      case EventCheck::Gone: break;
    }
  }

  // Notes go only while the provider's description is still what was last sent from here.
  std::optional<std::string> notes_sent;
  if (notes_differ_from_sent(row.notes, row.prov_notes)) {
    std::optional<std::string> description;
    // When false, the rest of the patch still goes out without the notes. prov_notes then keeps
    // its old value, so the notes still count as different the next time this entry is pushed.
    bool readable = true;
    // With nothing sent before there is no earlier text to compare with, so the extra request is
    // saved and notes_for_update decides from the notes alone.
    if (row.prov_notes) {
      auto req = provider_request(
          "GET", url + (r.microsoft() ? "?$select=body,seriesMasterId"
                                      : "?fields=description,recurringEventId,hangoutLink,"
                                        "conferenceData(entryPoints(entryPointType,uri,label))"));
      req.headers.emplace_back("Authorization", "Bearer " + r.token);
      // Asks for the body as plain text. Compared as HTML, the markup alone would make an
      // untouched description look changed.
      if (r.microsoft()) req.headers.emplace_back("Prefer", "outlook.body-content-type=\"text\"");
      auto got = provider_http_client().send(req);
      std::string why;
      if (!got) why = got.error().text;
      else if (!got->success()) why = fmt::format("HTTP {}", got->status);
      Json j;
      if (why.empty()) {
        j = Json::parse(got->body, nullptr, false);
        if (j.is_discarded()) why = "not JSON";
      }
      if (!why.empty()) {
        readable = false;
        logf("CAL-NOTES: \"{}\" - notes kept for the next push, the description there could not be read ({})",
             row.title, why);
      } else if (r.microsoft()) {
        description = graph_body_text(j);
      } else {
        const auto d = string_member(j, "description");
        description = event_body_text("google", d.value_or(""), false);
      }
    }
    if (readable) {
      const auto decision = notes_for_update(row.notes, row.prov_notes, description);
      // Only the notes are held back in this case; the title, times and other fields in the patch
      // are still sent.
      if (decision.kind == NotesDecision::Guarded) {
        logf("CAL-NOTES: \"{}\" - notes not sent, the description was changed in {} since Zorvane last sent it",
             row.title, r.microsoft() ? "Outlook" : "Google Calendar");
      } else if (decision.kind == NotesDecision::Send) {
        if (r.microsoft()) body.body["body"] = {{"contentType", "text"}, {"content", decision.text}};
        else body.body["description"] = decision.text;
        // Set only when the notes are part of the patch. It stays null otherwise, and the COALESCE
        // in the update below then keeps the earlier prov_notes.
        notes_sent = decision.text;
      }
    }
  }

  // Sent without If-Match: a change there to what this entry does not send (its
  // description, a guest's answer) must not cost the user's edit here.
  auto s = send(r, "PATCH", url, body.body);
  if (!s.reply) return Cut{s.transport_error};
  const auto& reply = *s.reply;
  std::string fields;
  // Collects the names of the fields for the log line, not their contents.
  for (const auto& [k, v] : body.body.items()) fields += (fields.empty() ? "" : ",") + k;
  logf("extcal: PATCH \"{}\" ({}) -> HTTP {}", row.title, fields, reply.status);
  const int st = reply.status;
  if (reply.success()) {
    const Json j = Json::parse(reply.body, nullptr, false);
    const std::string tag = etag_of(j, r.microsoft());
    // A reply without a tag clears the stored etag, since the old one no longer names what the
    // provider holds after an accepted patch.
    locked(r, "extcal: push update", [&](store::Db& db) {
      (void)db.execute(
          "UPDATE calendar_entries SET etag = ?2, sync_state = 'synced', prov_notes = COALESCE(?3, prov_notes) "
          "WHERE id = ?1",
          row.id, tag.empty() ? std::nullopt : std::optional(tag), notes_sent);
      if (series) remember_outlook_series(db, r.ws, *row.external_id);
    });
    if (notes_sent) {
      const auto held = j.is_object() ? string_member(j, r.microsoft() ? "bodyPreview" : "description") : std::nullopt;
      logf("CAL-NOTES: \"{}\" - notes sent; the provider now holds \"{}\"", row.title, first_chars(held.value_or(""), 60));
    }
    if (series) logf("extcal: \"{}\" now repeats in Outlook", row.title);
    ++r.sent;
  } else if (st == 404 || st == 410) {
    // Deleted there: the entry goes here too, without a tombstone.
    locked(r, "extcal: push update", [&](store::Db& db) {
      (void)db.execute("DELETE FROM calendar_entries WHERE id = ?1", row.id);
    });
    ++r.sent;
  } else if (st == 412) {
    take_provider_copy(r, row, url);
  } else if (st == 401 || st == 403 || st == 408 || st == 429 || st < 400 || st > 499) {
    // These answers leave the entry dirty, so the edit is not lost and can go out in another
    // round.
    logf("extcal: patch failed HTTP {} for \"{}\" \u2014 {}", st, row.title, first_chars(reply.body, 300));
    // A 403 is a limit only when it says so; any other stays dirty without a pause.
    if (rate_limited(reply)) strike(r, reply);
  } else {
    // What is left are lasting refusals such as a 400. The entry is marked synced so that the same
    // patch is not sent over and over; its values here stay as the user set them.
    locked(r, "extcal: push update", [&](store::Db& db) { set_entry_sync_state(db, row.id, "synced"); });
    const bool all_day = r.microsoft() ? body.body.value("isAllDay", false)
                                       : body.body.contains("start") && body.body["start"].contains("date") &&
                                             !body.body["start"]["date"].is_null();
    logf("extcal: patch REFUSED HTTP {} for \"{}\" (all_day={}) - change abandoned - {}", st, row.title,
         all_day ? "true" : "false", first_chars(reply.body, 200));
  }
  return std::nullopt;
}

}  // namespace

// Judges a Google event by the first rule that fits: cancelled, then another organiser, then
// guests. A meeting with guests that someone else runs is therefore NotOrganiser and not
// HasGuests, which keeps consented changes from being sent to it.
EventCheck classify_google_event(int status, const Json& body) {
  if (status >= 200 && status <= 299) {
    if (!body.is_object()) return EventCheck::CheckFailed;
    if (body.value("status", Json()) == "cancelled") return EventCheck::Gone;
    // An organiser that is named must be marked "self": true; anything else counts as someone
    // else's event. An event that names no organiser is not refused here.
    if (auto o = body.find("organizer"); o != body.end() && !(o->is_object() && o->value("self", Json()) == true)) {
      return EventCheck::NotOrganiser;
    }
    return attendee_emails_json(body, ProviderKind::google) ? EventCheck::HasGuests : EventCheck::Clear;
  }
  if (status == 404 || status == 410) return EventCheck::Gone;
  if (status == 429) return EventCheck::RateLimited;
  return EventCheck::CheckFailed;
}

// The Outlook counterpart, with the series master first, because acting on that id would touch
// every date of the series whoever runs it and whether or not it has guests.
EventCheck classify_graph_event(int status, const Json& body) {
  if (status >= 200 && status <= 299) {
    if (!body.is_object()) return EventCheck::CheckFailed;
    if (body.value("type", Json()) == "seriesMaster") return EventCheck::SeriesMaster;
    // Only an explicit false refuses. A reply without the field compares null with false, which is
    // unequal, and moves on to the guest test.
    if (body.value("isOrganizer", Json()) == false) return EventCheck::NotOrganiser;
    return attendee_emails_json(body, ProviderKind::microsoft) ? EventCheck::HasGuests : EventCheck::Clear;
  }
  if (status == 404 || status == 410) return EventCheck::Gone;
  if (status == 429) return EventCheck::RateLimited;
  return EventCheck::CheckFailed;
}

// Lowers A to Z only and leaves other bytes alone, so UTF-8 text is not damaged. A 403 that says
// "need to have writer access" is true for Google, while a 403 about a rate limit is false and is
// left for rate_limited to judge.
bool is_read_only_refusal(bool microsoft, int status, std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (microsoft) return status == 400 && lower.find("read-only calendar") != std::string::npos;
  return status == 403 &&
         (lower.find("writer access") != std::string::npos || lower.find("requiredaccesslevel") != std::string::npos);
}

// ---- consented write-backs -------------------------------------------------------------------

namespace {

bool names_field(const std::vector<std::string>& fields, std::string_view name) {
  return std::find(fields.begin(), fields.end(), name) != fields.end();
}
// Start, end and the all-day flag move as one group: a change to one of them sends and records all
// three, so the provider is not left with a new start and an old end.
bool names_time_group(const std::vector<std::string>& fields) {
  return names_field(fields, "start") || names_field(fields, "end") || names_field(fields, "all_day");
}

// Outlook's "dateTime" of a time asked for in UTC ("%Y-%m-%dT%H:%M:%S" and any fraction).
std::optional<std::int64_t> graph_utc_seconds(const Json& event, const char* key) {
  const Json* t = member(event, key);
  if (!t) return std::nullopt;
  const auto text = string_member(*t, "dateTime");
  // The first 19 characters hold the date and time to the second. "2024-03-01T09:30:00.0000000"
  // loses its fraction here and gives 1709285400; anything shorter gives no time.
  if (!text || text->size() < 19) return std::nullopt;
  std::istringstream in(text->substr(0, 19));
  date::sys_seconds at{};
  in >> date::parse("%Y-%m-%dT%H:%M:%S", at);
  if (in.fail()) return std::nullopt;
  return at.time_since_epoch().count();
}

// Unicode white space at both ends (the ASCII set, no-break and the wide spaces).
std::string trim_unicode(std::string_view t) {
  // Returns how many bytes the white space character at the front takes, or 0 if there is none.
  // Removing whole characters keeps the rest valid UTF-8, and the 0 for an empty view ends the
  // loops when the text is nothing but white space.
  auto space_at_front = [](std::string_view s) -> std::size_t {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (s.starts_with("\xC2\x85") || s.starts_with("\xC2\xA0")) return 2;
    if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80) {
      const auto d = static_cast<unsigned char>(s[2]);
      if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (s.starts_with("\xE2\x81\x9F") || s.starts_with("\xE3\x80\x80") || s.starts_with("\xE1\x9A\x80")) return 3;
    return 0;
  };
  auto space_at_back = [](std::string_view s) -> std::size_t {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s.back());
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (s.ends_with("\xC2\x85") || s.ends_with("\xC2\xA0")) return 2;
    // Seen from the end, a wide space is recognised by its last three bytes together. Looking at
    // the final byte alone could cut into an ordinary character that ends in the same byte.
    if (s.size() >= 3) {
      const std::string_view tail = s.substr(s.size() - 3);
      if (static_cast<unsigned char>(tail[0]) == 0xE2 && static_cast<unsigned char>(tail[1]) == 0x80) {
        const auto d = static_cast<unsigned char>(tail[2]);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
      }
      if (tail == "\xE2\x81\x9F" || tail == "\xE3\x80\x80" || tail == "\xE1\x9A\x80") return 3;
    }
    return 0;
  };
  while (auto n = space_at_front(t)) t.remove_prefix(n);
  while (auto n = space_at_back(t)) t.remove_suffix(n);
  return std::string(t);
}

}  // namespace

// Holds only what the user agreed to change: with fields {"title"} the Outlook patch is just
// {"subject": ...}, and times edited at the provider stay as they are. It starts as an object so
// that an empty result is {} and not null.
Json build_writeback_patch(const WritebackRow& row, bool microsoft) {
  Json out = Json::object();
  const bool title = names_field(row.fields, "title");
  const bool time = names_time_group(row.fields);
  if (microsoft) {
    if (title) out["subject"] = row.title;
    if (time) {
      out["start"] = row.all_day ? graph_all_day_time(row.start_unix) : graph_utc_time(row.start_unix);
      out["end"] = row.all_day ? graph_all_day_time(row.end_unix) : graph_utc_time(row.end_unix);
      // Outlook keeps the all-day flag in a field of its own, so it must go along with the times.
      // For Google the flag is part of how start and end are written.
      out["isAllDay"] = row.all_day;
    }
  } else {
    if (title) out["summary"] = row.title;
    if (time) {
      out["start"] = google_event_time(row.start_unix, row.all_day, row.tz, true);
      out["end"] = google_event_time(row.end_unix, row.all_day, row.tz, true);
    }
  }
  return out;
}

WritebackRecheck classify_writeback_recheck(std::optional<int> status, std::string_view body, bool microsoft,
                                            const WritebackRow& row) {
  using K = WritebackRecheckKind;
  // Compares the event as it is now with `row.base`, the provider's values noted with the queued
  // change, to tell a real clash from a change elsewhere in the event. Only FieldsUntouched allows
  // a repeat, and it carries the tag to send against.
  if (!status) return {K::CheckFailed, {}};
  if (*status >= 200 && *status <= 299) {
    const Json j = Json::parse(body, nullptr, false);
    if (!j.is_object()) return {K::CheckFailed, {}};
    PulledFields now;
    std::optional<std::string> etag;
    if (!microsoft) {
      // Google can still answer for a deleted event and give it the status "cancelled", so a 200
      // does not prove that the event is there.
      if (string_member(j, "status") == "cancelled") return {K::Gone, {}};
      now.title = string_member(j, "summary").value_or("");
      const auto s = provider_event_time(j, "start");
      const auto e = provider_event_time(j, "end");
      // A time that is absent leaves the optional empty, so it is compared as "no time" and not as
      // zero.
      if (s.has_time) now.start = s.instant;
      if (e.has_time) now.end = e.instant;
      now.all_day = s.all_day;
      etag = string_member(j, "etag");
    } else {
      now.title = string_member(j, "subject").value_or("");
      now.start = graph_utc_seconds(j, "start");
      now.end = graph_utc_seconds(j, "end");
      now.all_day = bool_member(j, "isAllDay").value_or(false);
      etag = string_member(j, "@odata.etag");
    }
    // Without a tag the repeat could not be made conditional, so the provider's copy is treated as
    // changed and wins.
    if (!etag) return {K::SameFieldsChanged, {}};
    // Suppose the base title is "Standup" and the event is still called "Standup", but a guest has
    // answered: the tag differs, the field does not, and the change may be sent again against the
    // new tag.
    if (writeback_base_unchanged(row.fields, row.base, now)) return {K::FieldsUntouched, *etag};
    return {K::SameFieldsChanged, {}};
  }
  if (*status == 403 && is_rate_limit_error(body)) return {K::RateLimited, {}};
  if (*status == 404 || *status == 410) return {K::Gone, {}};
  if (*status == 429) return {K::RateLimited, {}};
  return {K::CheckFailed, {}};
}

void record_writeback_sent(store::Db& db, const WritebackRow& row, const std::optional<std::string>& new_etag,
                           const std::optional<std::string>& if_match) {
  // After an accepted write-back, stores the new tag and, where the chain allows, moves the prov_
  // columns to the values sent. Only the groups named in `fields` move, so a title change leaves
  // the recorded times alone.
  ExtcalApplying applying(db);
  // The snapshot moves only along a known chain: the version sent against is the one it holds.
  constexpr const char* G = "(?2 IS NOT NULL AND ?4 IS NOT NULL AND prov_etag IS ?4)";
  // The right-hand sides see the row as it was before the update, so each CASE tests the old
  // prov_etag although the statement also assigns it. With prov_etag "A", sent against "A" and
  // answered "B", the snapshot moves to "B". Sent against "B" after a re-check while prov_etag is
  // still "A", only etag and sync_state change.
  const std::string sql = fmt::format(
      "UPDATE calendar_entries SET etag = COALESCE(?2, etag), sync_state = 'synced',"
      " prov_title = CASE WHEN {0} AND ?3 THEN ?5 ELSE prov_title END,"
      " prov_start = CASE WHEN {0} AND ?6 THEN ?7 ELSE prov_start END,"
      " prov_end = CASE WHEN {0} AND ?6 THEN ?8 ELSE prov_end END,"
      " prov_all_day = CASE WHEN {0} AND ?6 THEN ?9 ELSE prov_all_day END,"
      " prov_etag = CASE WHEN {0} THEN ?2 ELSE prov_etag END,"
      " prov_written_back = CASE WHEN {0} AND (?3 OR ?6) THEN 1 ELSE prov_written_back END"
      " WHERE id = ?1",
      G);
  (void)db.execute(sql, row.entry_id, new_etag, names_field(row.fields, "title") ? 1 : 0, if_match, row.title,
                   names_time_group(row.fields) ? 1 : 0, row.start_unix, row.end_unix, row.all_day ? 1 : 0);
}

std::int64_t rebase_queued_writeback(store::Db& db, const WritebackRow& row, const std::string& new_etag,
                                     const std::optional<std::string>& if_match) {
  // Gives changes still queued for the entry the new tag and the sent values as their base. Say
  // the base title is "A", "B" was just sent and "C" is waiting: without this a re-check of "C"
  // would find "B" where it expects "A" and drop it as the provider's own edit. Rows holding some
  // other tag are left alone.
  if (!db.execute("UPDATE extcal_writeback SET etag = ?2, base_title = CASE WHEN ?5 THEN ?6 ELSE base_title END, "
                  "base_start = CASE WHEN ?7 THEN ?8 ELSE base_start END, base_end = CASE WHEN ?7 THEN ?9 ELSE "
                  "base_end END, base_all_day = CASE WHEN ?7 THEN ?10 ELSE base_all_day END WHERE entry_id = ?1 AND "
                  "(etag IS ?3 OR etag IS ?4)",
                  row.entry_id, new_etag, row.etag, if_match, names_field(row.fields, "title") ? 1 : 0, row.title,
                  names_time_group(row.fields) ? 1 : 0, row.start_unix, row.end_unix, row.all_day ? 1 : 0)) {
    return 0;
  }
  return db.changes();
}

// Returns how many rows changed, with 0 for a failed statement too. IS NOT 0 also takes in a null
// flag and leaves out rows already at 0, so a repeated call reports 0.
std::int64_t clear_is_organizer(store::Db& db, const std::string& entry_id) {
  ExtcalApplying applying(db);
  auto changed = sync::without_journal(db, [&]() -> Result<std::int64_t> {
    if (auto w = db.execute("UPDATE calendar_entries SET is_organizer = 0 WHERE id = ?1 AND is_organizer IS NOT 0",
                            entry_id);
        !w) {
      return std::unexpected(w.error());
    }
    return db.changes();
  });
  return changed ? *changed : 0;
}

bool writeback_still_queued(commands::AppHandle& app, const std::string& ws, const WritebackRow& row) {
  auto l = app.states().get<DbState>().lock("extcal: push write-back queued");
  // Without the lock nothing can be confirmed, so the answer is no: the change is not sent now,
  // and its row stays in the table.
  if (!l) return false;
  store::Db& db = **l;
  // Read again for each row, so switching the workspace to "never" during a round stops the
  // changes not yet sent.
  if (writeback_mode(db, ws) == "never") return false;
  // Compares the same values as end_writeback_row. A change that was edited since the round began
  // no longer matches and counts as withdrawn in its old form, while the new row stays queued.
  auto found = db.query_value<std::int64_t>(
      "SELECT 1 FROM extcal_writeback WHERE entry_id = ?1 AND fields = ?2 AND start_unix IS ?3 AND end_unix IS ?4 "
      "AND title IS ?5 AND all_day = ?6",
      row.entry_id, join_fields(row.fields), row.start_unix, row.end_unix, row.title, row.all_day ? 1 : 0);
  return found && *found;
}

bool tombstone_still_queued(commands::AppHandle& app, const std::string& ws, const std::string& provider,
                            const std::string& external_id, bool from_provider) {
  auto l = app.states().get<DbState>().lock("extcal: push tombstone queued");
  if (!l) return false;
  store::Db& db = **l;
  // The setting governs changes to imported events. Deletes of the workspace's own entries go out
  // in any mode.
  if (from_provider && writeback_mode(db, ws) == "never") return false;
  auto found = db.query_value<std::int64_t>(
      "SELECT 1 FROM extcal_tombstones\n          WHERE provider = ?1 AND external_id = ?2 AND workspace_id = ?3 AND "
      "origin IS ?4",
      provider, external_id, ws, std::string(from_provider ? "provider" : "local"));
  // The first test covers a failed query, the second a query that found no row; in both cases the
  // delete is not sent.
  return found && *found;
}

void refuse_series_master_delete(store::Db& db, const std::string& ws, const std::string& provider,
                                 const std::string& external_id) {
  // Clears the queued delete and any queued change for the series first, so nothing more is sent
  // for it even if the entry is kept. The imported entry is removed only when the user has added
  // nothing of their own to it.
  ExtcalApplying applying(db);
  (void)db.execute("DELETE FROM extcal_tombstones WHERE provider = ?1 AND external_id = ?2", provider, external_id);
  (void)db.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1 AND provider = ?2 AND external_id = ?3", ws,
                   provider, external_id);
  auto id = db.query_value<std::string>(
      "SELECT id FROM calendar_entries\n              WHERE workspace_id = ?1 AND external_provider = ?2 AND "
      "external_id = ?3\n                AND COALESCE(external_origin, 'provider') = 'provider'",
      ws, provider, external_id);
  if (!id || !*id) return;
  // What the user added to the imported copy keeps it here.
  if (entry_has_local_work(db, **id)) return;
  (void)db.execute("DELETE FROM calendar_entries\n          WHERE workspace_id = ?1 AND external_provider = 'ms' AND "
                   "external_id = ?2\n            AND COALESCE(external_origin, 'provider') = 'provider'",
                   ws, external_id);
}

std::string writeback_mode(store::Db& db, const std::string& ws) { return writeback_pref(db, ws); }

// Only a stored "0" turns the export off; a workspace that has no such setting exports.
bool export_local_enabled(store::Db& db, const std::string& ws) { return extcal_setting(db, ws, "export_local") != "0"; }

std::string event_url(bool microsoft, const std::string& base, const std::string& calendar_id,
                      const std::string& event_id) {
  // Both ids are percent-encoded, as a "/" or "?" inside one would otherwise change which address
  // is asked.
  return base + (microsoft ? "/v1.0/me/calendars/" : "/calendar/v3/calendars/") + sync::percent_encode(calendar_id) +
         "/events/" + sync::percent_encode(event_id);
}

// ---- earlier exports --------------------------------------------------------------------------

std::set<std::string> missing_export_ids(store::Db& db, const std::string& ws, const std::string& calendar_id) {
  std::set<std::string> out;
  const auto stored = extcal_setting(db, ws, "bfmiss");
  if (!stored) return out;
  const Json j = Json::parse(*stored, nullptr, false);
  // The list belongs to the calendar it was made for. After the user picks another calendar it
  // reads as empty, so ids absent from the earlier one are asked about again.
  if (!j.is_object() || string_member(j, "cal") != calendar_id) return out;
  const Json* ids = member(j, "ids");
  if (!ids || !ids->is_array()) return out;
  for (const auto& v : *ids) {
    if (v.is_string()) out.insert(v.get<std::string>());
  }
  return out;
}

// Writes the calendar id on the entries whose events were found there and remembers the ids that
// were not. A row in neither set got no clear answer and is left as it was. Returns the number of
// entries stamped.
std::int64_t stamp_confirmed_exports(store::Db& db, const std::string& ws, const std::string& calendar_id,
                                     const std::vector<ExportedIdRow>& rows, const std::set<std::string>& present,
                                     const std::set<std::string>& absent) {
  std::int64_t stamped = 0;
  bool any_absent = false;
  {
    ExtcalApplying applying(db);
    for (const auto& r : rows) {
      if (absent.contains(r.external_id)) any_absent = true;
      if (!present.contains(r.external_id)) continue;
      // The WHERE clause repeats the conditions because requests ran since the rows were read: an
      // entry that was relinked or stamped meanwhile is not touched.
      if (db.execute("UPDATE calendar_entries SET external_calendar_id = ?3\n                      WHERE id = ?1 AND "
                     "external_id = ?2 AND external_origin IS 'local'\n                        AND "
                     "external_calendar_id IS NULL",
                     r.id, r.external_id, calendar_id)) {
        stamped += db.changes();
      }
    }
  }
  if (any_absent) {
    // Adds to the ids already stored, with the set dropping duplicates. If the stored list was for
    // another calendar this starts empty, so the write below replaces that list.
    auto ids = missing_export_ids(db, ws, calendar_id);
    for (const auto& r : rows) {
      if (absent.contains(r.external_id)) ids.insert(r.external_id);
    }
    OrderedJson value;
    value["cal"] = calendar_id;
    value["ids"] = OrderedJson(std::vector<std::string>(ids.begin(), ids.end()));
    put_extcal_setting(db, ws, "bfmiss", value.dump());
  }
  return stamped;
}

// Finds out which earlier exports, stored without a calendar id, are really in the calendar now
// linked. It reads under the lock, asks the provider without it, then locks again to store the
// answers. It reports no errors: any failure just leaves the rows unconfirmed.
void confirm_earlier_exports(commands::AppHandle& app, const std::string& ws) {
  std::string provider, calendar;
  std::vector<ExportedIdRow> rows;
  {
    auto l = app.states().get<DbState>().lock("extcal: push confirm");
    if (!l) return;
    store::Db& db = **l;
    if (extcal_setting(db, ws, "status") != "connected") return;
    provider = extcal_setting(db, ws, "provider").value_or("google");
    auto cal = extcal_setting(db, ws, "calendar_id");
    if (!cal) return;
    calendar = *cal;
    rows = read_unconfirmed_exports(db, ws, provider, missing_export_ids(db, ws, calendar), 20);
  }
  // Returns before a token is asked for, so a workspace with nothing left to confirm causes no
  // request here.
  if (rows.empty()) return;
  auto token = extcal_access_token(app, ws);
  if (!token) return;
  auto origins = provider_endpoints(app);
  if (!origins) return;
  std::set<std::string> present, absent;
  if (provider == "ms") {
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.external_id);
    const auto out = graph_batch(origins->microsoft_graph, *token, calendar, ids, {"c"});
    present = out.present;
    // Refused and gone ids are put together: either way the calendar did not confirm the event.
    absent = out.refused;
    absent.insert(out.gone.begin(), out.gone.end());
  } else {
    for (const auto& r : rows) {
      auto req = provider_request("GET", event_url(false, origins->google_api, calendar, r.external_id) +
                                             "?fields=id,status");
      req.headers.emplace_back("Authorization", "Bearer " + *token);
      auto reply = provider_http_client().send(req);
      // No answer proves nothing, so the id goes into neither set. The same holds for statuses not
      // handled below, such as 401 or 500.
      if (!reply) continue;
      const int st = reply->status;
      if (reply->success()) {
        const Json j = Json::parse(reply->body, nullptr, false);
        if (j.is_object() && string_member(j, "status") == "cancelled") absent.insert(r.external_id);
        else if (j.is_object() && j.contains("id")) present.insert(r.external_id);
      } else if (st == 400 || st == 404 || st == 410) {
        absent.insert(r.external_id);
      } else if (st == 403 || st == 429) {
        // A 403 or 429 would probably meet the remaining ids as well, so the asking ends here. The
        // answers gathered so far are still stored.
        break;
      }
    }
  }
  auto l = app.states().get<DbState>().lock("extcal: push confirm");
  if (!l) return;
  store::Db& db = **l;
  // The answers belong to the calendar asked: a link changed meanwhile takes none of them.
  if (extcal_setting(db, ws, "status") != "connected" || extcal_setting(db, ws, "calendar_id") != calendar) return;
  const auto stamped = stamp_confirmed_exports(db, ws, calendar, rows, present, absent);
  std::size_t held = 0;
  for (const auto& r : rows) held += absent.contains(r.external_id) ? 1 : 0;
  if (stamped > 0 || held > 0) {
    logf("CAL-WB: {} - {} earlier export(s) confirmed in this calendar and stamped, {} held by another", ws, stamped,
         held);
  }
}

// ---- updates ----------------------------------------------------------------------------------

bool notes_differ_from_sent(const std::optional<std::string>& notes, const std::optional<std::string>& prov_notes) {
  const std::string t = trim_unicode(notes.value_or(""));
  // A null prov_notes means nothing was sent from here, so only real text counts: notes of "  "
  // trim to nothing and do not differ. With an earlier text, emptying the notes does count, which
  // lets the description be cleared there too.
  if (!prov_notes) return !t.empty();
  return timetrack::normalised_description(t) != timetrack::normalised_description(*prov_notes);
}

NotesDecision notes_for_update(const std::optional<std::string>& notes, const std::optional<std::string>& prov_notes,
                               const std::optional<std::string>& description) {
  const std::string t = trim_unicode(notes.value_or(""));
  // First sending of the notes: no description is compared, and empty notes give the default
  // decision, so nothing goes out.
  if (!prov_notes) return t.empty() ? NotesDecision{} : NotesDecision{NotesDecision::Send, t};
  const std::string sent_key = timetrack::normalised_description(*prov_notes);
  if (timetrack::normalised_description(t) == sent_key) return {};
  if (description) {
    const std::string there = timetrack::normalised_description(*description);
    // Suppose "Room 4" was sent before and the notes now say "Room 5". If the description there
    // reads "Bring slides", someone rewrote it and the notes are guarded. If it still reads "Room
    // 4" or is empty, nothing would be lost and "Room 5" is sent.
    if (!there.empty() && there != sent_key) return {NotesDecision::Guarded, {}};
  }
  return {NotesDecision::Send, t};
}

void remember_outlook_series(store::Db& db, const std::string& ws, const std::string& event_id) {
  auto list = read_msseries(db, ws);
  // An id already in the list keeps its place, so repeated patches of one series do not push the
  // others out.
  if (std::find(list.begin(), list.end(), event_id) != list.end()) return;
  list.push_back(event_id);
  // New ids go to the end, so the surplus is taken from the front: at 51 ids the first, the
  // oldest, is dropped.
  if (list.size() > 50) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - 50));
  write_msseries(db, ws, list);
}

std::int64_t requeue_outlook_series(store::Db& db, const std::string& ws, const std::optional<std::string>& account_id,
                                    bool owner) {
  ExtcalApplying applying(db);
  // Picks repeating entries that were kept local and have no event yet. With no account id,
  // "created_by = NULL" matches nothing, so only entries without a creator can qualify, and those
  // only for the workspace's owner.
  if (!db.execute("UPDATE calendar_entries SET sync_state = 'dirty'\n"
                  "        WHERE workspace_id = ?1 AND sync_state = 'local_only' AND external_id IS NULL\n"
                  "          AND recurrence_rule IS NOT NULL AND recurrence_rule <> ''\n"
                  "          AND project_id IS NULL AND type IN ('event', 'task')\n"
                  "          AND (start_unix IS NOT NULL OR planned_date IS NOT NULL)\n"
                  "          AND (created_by = ?2 OR (created_by IS NULL AND ?3 = 1))",
                  ws, account_id, owner ? 1 : 0)) {
    return 0;
  }
  return db.changes();
}

// ---- the round --------------------------------------------------------------------------------

sync::ExtcalPushOutcome extcal_push(commands::AppHandle& app, const std::string& ws) {
  // Kept in a local for the whole call, so two pushes do not send the same queue side by side. The
  // one that finds the workspace claimed returns an empty outcome and no error.
  auto claim = claim_extcal_round(ws);
  if (!claim) {
    logf("extcal: push {} skipped - round already in flight", ws);
    return {};
  }
  // Checked before any request is made, so a push within the wait set by an earlier limit leaves
  // the provider alone.
  if (const auto left = rate_limit_registry().rate_limit_cooldown_left(ws); left > 0) {
    logf("extcal: push {} skipped - rate-limit cooldown {}s left", ws, left);
    return {};
  }
  workspaces::note_recent_action(app, "extcal push " + ws);
  std::optional<std::string> account_id;
  if (auto* session = app.states().try_get<sync::SyncSession>()) account_id = sync::current_account_id(*session);
  bool owner = false;
  if (auto* cache = app.states().try_get<sync::MembershipCache>(); cache && sync::membership_cache_ready(*cache)) {
    const auto role = sync::cached_workspace_role(*cache, ws);
    // With a ready cache, a workspace that has no role in it counts as owned. Without a ready
    // cache `owner` stays false, and entries without a creator are not claimed on a guess.
    owner = !role || *role == "owner";
  }

  // Runs before the queues are read, so the reads below already see the calendar ids it stamps.
  confirm_earlier_exports(app, ws);

  Round r{app, ws, "google", {}, {}, {}};
  r.account_id = account_id;
  std::vector<DirtyEntryRow> dirty;
  std::vector<TombstoneRow> tombstones;
  std::vector<WritebackRow> writebacks;
  {
    // Tidying and reading share one lock, so the three lists show a single moment. Nothing in this
    // block talks to the provider.
    auto l = app.states().get<DbState>().lock("extcal: push");
    if (!l) return {0, "poisoned lock: another task failed inside"};
    store::Db& db = **l;
    if (store::get_app_setting(db, extcal_key(ws, "status")) != "connected") return {};
    auto cal = extcal_setting(db, ws, "calendar_id");
    if (!cal) return {0, "no calendar bound"};
    r.calendar_id = *cal;
    r.provider = is_microsoft(extcal_setting(db, ws, "provider")) ? "ms" : "google";
    // Queued work of another calendar or provider is never sent.
    drop_stale_extcal_queues(db, ws);
    (void)db.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1 AND provider IS NOT ?2", ws, r.provider);
    (void)db.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1 AND (provider IS NOT ?2 "
                     "OR entry_id NOT IN (SELECT id FROM calendar_entries))",
                     ws, r.provider);
    // The queues are emptied before they are read, so a change agreed to before the setting was
    // switched is not picked up below.
    if (writeback_mode(db, ws) == "never") {
      if (const auto dropped = purge_extcal_queues(db, ws); dropped > 0) {
        logf("CAL-WB: {} is set to never - {} waiting consented change(s) dropped", ws, dropped);
      }
    }
    // Must come before read_dirty_entries: marks on imported entries are settled here and so are
    // not taken as work to send.
    settle_unpushable_dirty(db, ws);
    const bool exporting = export_local_enabled(db, ws);
    if (!exporting) (void)settle_local_exports(db, ws, account_id, owner);
    auto t = read_tombstones(db, ws, r.provider, r.calendar_id);
    if (!t) return {0, t.error().message};
    tombstones = std::move(*t);
    // A calendar that refused writes is left alone until another one is chosen.
    if (exporting && !extcal_setting(db, ws, "readonly")) {
      // Repeating entries kept here before Outlook series were sent go out once.
      if (r.microsoft() && !extcal_setting(db, ws, "msseriesfix")) {
        // Runs before the dirty entries are read, so the entries it marks can go out in this same
        // round. The setting stored next keeps it to one run per workspace.
        const auto n = requeue_outlook_series(db, ws, account_id, owner);
        put_extcal_setting(db, ws, "msseriesfix", "1");
        if (n > 0) logf("extcal: push {} - {} repeating entr(ies) kept in Zorvane until now re-queued for Outlook", ws, n);
      }
      auto d = read_dirty_entries(db, ws, account_id, owner, r.provider, r.calendar_id);
      if (!d) return {0, d.error().message};
      dirty = std::move(*d);
    }
    auto w = read_consented_writebacks(db, ws, r.provider, r.calendar_id);
    if (!w) return {0, w.error().message};
    writebacks = std::move(*w);
  }
  if (dirty.empty() && tombstones.empty() && writebacks.empty()) return {};
  logf("extcal: push {} - {} dirty, {} tombstones, {} consented", ws, dirty.size(), tombstones.size(),
       writebacks.size());

  auto token = extcal_access_token(app, ws);
  if (!token) return {0, token.error().message};
  // One token serves the whole round. If it expires on the way, the 401 answers leave the
  // remaining rows queued and the entries dirty.
  r.token = std::move(*token);
  auto origins = provider_endpoints(app);
  if (!origins) return {0, origins.error().message};
  // Ends in "/events" without a slash: create_event posts to it as it is, while the other steps
  // add "/" and the encoded event id.
  r.base = r.microsoft()
               ? origins->microsoft_graph + "/v1.0/me/calendars/" + sync::percent_encode(r.calendar_id) + "/events"
               : origins->google_api + "/calendar/v3/calendars/" + sync::percent_encode(r.calendar_id) + "/events";

  // Deletes and consented changes come before the entries, so a calendar that refuses new entries
  // does not hold them up. A rate limit met in either drain does end the round for what follows.
  drain_tombstones(r, tombstones);
  drain_writebacks(r, writebacks);
  for (const auto& row : dirty) {
    if (r.stop || r.stop_creates) break;
    std::optional<EventBody> body;
    {
      // Locked afresh for each entry and released before the request, so other work can reach the
      // database while the provider is answering.
      auto l = app.states().get<DbState>().lock("extcal: push body");
      if (!l) return {r.sent, "poisoned lock: another task failed inside"};
      body = build_event_body(**l, row, r.microsoft());
    }
    // An entry for which no body can be built is passed over and keeps its state; the rest of the
    // list goes on.
    if (!body) continue;
    auto cut = row.external_id ? update_event(r, row, std::move(*body)) : create_event(r, row, *body);
    // What was sent before the failure still counts for the callers.
    if (cut) return {r.sent, cut->error};
  }
  // The noted limit is cleared only after a round that got something through and met no new limit.
  // A round with nothing sent proves nothing about it.
  if (!r.stop && r.sent > 0) rate_limit_registry().clear_rate_limit(ws);
  return {r.sent, std::nullopt};
}

void register_extcal_push(commands::StateRegistry& states) {
  // Puts the push into the sync seams as a callback, so the sync code can start one without naming
  // this function.
  sync::sync_seams(states).extcal_push = [](commands::AppHandle& app, const std::string& ws) {
    return extcal_push(app, ws);
  };
}

// ---- sync now ---------------------------------------------------------------------------------

namespace {

// What the workspace's entries look like before the passes, for the debug log.
void log_entry_states(commands::AppHandle& app, const std::string& ws) {
  auto l = app.states().get<DbState>().lock("extcal: sync-now states");
  if (!l) return;
  auto st = (*l)->prepare(
      "SELECT type, COALESCE(sync_state, 'null'), COUNT(*) FROM calendar_entries WHERE workspace_id = ?1 "
      "GROUP BY type, sync_state ORDER BY type, sync_state");
  if (!st || !st->bind_all(ws)) return;
  std::string list;
  while (true) {
    // A failed step gives up without logging a partial list, while a step without a row ends it.
    // The result reads like "event/dirty=3, task/synced=12".
    auto more = st->step();
    if (!more) return;
    if (!*more) break;
    list += fmt::format("{}{}/{}={}", list.empty() ? "" : ", ", st->text(0), st->text(1), st->int64(2));
  }
  logf("extcal: entry states \u2014 {}", list);
}

}  // namespace

Result<std::uint64_t> extcal_sync_now(commands::AppHandle& app, const std::string& ws) {
  logf("extcal: sync-now {}", ws);
  log_entry_states(app, ws);
  // The push goes first, so local edits and deletes get their chance at the provider before its
  // copies are read back. A failed push is only logged, and the pull still runs.
  const auto pushed = extcal_push(app, ws);
  if (pushed.error) logf("extcal: sync-now push failed \u2014 {}", *pushed.error);
  auto pulled = extcal_pull(app, ws);
  if (!pulled) {
    logf("extcal: sync-now pull failed \u2014 {}", pulled.error().message);
    // The push may already have changed entries here, so the screens are told even though the call
    // itself ends in an error.
    if (pushed.count > 0) app.emit("calendar-changed", nullptr);
    // The screens show the answer as it stands: the plain reason the link keeps, never
    // the request's own text with the calendar's address.
    std::string provider = "google";
    if (auto l = app.states().get<DbState>().lock("extcal: sync-now provider"); l) {
      if (is_microsoft(extcal_setting(**l, ws, "provider"))) provider = "ms";
    }
    return fail("{}", plain_pull_failure(provider, pulled.error().message));
  }
  const std::uint64_t sum = pushed.count + *pulled;
  if (sum > 0) app.emit("calendar-changed", nullptr);
  return sum;
}

void register_extcal_push_commands(commands::Dispatcher& d) {
  using namespace commands;
  // Registered as asynchronous, since the handler waits for a whole push and pull over the
  // network.
  d.add(command("extcal_sync_now", CommandKind::Async, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& a, const std::string& ws) { return extcal_sync_now(a, ws); }));
  register_writeback_commands(d);
}

}  // namespace zv::extcal

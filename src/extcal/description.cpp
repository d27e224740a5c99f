/*
 * Answers with the text of a calendar entry, read live from Google Calendar or Microsoft Graph, or
 * with its stored notes when it has no usable link or the read fails. The row and its Workspace's
 * binding are read under the database lock, which is released before any request; description_link
 * then decides whether and where the event can be read. Provider answers are held in a
 * process-wide cache with its own mutex, matched by entry id and etag, so a changed etag leads to
 * a new read. Stored notes are never cached. An answer must be cached before its notes comparison
 * is remembered, because the comparison is attached to the cached entry.
 */
#include "extcal/description.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "commands/command.h"
#include "core/log.h"
#include "extcal/body_text.h"
#include "extcal/link.h"
#include "extcal/services.h"
#include "extcal/tokens.h"
#include "store/db_state.h"
#include "sync/session.h"
#include "timetrack/description.h"
#include "timetrack/text.h"

namespace zv::extcal {

namespace {

// Changes A to Z only, whatever the locale. Bytes of longer UTF-8 characters pass through
// untouched.
std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Points into the object, so the result must not outlive it. A member that holds JSON null is
// found and gives a non-null pointer; callers still have to check the type.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing member, a null and a value of another type all read as an empty string.
std::string string_member(const Json& object, const char* key) {
  const Json* m = member(object, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// A value that is absent, not a string or not a web link gives no link. White space around the
// address is cut, since it is later written between angle brackets.
std::optional<MeetingLink> web_link(const Json* value, const char* label) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (!is_web_link(text)) return std::nullopt;
  return MeetingLink{label, std::string(timetrack::trim_white_space(text))};
}

}  // namespace

// Settings that were never stored stay empty here; description_link decides what their absence
// means.
ExtcalBinding extcal_binding(store::Db& db, std::string_view workspace_id) {
  ExtcalBinding b;
  b.provider = extcal_setting(db, workspace_id, "provider");
  b.status = extcal_setting(db, workspace_id, "status");
  b.calendar_id = extcal_setting(db, workspace_id, "calendar_id");
  return b;
}

// Where the event can be read, or nothing if it cannot: the entry must come from a provider, and
// its Workspace must be connected to that same provider.
std::optional<DescriptionLink> description_link(const DescriptionRow& row, const ExtcalBinding& binding,
                                                const std::optional<std::string>& account_id) {
  if (!row.external_provider || !row.external_id) return std::nullopt;
  // An absent status compares unequal to "connected", so a Workspace without a link is turned away
  // here too.
  if (binding.status != "connected" || !binding.provider || *binding.provider != *row.external_provider) {
    return std::nullopt;
  }
  // Another account's import is refused only when both accounts are known. A row without a
  // creator, or a signed-out session, passes.
  if (row.created_by && account_id && *row.created_by != *account_id) return std::nullopt;
  // The entry's own calendar comes first. An entry kept from calendar "old" after the Workspace
  // switched to "new" is still looked up in "old"; the binding serves entries that name none.
  const auto& calendar = row.external_calendar_id ? row.external_calendar_id : binding.calendar_id;
  if (!calendar) return std::nullopt;
  return DescriptionLink{*row.external_provider, *calendar, *row.external_id};
}

// The ordered type keeps the keys in the order they are set. Provider and reason are always
// present, as null when empty.
nlohmann::ordered_json serialize_event_description(const EventDescription& d) {
  nlohmann::ordered_json j;
  j["text"] = d.text;
  j["links"] = d.links;
  j["source"] = d.source;
  j["provider"] = d.provider ? nlohmann::ordered_json(*d.provider) : nlohmann::ordered_json(nullptr);
  j["reason"] = d.reason ? nlohmann::ordered_json(*d.reason) : nlohmann::ordered_json(nullptr);
  j["notesInDescription"] = d.notes_in_description;
  return j;
}

EventDescription description_result(std::string text, std::string source, std::optional<std::string> provider) {
  EventDescription d;
  // Has to run before the text is moved from on the next line.
  d.links = timetrack::extract_links(text);
  d.text = std::move(text);
  d.source = std::move(source);
  d.provider = std::move(provider);
  return d;
}

// The answer without the provider: the notes pass through the same clean-up as a fetched text, and
// the reason tells the caller why. The notes flag keeps its default, since the text is the notes.
EventDescription stored_description(const DescriptionRow& row, std::string reason) {
  std::string text = event_body_text(row.external_provider.value_or(""), row.notes.value_or(""), false);
  EventDescription d = description_result(std::move(text), "stored", row.external_provider);
  d.reason = std::move(reason);
  return d;
}

// True when the description begins with the notes, so that the same words need not be shown twice.
// Both sides are normalised first, so differences that the normalising removes do not count.
bool notes_in_description(std::string_view provider, const std::optional<std::string>& notes,
                          std::string_view description) {
  std::string key = timetrack::normalised_description(event_body_text(provider, notes.value_or(""), false));
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  // Shortened notes may end in dots or an ellipsis that the full text lacks. "Agenda and pla..."
  // loses its three dots one by one and then matches "Agenda and plan". The ellipsis character is
  // three bytes and is removed whole.
  while (!key.empty()) {
    if (key.back() == '.') key.pop_back();
    else if (key.ends_with(kEllipsis)) key.resize(key.size() - kEllipsis.size());
    else break;
  }
  // Every text starts with an empty key, so empty notes, or notes of dots alone, must be answered
  // here.
  if (key.empty()) return false;
  return timetrack::normalised_description(description).starts_with(key);
}

std::string google_description_text(const Json& event) {
  return event_body_text("google", string_member(event, "description"), false);
}

// Prefers hangoutLink and falls back to the conference's entry points. Each level may be missing
// or of the wrong type, which ends in no link rather than an error.
std::optional<MeetingLink> meeting_link(const Json& event) {
  if (auto meet = web_link(member(event, "hangoutLink"), kMeetLabel)) return meet;
  const Json* conference = member(event, "conferenceData");
  const Json* points = conference ? member(*conference, "entryPoints") : nullptr;
  if (!points || !points->is_array() || points->empty()) return std::nullopt;
  for (const Json& point : *points) {
    const Json* type = member(point, "entryPointType");
    if (!type || *type != "video") continue;
    // The first video entry decides: if its address is not a web link, later entries are not
    // tried.
    return web_link(member(point, "uri"), kVideoCallLabel);
  }
  return std::nullopt;
}

// Adds the link as a last paragraph unless the text already holds its address.
std::string append_meeting_link(std::string text, const std::optional<MeetingLink>& link) {
  if (!link) return text;
  std::string_view key_view;
  const std::string lower_url = ascii_lowered(link->url);
  key_view = lower_url;
  if (key_view.starts_with("https://")) key_view.remove_prefix(8);
  else if (key_view.starts_with("http://")) key_view.remove_prefix(7);
  while (key_view.ends_with('/')) key_view.remove_suffix(1);
  if (ascii_lowered(text).find(key_view) != std::string::npos) return text;
  std::string line = link->label + " <" + link->url + ">";
  if (text.empty()) return line;
  text += "\n\n";
  text += line;
  return text;
}

Result<Json> fetch_provider_event(sync::HttpClient& client, const ProviderRoots& roots, const std::string& token,
                                  std::string_view provider, std::string_view calendar_id, std::string_view event_id) {
  // The ids become path segments; a slash or question mark left as it is would change the address.
  const std::string cal = sync::percent_encode(calendar_id), id = sync::percent_encode(event_id);
  const bool ms = provider == "ms";
  std::string url;
  if (ms) {
    // Asks for just the body and the series id, the two members provider_text reads for this
    // provider.
    url = roots.microsoft_graph + "/v1.0/me/calendars/" + cal + "/events/" + id + "?$select=body,seriesMasterId";
  } else {
    url = roots.google_api + "/calendar/v3/calendars/" + cal + "/events/" + id +
          "?fields=description,recurringEventId,hangoutLink,conferenceData(entryPoints(entryPointType,uri,label))";
  }
  auto req = provider_request("GET", url);
  // Graph sends bodies as HTML unless this header asks for plain text.
  if (ms) req.headers.emplace_back("Prefer", "outlook.body-content-type=\"text\"");
  req.headers.emplace_back("Authorization", "Bearer " + token);
  auto reply = client.send(req);
  // Three failures are told apart: no reply at all, a status that is not a success, and a body
  // that could not be read in spite of a good status.
  if (!reply) return fail("{}", reply.error().text);
  if (!reply->success()) return fail("HTTP {}", reply->status);
  if (!reply->body_read) return fail("{}", sync::kDecodeText);
  return sync::parse_reply_json(reply->body);
}

// ---- the cache -------------------------------------------------------------------------------

namespace {

// The answer is stored before its notes flag is worked out. A hit fills the flag in from notes_in,
// or compares again when the provider or the notes have changed.
struct CachedDescription {
  std::string entry_id;
  std::optional<std::string> etag;
  EventDescription answer;
  // The notes last compared with the answer's text, and the outcome: comparing a long
  // description costs more than the rest of a hit, and the notes rarely change while the
  // etag stays.
  std::optional<std::pair<std::string, std::optional<std::string>>> compared;
  bool notes_in = false;
};

struct DescriptionCache {
  std::mutex mutex;
  std::deque<CachedDescription> entries;  // oldest first
};

// Built on first use; the language makes that safe when several threads arrive at once.
DescriptionCache& description_cache() {
  static DescriptionCache cache;
  return cache;
}

}  // namespace

namespace {

// Returns a copy, because another thread may drop or replace the entry once the mutex is released.
// Two absent etags count as equal.
std::optional<CachedDescription> cached_entry(std::string_view entry_id, const std::optional<std::string>& etag) {
  auto& cache = description_cache();
  std::lock_guard l(cache.mutex);
  for (const auto& e : cache.entries) {
    if (e.entry_id == entry_id && e.etag == etag) return e;
  }
  return std::nullopt;
}

// Keeps the outcome of comparing these notes with the entry's cached answer.
void remember_comparison(std::string_view entry_id, const std::optional<std::string>& etag, std::string provider,
                         std::optional<std::string> notes, bool notes_in) {
  auto& cache = description_cache();
  std::lock_guard l(cache.mutex);
  for (auto& e : cache.entries) {
    if (e.entry_id == entry_id && e.etag == etag) {
      // If the entry was replaced or pushed out since the answer was read, the loop finds no match
      // and the outcome is dropped; the next hit then compares again.
      e.compared.emplace(std::move(provider), std::move(notes));
      e.notes_in = notes_in;
      return;
    }
  }
}

}  // namespace

std::optional<EventDescription> cached_description(std::string_view entry_id, const std::optional<std::string>& etag) {
  auto hit = cached_entry(entry_id, etag);
  if (!hit) return std::nullopt;
  return std::move(hit->answer);
}

void cache_description(std::string entry_id, std::optional<std::string> etag, EventDescription answer) {
  auto& cache = description_cache();
  std::lock_guard l(cache.mutex);
  // Removing the entry's old answer first keeps one answer per entry, and it makes room:
  // refreshing an entry in a full cache pushes out no other.
  std::erase_if(cache.entries, [&](const CachedDescription& e) { return e.entry_id == entry_id; });
  if (cache.entries.size() >= kDescriptionCacheSize) cache.entries.pop_front();
  cache.entries.push_back({std::move(entry_id), std::move(etag), std::move(answer)});
}

void clear_description_cache() {
  auto& cache = description_cache();
  std::lock_guard l(cache.mutex);
  cache.entries.clear();
}

// ---- the command -----------------------------------------------------------------------------

namespace {

// A program without a session state counts as signed out.
std::optional<std::string> signed_in_account(commands::AppHandle& app) {
  auto* session = app.states().try_get<sync::SyncSession>();
  return session ? sync::current_account_id(*session) : std::nullopt;
}

// A failed query and a missing row both end as kEntryGone. The column numbers below follow the
// order of the SELECT.
Result<DescriptionRow> read_row(store::Db& db, const std::string& entry_id) {
  auto stmt = db.prepare_cached(
      "SELECT workspace_id, external_provider, external_id, external_calendar_id, notes, etag, created_by "
      "FROM calendar_entries WHERE id = ?1");
  if (!stmt) return fail("{}", kEntryGone);
  if (!stmt->bind_all(entry_id)) return fail("{}", kEntryGone);
  auto found = stmt->step();
  if (!found || !*found) return fail("{}", kEntryGone);
  DescriptionRow row;
  row.workspace_id = stmt->opt_text(0);
  row.external_provider = stmt->opt_text(1);
  row.external_id = stmt->opt_text(2);
  row.external_calendar_id = stmt->opt_text(3);
  row.notes = stmt->opt_text(4);
  row.etag = stmt->opt_text(5);
  row.created_by = stmt->opt_text(6);
  return row;
}

// The text and meeting link of a provider's event, or the read's error text.
Result<std::string> provider_text(sync::HttpClient& client, const ProviderRoots& roots, const std::string& token,
                                  const DescriptionLink& link) {
  const Json event = ZV_TRY(fetch_provider_event(client, roots, token, link.provider, link.calendar_id, link.event_id));
  const bool ms = link.provider == "ms";
  std::string text;
  std::optional<MeetingLink> meeting;
  if (ms) {
    text = graph_body_text(event);
  } else {
    text = google_description_text(event);
    meeting = meeting_link(event);
  }
  // An occurrence of a series often carries no text of its own: the master's is the one
  // people wrote. The master's own series member is never followed.
  const std::string series = string_member(event, ms ? "seriesMasterId" : "recurringEventId");
  // The master is asked only when the occurrence has no text, so most reads take one request. If
  // the master's read fails, the whole answer fails and the stored notes are shown.
  if (!series.empty() && series != link.event_id && text.empty()) {
    const Json master = ZV_TRY(fetch_provider_event(client, roots, token, link.provider, link.calendar_id, series));
    if (ms) {
      text = graph_body_text(master);
    } else {
      text = google_description_text(master);
      // The occurrence's own meeting link wins over that of the series.
      if (!meeting) meeting = meeting_link(master);
    }
  }
  return append_meeting_link(std::move(text), meeting);
}

}  // namespace

// Fails only when the database cannot be locked or the entry cannot be read. Trouble with the
// token or the provider still gives an answer, from the stored notes.
Result<EventDescription> extcal_event_description(commands::AppHandle& app, const std::string& entry_id) {
  const auto account = signed_in_account(app);
  DescriptionRow row;
  ExtcalBinding binding;
  {
    auto l = app.states().get<store::DbState>().lock("extcal: event description");
    if (!l) return std::unexpected(l.error());
    // One read snapshot for the row and its link: one file lock instead of one per statement.
    const bool snapshot = static_cast<bool>((*l)->exec("SAVEPOINT zv_description_read"));
    // The result is held, not returned at once, so that the savepoint is released before an error
    // leaves the function.
    auto read = read_row(**l, entry_id);
    if (read && read->workspace_id) binding = extcal_binding(**l, *read->workspace_id);
    if (snapshot) (void)(*l)->exec("RELEASE zv_description_read");
    row = ZV_TRY(std::move(read));
  }
  const auto link = row.workspace_id ? description_link(row, binding, account) : std::nullopt;
  if (!link) return stored_description(row, "no_link");

  // Looked up before a token is asked for, so a hit costs no request and no token refresh.
  if (auto hit = cached_entry(entry_id, row.etag)) {
    // Notes can change while the etag stays, so the kept outcome is used only for the very same
    // provider and notes.
    if (hit->compared && hit->compared->first == link->provider && hit->compared->second == row.notes) {
      hit->answer.notes_in_description = hit->notes_in;
    } else {
      hit->answer.notes_in_description = notes_in_description(link->provider, row.notes, hit->answer.text);
      remember_comparison(entry_id, row.etag, link->provider, row.notes, hit->answer.notes_in_description);
    }
    return std::move(hit->answer);
  }

  auto read = [&]() -> Result<std::string> {
    const std::string token = ZV_TRY(extcal_access_token(app, *row.workspace_id));
    const auto origins = ZV_TRY(provider_endpoints(app));
    // The shared provider client, each request limited to 20 seconds.
    return provider_text(provider_http_client(), {origins.google_api, origins.microsoft_graph}, token, *link);
  };
  auto text = read();
  if (!text) {
    logf("extcal: description of {} not read ({}) - stored notes shown", entry_id, text.error().message);
    // Not cached, so the next call tries the provider again.
    return stored_description(row, "read_failed");
  }
  EventDescription answer = description_result(std::move(*text), "provider", link->provider);
  // Caches a copy without the notes flag; remember_comparison below needs the entry to be there
  // already.
  cache_description(entry_id, row.etag, answer);
  answer.notes_in_description = notes_in_description(link->provider, row.notes, answer.text);
  remember_comparison(entry_id, row.etag, link->provider, row.notes, answer.notes_in_description);
  return answer;
}

void register_description_commands(commands::Dispatcher& d) {
  using namespace commands;
  d.add(command("extcal_event_description", CommandKind::Async, params(Application{}, Arg<std::string>("entryId")),
                [](AppHandle& a, const std::string& entry_id) -> Result<RawJson> {
                  const EventDescription answer = ZV_TRY(extcal_event_description(a, entry_id));
                  // Stored notes are not checked as UTF-8 on the way in; a bad byte must not fail the answer.
                  return RawJson{serialize_event_description(answer).dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace)};
                }));
}

}  // namespace zv::extcal

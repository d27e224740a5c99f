// The full description of an imported event, read afresh at its provider when the editor
// opens it: an Outlook event keeps only a shortened preview as its notes, and a Google
// event's meeting link lives beside its description. The answer is plain text with its web
// links, and says whether it came from the provider or, when the provider cannot be
// reached or the entry is not linked to a usable connection, from the stored notes.
//
// Nothing here writes to the database or changes the provider's event. Provider answers
// are kept in a small in-memory cache keyed by entry and the version last pulled, so
// opening an unchanged entry again makes no request.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "sync/http.h"

namespace zv::extcal {

inline constexpr const char* kEntryGone = "That entry no longer exists.";
inline constexpr const char* kMeetLabel = "Join with Google Meet";
inline constexpr const char* kVideoCallLabel = "Join the video call";
inline constexpr std::size_t kDescriptionCacheSize = 40;

// The row the description is read for, each column as it is stored.
struct DescriptionRow {
  std::optional<std::string> workspace_id, external_provider, external_id, external_calendar_id, notes, etag,
      created_by;
};

// The three link settings a provider read depends on.
struct ExtcalBinding {
  std::optional<std::string> provider, status, calendar_id;
};
// Read one after the other; each absent when its key is absent or unreadable. Lock held.
ExtcalBinding extcal_binding(store::Db& db, std::string_view workspace_id);

// What a provider read needs.
struct DescriptionLink {
  std::string provider, calendar_id, event_id;
};
// A link only for an entry with a provider event, whose workspace is connected to that same
// provider, that the signed-in account imported (or nobody, or nobody is signed in), and
// that has a calendar (its own, else the bound one).
std::optional<DescriptionLink> description_link(const DescriptionRow& row, const ExtcalBinding& binding,
                                                const std::optional<std::string>& account_id);

struct EventDescription {
  std::string text;
  std::vector<std::string> links;
  std::string source;  // "provider" or "stored"
  std::optional<std::string> provider;
  std::optional<std::string> reason;  // "no_link" or "read_failed" for "stored"
  bool notes_in_description = false;
};
// The keys "text", "links", "source", "provider", "reason", "notesInDescription", in that order.
nlohmann::ordered_json serialize_event_description(const EventDescription& d);

// The text with its links, "reason" none and "notesInDescription" false.
EventDescription description_result(std::string text, std::string source, std::optional<std::string> provider);
// The stored notes, converted as the provider's body would be, with the reason.
EventDescription stored_description(const DescriptionRow& row, std::string reason);

// Whether the stored notes are only the beginning of the description: their comparison
// text, without a trailing run of "." and "…", starts the description's (an empty one never).
bool notes_in_description(std::string_view provider, const std::optional<std::string>& notes,
                          std::string_view description);

struct MeetingLink {
  std::string label, url;
};
// A Google event's "description" as plain text (empty when absent or not a text).
std::string google_description_text(const Json& event);
// The event's Meet link, else its first video entry point; only web addresses.
std::optional<MeetingLink> meeting_link(const Json& event);
// "{label} <{url}>" after a blank line, unless the text already holds the address (compared
// in lower case without its scheme and trailing "/").
std::string append_meeting_link(std::string text, const std::optional<MeetingLink>& link);

// The provider roots a read goes to.
struct ProviderRoots {
  std::string google_api, microsoft_graph;
};
// One GET of the event at the provider, only the members the description uses; the parsed
// value, or the transport's text, "HTTP {status}", or the reader's text.
Result<Json> fetch_provider_event(sync::HttpClient& client, const ProviderRoots& roots, const std::string& token,
                                  std::string_view provider, std::string_view calendar_id, std::string_view event_id);

// The cache of provider answers: at most 40, oldest first, one per entry. A hit needs the
// same etag (both absent, or equal).
std::optional<EventDescription> cached_description(std::string_view entry_id, const std::optional<std::string>& etag);
void cache_description(std::string entry_id, std::optional<std::string> etag, EventDescription answer);
// Empties the cache (a new session in the same process, as tests make).
void clear_description_cache();

// The command's body: the answer, or "That entry no longer exists." or the lock's text.
Result<EventDescription> extcal_event_description(commands::AppHandle& app, const std::string& entry_id);

void register_description_commands(commands::Dispatcher& d);

}  // namespace zv::extcal

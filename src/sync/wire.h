// What the sync engine sends to and reads from "/v1/sync/push": the change records, the
// reply's rejections, and the telemetry event the front end files them under.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"

namespace zv::sync {

// One change of a pull page. `payload` is whatever the server sent (not read for a
// deletion); `updated_at` is Unix milliseconds.
struct PullChange {
  std::string collection;
  std::string id;
  bool deleted = false;
  Json payload;
  std::optional<std::int64_t> updated_at;
};

struct PullResp {
  std::vector<PullChange> changes;
  std::int64_t cursor = 0;
  bool has_more = false;
  std::optional<std::int64_t> server_max_seq;
};

// Reads a pull reply strictly: an object {changes, cursor, hasMore, serverMaxSeq?} or the
// array of those values, each change {collection, id, deleted, payload, updatedAt?} or its
// array. Integers are whole numbers that fit 64 bits, written without point or exponent;
// the switches are true or false; a known key given twice, a missing required one, text
// after the value or nesting deeper than 256 levels refuse the whole body. Unknown keys
// are skipped.
Result<PullResp> read_pull_resp(std::string_view text);

// One change as pushed. `updated_at` is Unix milliseconds; `payload` is the record as an
// object, or null for a deleted outbox row ({} for a deleted time segment).
struct PushChange {
  std::string collection;
  std::string id;
  std::optional<std::string> workspace_id;
  std::int64_t updated_at = 0;
  bool deleted = false;
  Json payload;
};

// {collection, deleted, id, payload, updatedAt, workspaceId}: keys in byte order, as every
// object the engine writes. Texts that are not UTF-8 go out with U+FFFD in their place.
Json push_change_json(const PushChange& change);
// {"changes": [...]}: the whole request body, nothing else at the top level.
Json push_request_body(const std::vector<PushChange>& changes);

// A member of a reply element as text: "?" when the element is not an object or the
// member is missing or not a string.
std::string reply_text(const Json& element, std::string_view key);

// The "sync-rejected-telemetry" payload: {"items": [{collection, reason, count, ids}]}.
struct TelemetryItem {
  std::string collection;
  std::string reason;
  std::uint64_t count = 0;
  std::vector<std::string> ids;  // at most kTelemetrySamples
};
inline constexpr std::size_t kTelemetrySamples = 8;
Json telemetry_payload(const std::vector<TelemetryItem>& items);

// The reply to a push of time segments: logs every "rejected" and "stale" element and
// sends their groups (by reason, per pass) as "sync-rejected-telemetry". A reply that is
// not an object, or has neither list, sends nothing.
void handle_push_result(commands::AppHandle& app, const Json& reply);

}  // namespace zv::sync

// One time entry of the time journal, and the record it travels as between installs
// (collection "time_segments"). A plain record: the time tracker keeps and extends it,
// the sync round sends and reads it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace zv::timetrack {

struct TimeSegment {
  std::string id;
  std::string workspace_id;
  std::string category_id;
  std::int64_t started_at_unix = 0;   // Unix seconds
  std::int64_t duration_seconds = 0;
  bool closed = false;
  std::optional<std::string> close_reason;
  bool synced = false;  // uploaded, or came from the server
  std::optional<std::string> note;
  std::optional<std::string> account;  // the account the entry belongs to
  std::optional<std::string> invoice_id;
  std::optional<std::string> project_id;
  bool operator==(const TimeSegment&) const = default;
};

// One finding of the integrity auditor, kept beside the entries it is about.
struct IntegrityEvent {
  std::string id;
  std::int64_t at_unix = 0;
  std::string kind;
  std::string cause;
  std::optional<std::string> workspace_id;
  std::int64_t from_unix = 0;
  std::int64_t to_unix = 0;
  std::int64_t seconds = 0;
  std::optional<std::string> detail;  // JSON text
  std::optional<std::string> account;
  std::optional<std::string> prompt;  // null, "pending", then the answer or "expired"
  bool operator==(const IntegrityEvent&) const = default;
};

// The eleven keys {id, workspace_id, category_id, started_at_unix, duration_seconds,
// closed, close_reason, note, account, invoice_id, project_id}; absent texts are null.
// `synced` never travels.
Json segment_payload(const TimeSegment& segment);

// A pulled payload read back; none unless id, workspace_id and category_id are strings and
// started_at_unix is a whole number within 64 bits. Other members fall back: duration 0,
// closed true, texts none. The segment comes back marked synced.
std::optional<TimeSegment> parse_pulled_segment(const Json& payload);

}  // namespace zv::timetrack

// The one way a pulled event enters the calendar: insert or update by (workspace, provider,
// provider id), settling a consented change that waits in the write-back queue for the same
// event, then the provider snapshot and the organiser flag (kept out of the change journal).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extcal/fields.h"
#include "store/db.h"

namespace zv::extcal {

struct ProviderEvent {
  std::string provider_id;
  std::string title;
  std::optional<std::string> notes;
  std::optional<std::string> etag;
  std::optional<std::int64_t> start, end;
  bool all_day = false;
  std::optional<std::string> tz;
  std::optional<std::string> rule;
  std::optional<std::string> attendee_emails;
  bool blocks_time = true;
  bool away = false;
  std::optional<bool> is_organizer;
};

struct PendingWriteback {
  std::string entry_id;
  std::vector<std::string> fields;
  std::optional<std::string> etag;
  WritebackBase base;
};
std::optional<PendingWriteback> read_pending_writeback(store::Db& db, std::string_view workspace_id,
                                                       std::string_view provider, std::string_view provider_id);

// Whether the entry's row changed (inserted, or updated). Failures are logged, never
// returned. The caller holds the lock and has raised extcal_ctl.applying.
bool upsert_provider_event(store::Db& db, std::string_view workspace_id, std::string_view provider,
                           const ProviderEvent& event, const std::optional<std::string>& account_id);

}  // namespace zv::extcal

// The rows the push reads: the entries and deletes waiting to be sent, the consented
// write-backs and the exports made before their calendar was recorded. A row whose columns
// are not of the kinds written here is left out.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "extcal/fields.h"
#include "store/db.h"

namespace zv::extcal {

struct DirtyEntryRow {
  std::string id;
  std::optional<std::string> external_id, etag;
  std::string title;
  std::optional<std::string> notes;
  std::optional<std::int64_t> start_unix, end_unix;
  bool all_day = false;
  std::optional<std::string> tz, recurrence_rule, planned_date;
  bool completed = false, away = false, has_project = false;
  std::optional<std::string> prov_notes;
};

struct TombstoneRow {
  std::string external_id;
  bool from_provider = false;
};

// The entries made here (or exported from here to the bound calendar, without guests) that
// wait to be sent: at most 50, the oldest change first.
Result<std::vector<DirtyEntryRow>> read_dirty_entries(store::Db& db, const std::string& workspace_id,
                                                      const std::optional<std::string>& account_id, bool owner,
                                                      const std::string& provider, const std::string& calendar_id);
Result<std::vector<TombstoneRow>> read_tombstones(store::Db& db, const std::string& workspace_id,
                                                  const std::string& provider, const std::string& calendar_id);

// One waiting consent as the round reads it: the agreed fields and values, the version
// agreed against and what the provider held before.
struct WritebackRow {
  std::string entry_id, external_id;
  std::optional<std::string> etag;
  std::vector<std::string> fields;
  std::string title;
  std::int64_t start_unix = 0, end_unix = 0;
  bool all_day = false;
  std::optional<std::string> tz;
  WritebackBase base;
};
// At most 50, the oldest consent first; rows without both times stay queued unread.
Result<std::vector<WritebackRow>> read_consented_writebacks(store::Db& db, const std::string& workspace_id,
                                                            const std::string& provider, const std::string& calendar_id);

struct ExportedIdRow {
  std::string id, external_id;
};
// Exports made before their calendar was recorded, leaving out `skip`; at most `limit`.
std::vector<ExportedIdRow> read_unconfirmed_exports(store::Db& db, const std::string& workspace_id,
                                                    const std::string& provider, const std::set<std::string>& skip,
                                                    std::size_t limit);

}  // namespace zv::extcal

// What becomes of an entry that carries the id of an Outlook series master once the pull
// has read the series' occurrences: an imported master row gives what the user added here
// to one imported occurrence and goes; an entry made here is handed over to its series
// (a repeating one) or retired onto an occurrence (a single one), or kept and guarded.
// Each move and hand-over is all or nothing: a failure leaves the master with all its data.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace zv::extcal {

enum class MasterMergeOutcome { Untouched, EntryRemoved, MergedOntoOccurrence, EntryKept, EntryGuarded, SeriesHandedOver };

// "c = COALESCE(c, (SELECT m.c FROM calendar_entries m WHERE m.id = ?2))"
std::string fill_from_master_clause(const std::string& column);
// Deletes the entry and, when it went, its queued write-back; the entries deleted.
std::int64_t delete_entry_with_writeback(store::Db& db, const std::string& entry_id);

MasterMergeOutcome move_master_data_to_occurrence(store::Db& db, const std::string& workspace_id,
                                                  const std::string& master_id, std::optional<std::int64_t> master_start,
                                                  const std::vector<std::string>& occurrence_ids);
// An imported master row of the series (never one made here).
MasterMergeOutcome retire_stored_ms_master(store::Db& db, const std::string& workspace_id, const std::string& series_id,
                                           const std::vector<std::string>& occurrence_ids);
MasterMergeOutcome merge_authored_ms_master(store::Db& db, const std::string& workspace_id, const std::string& series_id,
                                            const std::vector<std::string>& occurrence_ids, bool occurrences_read,
                                            const std::optional<std::string>& attendee_emails);

}  // namespace zv::extcal

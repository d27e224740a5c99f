// A time entry changed on two computers meets the other's copy through sync's one merge
// (sync/merge.h), as every synced record does, though the entries live in the time journal
// and travel by a road of their own. The journal keeps each changed entry's base
// (`segment_base`, filled by its triggers); this is where the pull, the push's answer and
// "Keep mine" read it, and where the time journal's own rules are asked first, through the
// per-kind guard of sync.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "sync/merge.h"
#include "timetrack/segment.h"

namespace zv::timetrack {

inline constexpr const char* kSegmentCollection = "time_segments";

struct SegmentBase {
  bool kept = false;
  std::optional<Json> base;            // the copy this computer's change was made from
  std::optional<std::int64_t> stamp;   // when this computer last changed the entry (ms)
  std::optional<Json> taken;           // the values the server took of those changes, by member
};
Result<SegmentBase> segment_base(store::Db& journal, std::string_view id);
// The stamp a change of each entry with a base goes out under: when it was made here, so
// that the server tells a copy saved later elsewhere from an older one.
Result<std::map<std::string, std::int64_t>> segment_change_stamps(store::Db& journal);
// The server took this version of an entry changed here: a copy made elsewhere may start
// from it rather than from the base, which stays.
Result<void> note_segment_taken(store::Db& journal, const TimeSegment& sent);

// What became of a pulled copy here.
struct PulledMeeting {
  enum Kind { added, written, merged, kept_here, same, settled } kind = written;
  std::string workspace_id;
  // Shown fields this computer had typed that the later copy replaced, and the version that
  // holds them (the entry as it now stands with this computer's values there).
  std::vector<std::string> mine_lost;
  Json kept = nullptr;
  Json now = nullptr;
};
// The one meeting of a pulled, readable entry with this journal's: the guard first, then
// the merge against the entry's base when it has one (`updated_at`: when the copy was saved,
// ms). An entry with no base here is written as pulled unless this computer holds changes
// of it not yet sent (or none of its own: one rebuilt from a live record gives way).
Result<PulledMeeting> meet_pulled_segment(store::Db& journal, const TimeSegment& pulled,
                                          std::optional<std::int64_t> updated_at);

// The time journal's rules, asked first on every road of sync: the entry a timer here is
// recording is this computer's to write; the billed time of an entry on an invoice here (its
// workspace, category, start, length, project) is the invoice's, and goes out again over a
// copy that changes it; the kept version of an entry on an invoice since is not written
// again. (An entry on an invoice elsewhere merges, its billed time standing as the copy has it.)
bool time_journal_guard(store::Db& db, const sync::Meeting& meeting);
void register_time_journal_guard();

}  // namespace zv::timetrack

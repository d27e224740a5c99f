// The Microsoft branch of a pull: the calendar-view delta of a window around today (full,
// or from the stored delta link), the occurrence reads of the series it met, the master
// fetches, the apply (every single event and occurrence one entry; removals only after the
// provider confirmed them gone), and the repairs that force full pulls until a pull was
// complete. Also the batched existence probes the push shares.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "extcal/link.h"
#include "extcal/pull.h"
#include "extcal/upsert.h"
#include "store/db.h"

namespace zv::extcal {

Result<std::uint64_t> extcal_pull_ms(PullScope& scope, const std::optional<std::string>& cursor);

// "%Y-%m-%dT%H:%M:%SZ" of Unix seconds; "" out of range.
std::string graph_time_text(std::int64_t seconds);
// A Graph time read as UTC ("…T…[.fraction]", an offset or "Z" also taken).
std::optional<std::int64_t> parse_graph_time(const std::string& text);

struct SeriesPlan {
  std::vector<std::string> to_read;
  std::set<std::string> ids;
};
SeriesPlan plan_ms_series_reads(const std::vector<Json>& delta_items, bool full);
// The same plan taken one delta item at a time, as the pages come.
class SeriesPlanner {
 public:
  void add(const Json& delta_item);
  SeriesPlan finish(bool full) const;

 private:
  std::vector<std::string> masters_;
  std::set<std::string> named_, ids_;
};

struct MsMasterData {
  std::string title = "(no title)";
  std::optional<std::string> notes;
  std::optional<std::string> attendee_emails;
};
using MasterDataMap = std::map<std::string, MsMasterData>;
ProviderEvent map_graph_event(const Json& event, const std::string& provider_id, const MasterDataMap& masters);

// ---- batched probes --------------------------------------------------------------------------

struct BatchOutcome {
  std::set<std::string> gone;
  std::set<std::string> present;
  std::set<std::string> refused;  // every kind answered 400, 404 or 410 (gone included)
  bool rate_limited = false;
};
std::string graph_event_probe_path(const std::string& kind, const std::string& calendar_id, const std::string& event_id);
BatchOutcome read_batch_responses(const Json& reply, const std::vector<std::string>& chunk_ids,
                                  const std::vector<std::string>& kinds);
// The ids per batch request: at most 20 sub-requests.
std::size_t batch_chunk_size(std::size_t kinds);
// Probes in chunks, one request after the other; no wait, no retry.
BatchOutcome graph_batch(const std::string& graph_base, const std::string& token, const std::string& calendar_id,
                         const std::vector<std::string>& event_ids, const std::vector<std::string>& kinds);

// ---- repairs ---------------------------------------------------------------------------------

std::vector<std::string> read_msseries(store::Db& db, const std::string& workspace_id);
void write_msseries(store::Db& db, const std::string& workspace_id, const std::vector<std::string>& ids);
void prune_msseries(store::Db& db, const std::string& workspace_id, const std::vector<std::string>& ids);
std::pair<std::set<std::string>, std::set<std::string>> split_ms_series_by_origin(store::Db& db,
                                                                                 const std::string& workspace_id,
                                                                                 const std::set<std::string>& ids);
std::optional<std::string> next_msmasterfix(const std::optional<std::string>& current, bool full, bool complete);

struct SweepCandidate {
  std::string entry_id, provider_id;
};
// The event ids a pull applied, kept as 64-bit hashes (8 bytes an item, whatever an id's
// length): the sweep only asks whether a stored id was among them, and a collision could only
// spare an entry its probe this time, never remove one.
class AppliedIds {
 public:
  AppliedIds() = default;
  AppliedIds(std::initializer_list<std::string_view> ids);
  void reserve(std::size_t n) { hashes_.reserve(n); }
  void insert(std::string_view id);
  bool contains(std::string_view id) const;  // sorts on first use

 private:
  static std::uint64_t hash_of(std::string_view id);
  mutable std::vector<std::uint64_t> hashes_;
  mutable bool sorted_ = true;
};

std::vector<SweepCandidate> ms_sweep_candidates(store::Db& db, const std::string& workspace_id,
                                                const std::string& calendar_id, std::int64_t from, std::int64_t to,
                                                const std::string& account_id, const AppliedIds& applied);
std::set<std::string> read_msconfirm_present(store::Db& db, const std::string& workspace_id);

struct RemovalRecord {
  std::string entry_id, provider_id;
  bool authored = false;
};
std::vector<RemovalRecord> find_removed_ms_entries(store::Db& db, const std::string& workspace_id,
                                                   const std::string& provider_id);
std::vector<std::string> ms_confirm_list(const std::vector<RemovalRecord>& removals,
                                         const std::vector<SweepCandidate>& candidates,
                                         const std::set<std::string>& confirmed_present);
std::int64_t remove_gone_sweep_entries(store::Db& db, const std::string& workspace_id,
                                       const std::vector<SweepCandidate>& gone_candidates);
std::pair<std::int64_t, std::int64_t> remove_gone_ms_removals(store::Db& db, const std::vector<RemovalRecord>& removals,
                                                              const std::set<std::string>& gone);

// ---- the apply -------------------------------------------------------------------------------

struct MsApplyResult {
  std::uint64_t applied = 0;
  std::vector<RemovalRecord> removals;
  AppliedIds applied_ids;
  std::int64_t claimed = 0;
  // Stored series master rows settled: removed, merged onto an occurrence, kept (no
  // occurrence to take their data yet), ours guarded, handed over to their Outlook series.
  std::int64_t removed = 0, merged = 0, kept = 0, guarded = 0, handed_over = 0;
};
void record_prov_series(store::Db& db, const std::string& workspace_id, const std::string& provider_id, const Json& event);
std::int64_t claim_unattributed_imports(store::Db& db, const std::string& workspace_id, const std::string& account_id,
                                        const std::set<std::string>& applied_ids);
// The apply taken one item at a time (delta items, then series occurrences), settled at the
// end: the stored masters are settled only once every occurrence of the pull was stored.
// The caller raises the applying flag of extcal_ctl around each call.
class MsEventApplier {
 public:
  // With `claim`, each applied import without a creator is claimed for the account.
  MsEventApplier(store::Db& db, const std::string& workspace_id, const MasterDataMap& masters,
                 const std::optional<std::string>& account_id, bool claim, std::size_t expected_items = 0);
  void add(const Json& item);
  MsApplyResult finish(const std::set<std::string>& series_ids, const std::set<std::string>& read_series);

 private:
  store::Db& db_;
  const std::string& ws_;
  const MasterDataMap& masters_;
  const std::optional<std::string>& account_id_;
  bool claim_;
  MsApplyResult out_;
  std::map<std::string, std::vector<std::string>> occurrence_ids_;
};
MsApplyResult apply_ms_events(store::Db& db, const std::string& workspace_id, const std::vector<Json>& delta_items,
                              const std::vector<Json>& series_instances, const MasterDataMap& masters,
                              const std::optional<std::string>& account_id, bool claim,
                              const std::set<std::string>& series_ids = {}, const std::set<std::string>& read_series = {});

}  // namespace zv::extcal

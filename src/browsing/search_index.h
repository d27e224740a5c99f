// Substring indexes for address-bar texts too rare for a walk of the first rows in order: a
// trigram full-text table over a table's `url` and `title`, holding no copy of the text.
// Its entries are keyed through `{index}_keys`, an INTEGER key of its own (which VACUUM
// never renumbers, unlike the implicit row numbers of a table keyed by text), to the row's
// `id`; triggers on the table keep it in step whoever writes the table. A row's entry is
// found from its time, within its millisecond's keys: an index of the random ids beside
// the keys would cost each batch a write to a page of its own per row. The rare key that
// cannot sit in its millisecond (full, or a time out of range) is also listed by row id in
// `{index}_spill`.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db.h"

namespace zv::browsing {

// The triggers only list a new or changed row in `{index}_queue`, and flush_search_index
// enters the listed rows in one go: a visit is recorded at every page load, and one entry a
// transaction would cost it more than the visit. The queue is in order of arrival with no
// index (a row may be listed twice, and a row that is gone stays listed until the batch
// passes it by), so listing a visit only adds to its last page. Entries are keyed by `visited_at`, 4096
// keys a millisecond, so the index hands rows out newest first; two rows of one millisecond
// come in the order they were entered.
struct SearchIndex {
  std::string_view table;
  std::string_view name;
};

inline constexpr SearchIndex kHistorySearch{"browsing_history", "history_search"};

// The entry key of a visit at `visited_at`'s millisecond, for key comparisons.
inline constexpr std::int64_t kKeysPerMs = 4096;
// The milliseconds keyed by their time: every key stays within 64 bits.
inline constexpr std::int64_t kFirstKeyedMs = -(std::int64_t{1} << 50);
inline constexpr std::int64_t kLastKeyedMs = (std::int64_t{1} << 50) - 1;

// Creates the index with its triggers, safe to repeat. The first run on a file indexes the
// rows already stored, in one transaction, as does one that brings an earlier layout up to
// date; later ones enter what is still listed.
Result<void> ensure_search_index(store::Db& db, const SearchIndex& index);
// Enters the rows the index lists, in one transaction.
Result<void> flush_search_index(store::Db& db, const SearchIndex& index);
// How many listings wait to be entered (a row listed twice counts twice); -1 when it
// cannot tell.
std::int64_t pending_search_rows(store::Db& db, const SearchIndex& index);

// The text as one full-text phrase (every character literal), or none under three
// characters, which hold no trigram.
std::optional<std::string> search_phrase(std::string_view text);

// "FROM {index} CROSS JOIN {index}_keys k ... CROSS JOIN {table} t WHERE {index} MATCH
// {phrase_param}": the rows holding the phrase, read from the index first. The index
// folds letters more widely than LIKE, so the caller's LIKE still decides.
std::string search_index_from(const SearchIndex& index, std::string_view phrase_param);

}  // namespace zv::browsing

// Checked unpacking of ZIP archives that come from outside (update packages, extension
// packages). Every name is checked before a byte is written: no absolute names, no ".."
// or "." or empty parts, no backslashes or control characters, no links, devices or other
// special entries, no encrypted entries, no name twice and no file where a folder must
// go. The number of entries and the bytes written are bounded, the bytes counted while
// inflating (a header may lie). Files are created new inside a new folder, never through
// a link, and everything written is flushed to disk before success is reported.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::archive {

struct ExtractLimits {
  std::size_t max_entries = 10'000;
  std::uint64_t max_bytes = std::uint64_t{1} << 30;  // 1 GiB, all files together
};

enum class ExtractFailure {
  unreadable,        // not a ZIP, or a damaged one (bad checksum, cut short)
  unsafe_path,       // a name or an entry kind from the list above
  too_many_entries,
  too_large,
  io,                // the target could not be written
};

struct ExtractError {
  ExtractFailure kind = ExtractFailure::unreadable;
  std::string text;  // names the entry where there is one
};

struct ExtractOptions {
  ExtractLimits limits;
  // Files for which this answers true are made 0755; others are 0644. Folders are 0755.
  std::function<bool(std::string_view name)> executable;
};

struct ExtractedEntry {
  std::string name;  // as in the archive, without a folder's trailing "/"
  bool folder = false;
  std::uint64_t size = 0;
};

// Unpacks `zip` into `into`, which must not exist yet; it is created (0755). On failure
// `into` is removed again.
std::expected<std::vector<ExtractedEntry>, ExtractError> extract_zip(const std::filesystem::path& zip,
                                                                     const std::filesystem::path& into,
                                                                     const ExtractOptions& options = {});

}  // namespace zv::archive

// The start-up snapshot: before any database is opened, keyed or converted, the files of
// "zorvane.db" and "timer-journal.db" (each with its "-wal" and "-shm") are copied into
// "backups/<local %Y%m%d-%H%M%S>" in the data folder, and only the ten folders that sort
// last are kept. Nothing is reported to the caller; the outcome is one log line:
// "backup: snapshot -> {folder}" or "backup: skipped — {reason}".
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>

namespace zv::store {

inline constexpr std::size_t kBackupsKept = 10;

// `now` names the snapshot folder (local time); tests pass a fixed instant.
void take_backup_snapshot(const std::filesystem::path& data_dir,
                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace zv::store

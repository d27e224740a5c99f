/*
 * Hands out the one database connection under its lock and keeps a record of who holds it. Taking
 * the lock comes first and writing the record second, so there is one writer at a time. The record
 * is published through a sequence number that is odd during a write, and holder() copies the
 * fields without the lock and retries if that number moved.
 */
#include "store/db_state.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/clock.h"

namespace zv::store {

namespace {

// The kernel's 16-byte thread name (including its terminating zero), as two words.
void current_thread_name(std::uint64_t out[2]) {
  // Zero-filled, so if the name cannot be read both words are zero and holder() reports "unnamed
  // thread".
  char name[16] = {};
  ::prctl(PR_GET_NAME, name, 0, 0, 0);
  name[15] = '\0';
  std::memcpy(out, name, sizeof name);
}

}  // namespace

DbState::DbState(Db db) : db_(std::move(db)) {}

Result<DbState::Lock> DbState::lock(const char* holder, std::source_location where) {
  auto inner = ZV_TRY(db_.lock());
  note_holder(holder, where);
  return Lock(this, std::move(inner));
}

Result<DbState::Lock> DbState::try_lock(const char* holder, std::source_location where) {
  // A busy or poisoned lock returns here, before note_holder, so a failed attempt does not
  // overwrite the record of the actual holder.
  auto inner = ZV_TRY(db_.try_lock());
  note_holder(holder, where);
  return Lock(this, std::move(inner));
}

Result<void> DbState::replace(Db next, const char* holder, std::source_location where) {
  auto l = ZV_TRY(lock(holder, where));
  // The old connection closes here, under the lock, so no one can still be using it.
  *l = std::move(next);
  return {};
}

void DbState::note_holder(const char* name, const std::source_location& where) {
  std::uint64_t thread[2];
  current_thread_name(thread);
  const std::int64_t now = std::max<std::int64_t>(0, RealClock::instance().now_ms());

  // Field stores are release stores so that a reader who sees any new field also sees the
  // odd sequence written before it, and retries.
  const std::uint32_t s = seq_.load(std::memory_order_relaxed);
  seq_.store(s + 1, std::memory_order_relaxed);
  // A null name in the record means "not held", so a null argument is stored as an empty string.
  name_.store(name ? name : "", std::memory_order_release);
  file_.store(where.file_name(), std::memory_order_release);
  line_.store(where.line(), std::memory_order_release);
  since_ms_.store(now, std::memory_order_release);
  thread_name_[0].store(thread[0], std::memory_order_release);
  thread_name_[1].store(thread[1], std::memory_order_release);
  seq_.store(s + 2, std::memory_order_release);
}

void DbState::clear_holder() {
  const std::uint32_t s = seq_.load(std::memory_order_relaxed);
  seq_.store(s + 1, std::memory_order_relaxed);
  // Clearing the name is enough: holder() returns none on a null name and ignores the other
  // fields, which keep their old values.
  name_.store(nullptr, std::memory_order_release);
  seq_.store(s + 2, std::memory_order_release);
}

std::optional<LockHolder> DbState::holder() const {
  for (;;) {
    const std::uint32_t before = seq_.load(std::memory_order_acquire);
    if (before & 1u) {
      std::this_thread::yield();
      continue;
    }
    const char* name = name_.load(std::memory_order_acquire);
    const char* file = file_.load(std::memory_order_acquire);
    const std::uint32_t line = line_.load(std::memory_order_acquire);
    const std::int64_t since = since_ms_.load(std::memory_order_acquire);
    std::uint64_t thread[2] = {thread_name_[0].load(std::memory_order_acquire),
                               thread_name_[1].load(std::memory_order_acquire)};
    // The acquire loads above keep this check after the copies. If `before` was 4 and a writer has
    // begun, this reads 5 or more and the mixed copy is dropped.
    if (seq_.load(std::memory_order_relaxed) != before) continue;

    if (!name) return std::nullopt;
    // One byte more than the 16 copied, so the text always ends in a zero.
    char text[17] = {};
    std::memcpy(text, thread, 16);
    LockHolder h;
    h.name = name;
    h.file = file ? file : "";
    h.line = line;
    h.thread = text[0] ? std::string(text) : std::string("unnamed thread");
    h.since_ms = since;
    return h;
  }
}

}  // namespace zv::store

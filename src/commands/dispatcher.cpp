/*
 * Routes a named call to its registered handler and carries one outcome back through a channel
 * whose copies share a State. dispatch() runs the handler on the calling thread or posts it to the
 * pool, and either way run_guarded() turns an escaped exception into an error answer. Answers meet
 * in settle(), where the first one takes the sink. If no answer comes, the destructor of State
 * sends an error once the last copy is gone.
 */
#include "commands/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "core/log.h"

namespace zv::commands {

struct AnswerChannel::State {
  std::mutex mutex;
  TextSink sink;
  bool answered = false;
  ~State() {
    // Nobody answered: tell the page rather than leave its promise pending forever.
    if (!answered && sink) sink(fail("the command ended without an answer"));
  }
};

AnswerChannel::AnswerChannel(Sink sink) : state_(std::make_shared<State>()) {
  // An empty sink still gets a State, so the first answer returns true although nobody receives
  // it.
  if (!sink) return;
  state_->sink = [sink = std::move(sink)](Result<AnswerValue> r) {
    if (!r) return sink(std::unexpected(std::move(r).error()));
    if (auto* value = std::get_if<Json>(&*r)) return sink(std::move(*value));
    // The false turns parse exceptions off: malformed text such as `[1,` comes back as a discarded
    // value and is reported as an error.
    Json parsed = Json::parse(std::get<RawJson>(*r).text, nullptr, false);
    if (parsed.is_discarded()) return sink(fail("the command's answer is not valid JSON"));
    sink(std::move(parsed));
  };
}

AnswerChannel AnswerChannel::taking_text(TextSink sink) {
  AnswerChannel c;
  c.state_ = std::make_shared<State>();
  c.state_->sink = std::move(sink);
  return c;
}

bool AnswerChannel::answer(Result<Json> outcome) const {
  if (!outcome) return settle(std::unexpected(std::move(outcome).error()));
  return settle(AnswerValue(std::move(*outcome)));
}

bool AnswerChannel::answer_text(RawJson text) const { return settle(AnswerValue(std::move(text))); }

bool AnswerChannel::settle(Result<AnswerValue> outcome) const {
  if (!state_) return false;
  TextSink sink;
  {
    std::lock_guard l(state_->mutex);
    if (state_->answered) return false;
    state_->answered = true;
    // The sink is moved out under the lock but called after it, so a receiver may query this same
    // channel without deadlocking on the mutex.
    sink = std::move(state_->sink);
  }
  if (sink) sink(std::move(outcome));
  return true;
}

void AnswerChannel::release() const {
  if (!state_) return;
  std::lock_guard l(state_->mutex);
  // Marking the call answered keeps the destructor of State silent and makes later answers return
  // false.
  state_->answered = true;
  state_->sink = nullptr;
}

bool AnswerChannel::answered() const {
  if (!state_) return false;
  std::lock_guard l(state_->mutex);
  return state_->answered;
}

Dispatcher::Dispatcher(unsigned worker_threads, AppHandle* app) : app_(app) {
  // hardware_concurrency() may return 0 when the count is unknown; 0 or 1 becomes 2 workers, while
  // 8 stays 8.
  if (worker_threads == 0) worker_threads = std::max(2u, std::thread::hardware_concurrency());
  pool_ = std::make_unique<asio::thread_pool>(worker_threads);
}

Dispatcher::~Dispatcher() { shutdown(); }

void Dispatcher::add(CommandEntry entry) {
  // Copied first because the entry is moved into the table, and the abort message still needs the
  // name.
  const std::string name = entry.name;
  if (!table_.emplace(name, std::move(entry)).second) {
    std::fprintf(stderr, "fatal: command `%s` registered twice\n", name.c_str());
    std::abort();
  }
}

const CommandEntry* Dispatcher::find(std::string_view name) const {
  auto it = table_.find(name);
  return it == table_.end() ? nullptr : &it->second;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(table_.size());
  for (auto& [name, entry] : table_) out.push_back(name);
  return out;
}

namespace {
// A body that throws is a fault, not an answer; still, the page must hear once, and the
// log must say what happened.
void run_guarded(const CommandEntry& entry, CommandCall& call) {
  try {
    entry.handler(call);
  } catch (const std::exception& e) {
    logf("dispatch: command {} failed: {}", entry.name, e.what());
    call.answer.answer(fail("command {} failed: {}", entry.name, e.what()));
  } catch (...) {
    logf("dispatch: command {} failed", entry.name);
    call.answer.answer(fail("command {} failed", entry.name));
  }
}
}  // namespace

bool Dispatcher::dispatch(CommandCall&& call) {
  const CommandEntry* entry = find(call.name);
  if (!entry) {
    call.answer.release();
    return false;
  }
  call.app = app_;
  if (entry->kind == CommandKind::Sync) {
    run_guarded(*entry, call);
  } else {
    // The task owns the call, so its channel lives until the body has run. The entry pointer stays
    // good because unordered_map never moves its elements, even when it rehashes.
    asio::post(*pool_, [entry, call = std::move(call)]() mutable { run_guarded(*entry, call); });
  }
  return true;
}

Result<Json> Dispatcher::call(std::string_view name, Json args) {
  // std::function needs a copyable callable and std::promise is move-only, hence the shared
  // pointer.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  {
    // The call must be gone before we wait: a body that never answers is then answered
    // by the channel's release instead of leaving us waiting forever.
    CommandCall c{std::string(name), std::move(args), nullptr,
                  AnswerChannel([promise](Result<Json> r) { promise->set_value(std::move(r)); })};
    if (!dispatch(std::move(c))) return fail(not_found_text(name));
  }
  return future.get();
}

void Dispatcher::shutdown() {
  // The destructor comes through here too, so queued tasks finish while the table their entry
  // pointers refer to still exists.
  if (pool_) pool_->join();
}

asio::thread_pool& Dispatcher::pool() { return *pool_; }

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace zv::commands

// The command dispatcher: every call from the front end (or from a test, in-process)
// names one command and is answered exactly once, with a JSON value or an error text.
// Synchronous commands run inside dispatch(); asynchronous ones run on the worker pool.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/error.h"
#include "core/json.h"

namespace asio {
class thread_pool;
}
namespace zv::platform {
class View;
}

namespace zv::commands {

class AppHandle;

// An answer already written as JSON text. A year's timesheet as a tree is some 400,000
// allocations to build and as many to free, only to be written out as text for the page;
// written as text at once, it goes to the page as it is.
struct RawJson {
  std::string text;
};
// What a call is answered with: a value, or a value already written as text.
using AnswerValue = std::variant<Json, RawJson>;

// Settles one pending call. Copies share the same settlement: only the first answer counts.
// A call dropped without an answer is answered with an error rather than left pending.
class AnswerChannel {
 public:
  // A receiver of values: an answer given as text reaches it parsed.
  using Sink = std::function<void(Result<Json>)>;
  // A receiver that takes an answer given as text as it is (the bridge to the pages).
  using TextSink = std::function<void(Result<AnswerValue>)>;
  AnswerChannel() = default;
  explicit AnswerChannel(Sink sink);
  static AnswerChannel taking_text(TextSink sink);
  // Returns false when the call had already been answered.
  bool answer(Result<Json> outcome) const;
  bool answer_text(RawJson text) const;
  bool answered() const;
  // Drops the call without an answer (a name that matched nothing: the shell answers).
  void release() const;

 private:
  bool settle(Result<AnswerValue> outcome) const;
  struct State;
  std::shared_ptr<State> state_;
};

// The raw byte payload form of a call's arguments.
struct BytesPayload {
  std::string bytes;
};
using CallArgs = std::variant<Json, BytesPayload>;

struct CommandCall {
  std::string name;
  CallArgs args = Json::object();
  // The view that sent the call; empty for in-process calls.
  std::shared_ptr<platform::View> view;
  AnswerChannel answer;
  // The application the call runs in; the dispatcher fills it in.
  AppHandle* app = nullptr;
};

enum class CommandKind { Sync, Async };

using CommandHandler = std::function<void(CommandCall&)>;

struct CommandEntry {
  std::string name;
  CommandKind kind = CommandKind::Sync;
  CommandHandler handler;
};

class Dispatcher {
 public:
  explicit Dispatcher(unsigned worker_threads = 0, AppHandle* app = nullptr);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Adds a command; a name that is already taken is a programming error and aborts.
  void add(CommandEntry entry);
  // True when the name is known (the call is answered now, or by its task later). False:
  // the call is released unanswered and the caller answers "Command {} not found".
  bool dispatch(CommandCall&& call);
  // Looks a name up without allocating: exact bytes, no folding or trimming.
  const CommandEntry* find(std::string_view name) const;
  std::size_t size() const { return table_.size(); }
  std::vector<std::string> names() const;

  // Calls a command in-process and waits for its answer (tests, the harness).
  Result<Json> call(std::string_view name, Json args = Json::object());

  // Waits until every asynchronous task started so far has finished; then stops the pool.
  void shutdown();
  asio::thread_pool& pool();

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, CommandEntry, Hash, std::equal_to<>> table_;
  std::unique_ptr<asio::thread_pool> pool_;
  AppHandle* app_;
};

// The text the shell answers for a name the table does not have.
std::string not_found_text(std::string_view name);

}  // namespace zv::commands

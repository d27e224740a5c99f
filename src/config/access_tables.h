// The shapes of the resolved access tables: compiled label patterns, one grant of one
// command, scopes, and the tables themselves. Kept apart from the authority so that the
// permission catalogue can produce them without depending on the decision code.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::config {

// A small structured value that limits what an allowed command may touch; every value
// of this program maps text keys to texts ({"url": "https://*"}).
using ScopeValue = std::map<std::string, std::string>;

// A wildcard pattern over a whole label or address: `*` is any run of characters (the
// empty run too), everything else stands for itself, and case matters. Split into its
// literal pieces once, so a call costs only substring searches.
class LabelPattern {
 public:
  explicit LabelPattern(std::string text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }
  bool operator==(const LabelPattern& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  std::vector<std::string> pieces_;  // the runs between stars; one piece when there is no star
};

// Where a grant applies: the program's own pages, or outside pages whose address fits
// one of `urls`.
struct ExecutionContext {
  bool local = true;
  std::vector<LabelPattern> urls;

  static ExecutionContext local_pages() { return {}; }
  static ExecutionContext remote_pages(std::vector<LabelPattern> urls) { return {false, std::move(urls)}; }
  bool operator==(const ExecutionContext&) const = default;
};

// One grant of one command.
struct AccessEntry {
  ExecutionContext context;
  std::vector<LabelPattern> windows;   // sorted by text
  std::vector<LabelPattern> webviews;  // sorted by text
  std::optional<std::uint64_t> scope_id;
  bool operator==(const AccessEntry&) const = default;
};

struct AccessScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  bool operator==(const AccessScope&) const = default;
};

using EntryTable = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

struct AccessTables {
  EntryTable allowed;
  // Refused even where `allowed` grants the same identifier.
  EntryTable denied;
  std::map<std::uint64_t, AccessScope> command_scopes;
  // Keyed by module name as it appears in identifiers ("opener", "window").
  std::map<std::string, AccessScope, std::less<>> global_scopes;
  // Whether the program's own commands must also find an entry in `allowed`.
  bool own_commands_need_entry = false;
};

}  // namespace zv::config

// Shared pieces of the workspaces tests: an application over the headless shell with a
// real temp data folder, a real in-memory account database, and log capture.
#pragma once
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/test_app_handle.h"
#include "core/log.h"
#include "core/test_support.h"
#include "core/uuid.h"
#include "platform/headless/headless_shell.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/workspaces.h"

namespace zv::workspaces::testing {

namespace fs = std::filesystem;
using ::zv::testing::LogCapture;
using ::zv::testing::TempDir;

using commands::testing::TestApp;

// A window or view looked up by label. It tests true only when there is one; reaching
// through a missing one fails the test with the label instead of crashing the run.
template <typename T>
class Lookup {
 public:
  Lookup(std::shared_ptr<T> found, std::string label) : found_(std::move(found)), label_(std::move(label)) {}
  explicit operator bool() const { return found_ != nullptr; }
  operator std::shared_ptr<T>() const { return found_; }
  T* operator->() const { return &**this; }
  T& operator*() const {
    if (!found_) throw std::runtime_error("nothing is labelled " + label_);
    return *found_;
  }
  friend bool operator==(const Lookup& a, const Lookup& b) { return a.found_ == b.found_; }
  friend void PrintTo(const Lookup& l, std::ostream* os) { *os << (l.found_ ? "" : "no ") << l.label_; }

 private:
  std::shared_ptr<T> found_;
  std::string label_;
};

// An in-memory account database with the full schema, the workspace tables included.
inline store::Db account_db() {
  store::register_workspace_schema_steps();
  auto db = store::open_memory_account_db();
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

inline void exec(store::DbState& state, const std::string& sql) {
  auto l = state.lock("test").value();
  auto r = l->exec(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().message;
}

template <typename T, typename... A>
std::optional<T> query(store::DbState& state, std::string_view sql, const A&... args) {
  auto l = state.lock("test").value();
  auto v = l->query_value<T>(sql, args...);
  EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().message);
  return v ? *v : std::nullopt;
}

inline void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zv::workspaces::testing

// A billing_rates table as the bands' own schema step will make it (columns and the unique
// cell index), for tests that price work before that step exists.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/db.h"

namespace zv::invoicing::testing {

inline void create_billing_rates(store::Db& db) {
  ASSERT_TRUE(db.exec(
      "CREATE TABLE IF NOT EXISTS billing_rates (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
      "workspace_id TEXT NOT NULL DEFAULT '', person_id TEXT NOT NULL, category_id TEXT NOT NULL DEFAULT '', "
      "effective_from TEXT NOT NULL DEFAULT '1970-01-01', cost_rate REAL, bill_rate REAL, currency TEXT, "
      "updated_at INTEGER NOT NULL DEFAULT 0);"
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_billing_rates_cell ON billing_rates "
      "(user_id, workspace_id, person_id, category_id, effective_from);"))
      << db.error_text();
}

struct Band {
  std::string workspace;
  std::string person = "local";
  std::string category;
  std::string from = "1970-01-01";
  std::optional<double> cost, bill;
  std::optional<std::string> currency;
  std::string user = "local";
};

inline void add_band(store::Db& db, const Band& b) {
  static int next = 0;
  ASSERT_TRUE(db.execute(
      "INSERT INTO billing_rates (id, user_id, workspace_id, person_id, category_id, effective_from, cost_rate, "
      "bill_rate, currency) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      "band-" + std::to_string(++next), b.user, b.workspace, b.person, b.category, b.from, b.cost, b.bill,
      b.currency))
      << db.error_text();
}

}  // namespace zv::invoicing::testing

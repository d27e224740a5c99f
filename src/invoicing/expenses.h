// Expenses logged against a workspace, some re-billed to the client. Finalising an invoice
// stamps the expenses it bills with its id; returning it to draft lifts the stamp. Nothing
// here writes the stamp: an edited expense keeps it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::invoicing {

struct ExpenseInput {
  std::optional<std::string> id;
  std::string workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> category_id;
  std::int64_t date_unix = 0;
  std::string description;
  std::int64_t amount_minor = 0;
  bool billable = false;
  std::optional<std::int64_t> bill_amount_minor;
  std::string currency;
};
// A JSON object, or an array of exactly the ten values in order.
Result<ExpenseInput> expense_input_from_json(const Json& v);

inline constexpr const char* kExpenseColumns =
    "id, workspace_id, project_id, category_id, date_unix, description, amount_minor, billable, "
    "bill_amount_minor, currency, invoice_id";

// One row read with kExpenseColumns as the Expense record.
Json serialize_expense(store::Stmt& row);
Result<Json> save_expense_row(store::Db& db, const ExpenseInput& e);

}  // namespace zv::invoicing

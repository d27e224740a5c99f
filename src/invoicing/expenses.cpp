/*
 * Reads, checks, stores and lists expenses for three commands. A save turns the JSON into an
 * `ExpenseInput`, checks it without the database, and then takes the lock to write the row and
 * read it back. Listing and saving share one column list and one function that turns a row into
 * JSON, so both give the same record. The column list, the indexes that read it and the order of
 * the input keys must be changed together.
 */
#include "invoicing/expenses.h"

#include "commands/command.h"
#include "core/uuid.h"
#include "invoicing/common.h"
#include "invoicing/input.h"
#include "invoicing/invoicing.h"
#include "invoicing/money.h"
#include "store/db_state.h"

namespace zv::invoicing {

// The number given to each read is the key's place in the list handed to the reader, which is also
// its place in the positional form. A key put in the middle shifts those after it. The first value
// that fails ends the read with its error.
Result<ExpenseInput> expense_input_from_json(const Json& v) {
  ExpenseInput e;
  RecordReader r(v, "Expense", {"id", "workspaceId", "projectId", "categoryId", "dateUnix", "description",
                                "amountMinor", "billable", "billAmountMinor", "currency"});
  ZV_CHECK(r.check());
  e.id = ZV_TRY(r.opt_text(0));
  e.workspace_id = ZV_TRY(r.text(1));
  e.project_id = ZV_TRY(r.opt_text(2));
  e.category_id = ZV_TRY(r.opt_text(3));
  e.date_unix = ZV_TRY(r.integer(4));
  e.description = ZV_TRY(r.text(5));
  e.amount_minor = ZV_TRY(r.integer(6));
  e.billable = ZV_TRY(r.boolean(7));
  e.bill_amount_minor = ZV_TRY(r.opt_integer(8));
  e.currency = ZV_TRY(r.text(9));
  return e;
}

// Expects a statement standing on a row selected with `kExpenseColumns`, and reads the columns by
// their place in it.
Json serialize_expense(store::Stmt& s) {
  Json out = Json::object();
  out["id"] = s.text(0);
  out["workspaceId"] = s.text(1);
  // Columns that may be null are asked first, so that a missing project comes out as null and not
  // as an empty string.
  out["projectId"] = s.is_null(2) ? Json(nullptr) : Json(s.text(2));
  out["categoryId"] = s.is_null(3) ? Json(nullptr) : Json(s.text(3));
  out["dateUnix"] = s.int64(4);
  out["description"] = s.text(5);
  out["amountMinor"] = s.int64(6);
  out["billable"] = s.int64(7) != 0;
  out["billAmountMinor"] = s.is_null(8) ? Json(nullptr) : Json(s.int64(8));
  out["currency"] = s.text(9);
  out["invoiceId"] = s.is_null(10) ? Json(nullptr) : Json(s.text(10));
  return out;
}

// Inserts the expense or, when its id is stored already, updates it. The answer is read back from
// the table because it includes `invoiceId`, which the input does not have.
Result<Json> save_expense_row(store::Db& db, const ExpenseInput& e) {
  const std::string id = e.id.value_or(uuid_v4());
  // The update part does not name the invoice stamp or the creation time, so an edited expense
  // keeps both. Adding `invoice_id` here would let an edit lift the stamp.
  ZV_CHECK(db.execute(
      "INSERT INTO expenses (id, user_id, workspace_id, project_id, category_id, date_unix, description, "
      "amount_minor, billable, bill_amount_minor, currency) VALUES (?1, 'local', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
      "ON CONFLICT(id) DO UPDATE SET workspace_id = excluded.workspace_id, project_id = excluded.project_id, "
      "category_id = excluded.category_id, date_unix = excluded.date_unix, description = excluded.description, "
      "amount_minor = excluded.amount_minor, billable = excluded.billable, "
      "bill_amount_minor = excluded.bill_amount_minor, currency = excluded.currency",
      id, e.workspace_id, e.project_id, e.category_id, e.date_unix, e.description, e.amount_minor, e.billable,
      e.bill_amount_minor, e.currency));
  auto stmt = ZV_TRY(db.prepare_cached(fmt::format("SELECT {} FROM expenses WHERE id = ?1", kExpenseColumns)));
  ZV_CHECK(stmt.bind(1, id));
  if (!ZV_TRY(stmt.step())) return fail(kNoRows);
  auto out = serialize_expense(stmt);
  // The statement is cached and used again, so it is reset once the values are copied out; left on
  // its row it would keep a read open.
  stmt.reset();
  return out;
}

namespace {

// Checks that need no lock: sizes, the currency code, amounts on the currency's step.
Result<void> check_expense(const ExpenseInput& e) {
  // The limit is on all the texts together, in bytes, so several long fields can't pass by each
  // staying just below it.
  const std::size_t text = e.description.size() + e.workspace_id.size() + e.currency.size() +
                           (e.id ? e.id->size() : 0) + (e.project_id ? e.project_id->size() : 0) +
                           (e.category_id ? e.category_id->size() : 0);
  if (text > kLongestText) return fail(kTooMuchText);
  const auto refuse = [](std::string_view detail) { return std::unexpected(invalid_arg("expense", "save_expense", detail)); };
  if (!is_currency_code(e.currency)) return refuse("`currency` is not a three-letter currency code");
  // The step depends on the currency, hence the check of the code before this one. JPY, for one,
  // refuses 150. The re-billed amount is held to the same step when there is one.
  if (!on_currency_step(e.currency, e.amount_minor) ||
      (e.bill_amount_minor && !on_currency_step(e.currency, *e.bill_amount_minor)))
    return refuse(fmt::format("{} amounts are whole units", e.currency));
  return {};
}

}  // namespace

void register_expense_commands(commands::Dispatcher& d) {
  using namespace commands;
  using store::DbState;
  const auto sync = CommandKind::Sync;
  d.add(command("list_expenses", sync,
                params(State<DbState>("state"), Arg<std::string>("workspaceId"), Arg<std::int64_t>("startUnix"),
                       Arg<std::int64_t>("endUnix")),
                [](DbState& state, const std::string& ws, std::int64_t start, std::int64_t end) -> Result<Json> {
                  auto db = ZV_TRY(state.lock("invoicing: list_expenses"));
                  // The end is left out, so two windows that meet, such as 1000 to 3000 and 3000
                  // to 5000, do not both show an expense dated 3000.
                  auto stmt = ZV_TRY(db->prepare_cached(fmt::format(
                      "SELECT {} FROM expenses WHERE workspace_id = ?1 AND date_unix >= ?2 AND date_unix < ?3 "
                      "ORDER BY date_unix DESC, created_at DESC",
                      kExpenseColumns)));
                  ZV_CHECK(stmt.bind_all(ws, start, end));
                  Json out = Json::array();
                  while (ZV_TRY(stmt.step())) out.push_back(serialize_expense(stmt));
                  return out;
                }));
  d.add(command("save_expense", sync, params(State<DbState>("state"), Arg<Json>("expense")),
                [](DbState& state, const Json& raw) -> Result<Json> {
                  // Reading and checking come before the lock, so refused input neither waits for
                  // the database nor touches it.
                  auto e = expense_input_from_json(raw);
                  if (!e) return std::unexpected(invalid_arg("expense", "save_expense", e.error().message));
                  ZV_CHECK(check_expense(*e));
                  // Held until the command returns, so the write and the read that follows it
                  // happen under the same lock.
                  auto db = ZV_TRY(state.lock("invoicing: save_expense"));
                  return save_expense_row(*db, *e);
                }));
  d.add(command("delete_expense", sync, params(State<DbState>("state"), Arg<std::string>("id")),
                [](DbState& state, const std::string& id) -> Result<void> {
                  auto db = ZV_TRY(state.lock("invoicing: delete_expense"));
                  // An id that matches no row deletes nothing and still succeeds.
                  return db->execute("DELETE FROM expenses WHERE id = ?1", id);
                }));
}

}  // namespace zv::invoicing

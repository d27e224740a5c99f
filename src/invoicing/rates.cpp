#include "invoicing/rates.h"

#include <array>

namespace zv::invoicing {

namespace {

struct Found {
  bool ok = false;
  double number = 0;
  std::string text;
  std::string from;
};

// The newest band of the first cell that sets `column`. A statement that cannot be prepared
// fails the same way for every cell, so the walk stops there.
Found walk(store::Db& db, const std::array<RateCell, 4>& chain, const char* sql, bool is_text, std::string_view day) {
  Found f;
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return f;
  for (const auto& cell : chain) {
    stmt->reset();
    if (!stmt->bind_all(kLocalPerson, cell.workspace_id, cell.person_id, cell.category_id, day)) continue;
    auto row = stmt->step();
    if (!row || !*row) continue;
    const int type = sqlite3_column_type(stmt->raw(), 0);
    if (is_text) {
      if (type != SQLITE_TEXT) continue;
      f.text = stmt->text(0);
    } else {
      if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) continue;
      f.number = stmt->real(0);
    }
    f.from = stmt->text(1);
    f.ok = true;
    break;
  }
  stmt->reset();
  return f;
}

constexpr const char* kCost =
    "SELECT cost_rate, effective_from FROM billing_rates\n"
    "WHERE user_id = ?1 AND workspace_id = ?2 AND person_id = ?3 AND category_id = ?4\n"
    "AND effective_from <= ?5 AND cost_rate IS NOT NULL\n"
    "ORDER BY effective_from DESC LIMIT 1";
constexpr const char* kBill =
    "SELECT bill_rate, effective_from FROM billing_rates\n"
    "WHERE user_id = ?1 AND workspace_id = ?2 AND person_id = ?3 AND category_id = ?4\n"
    "AND effective_from <= ?5 AND bill_rate IS NOT NULL\n"
    "ORDER BY effective_from DESC LIMIT 1";
constexpr const char* kCurrency =
    "SELECT currency, effective_from FROM billing_rates\n"
    "WHERE user_id = ?1 AND workspace_id = ?2 AND person_id = ?3 AND category_id = ?4\n"
    "AND effective_from <= ?5 AND currency IS NOT NULL\n"
    "ORDER BY effective_from DESC LIMIT 1";

}  // namespace

std::array<RateCell, 4> rate_chain(std::string_view workspace_id, std::string_view person_id,
                                   std::string_view category_id) {
  const std::string ws(workspace_id), person(person_id), cat(category_id);
  if (person == kLocalPerson)
    return {{{ws, person, cat}, {"", person, cat}, {ws, person, ""}, {"", person, ""}}};
  return {{{ws, person, cat}, {ws, person, ""}, {ws, kLocalPerson, cat}, {ws, kLocalPerson, ""}}};
}

RateResolution resolve_rate_for(store::Db& db, std::string_view workspace_id, std::string_view person_id,
                                std::string_view category_id, std::string_view day) {
  const auto chain = rate_chain(workspace_id, person_id, category_id);
  RateResolution r;
  const auto cost = walk(db, chain, kCost, false, day);
  const auto bill = walk(db, chain, kBill, false, day);
  const auto currency = walk(db, chain, kCurrency, true, day);
  if (cost.ok) r.cost_rate = cost.number;
  if (bill.ok) r.bill_rate = bill.number;
  if (currency.ok) r.currency = currency.text;
  if (bill.ok) r.effective_from = bill.from;
  else if (cost.ok) r.effective_from = cost.from;
  return r;
}

}  // namespace zv::invoicing

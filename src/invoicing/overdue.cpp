#include "invoicing/overdue.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <vector>

#include "notices/alerts.h"
#include "store/db_state.h"
#include "store/row.h"
#include "store/settings.h"

namespace zv::invoicing {

namespace {

struct Overdue {
  std::string id, number, currency;
  std::int64_t total = 0;
};

// "GBP 1200.00": hundredths with two digits, no grouping, in integers.
std::string plain_amount(std::int64_t minor) {
  const bool negative = minor < 0;
  const unsigned long long m = negative ? 0ULL - static_cast<unsigned long long>(minor) : static_cast<unsigned long long>(minor);
  return fmt::format("{}{}.{:02}", negative ? "-" : "", m / 100, m % 100);
}

}  // namespace

void check_overdue_invoices(commands::AppHandle& app, std::int64_t now) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return;
  std::string title, body;
  {
    auto db = state->lock("invoicing: overdue check");
    if (!db) return;
    // Read before the candidates, so that only fresh ones are copied out of their rows. The
    // pieces stay views of the stored text: a pass over ten thousand alerted invoices copies
    // none of their ids.
    const auto stored = store::get_app_setting(**db, "invoice_overdue_alerted").value_or("");
    std::unordered_set<std::string_view> alerted;
    alerted.reserve(static_cast<std::size_t>(std::ranges::count(stored, ',')) + 1);
    for (std::size_t start = 0; start <= stored.size();) {
      const auto comma = stored.find(',', start);
      const auto piece = std::string_view(stored).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!piece.empty()) alerted.insert(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    std::vector<Overdue> fresh;
    std::set<std::string, std::less<>> fresh_ids;  // rows without an id (a text key lets several in) count once
    {
      auto stmt = (*db)->prepare_cached(
          "SELECT id, COALESCE(number, 'Invoice'), total_minor, currency FROM invoices WHERE status = 'finalised' "
          "AND paid_at IS NULL AND due_date IS NOT NULL AND due_date < ?1 AND provider IS NULL");
      if (!stmt || !stmt->bind(1, now)) return;
      for (;;) {
        auto row = stmt->step();
        if (!row || !*row) break;
        // No id reads as the empty one; an id of another kind as its text, as the engine gives it.
        const auto read = store::column<std::optional<std::string>>(*stmt, 0);
        const std::string id = read ? read->value_or("") : stmt->text(0);
        if (alerted.contains(id) || !fresh_ids.emplace(id).second) continue;
        fresh.push_back({id, stmt->text(1), stmt->text(3), stmt->int64(2)});
      }
      stmt->reset();
    }
    if (fresh.empty()) return;
    // Written sorted and without repeats, as a set of ids.
    std::vector<std::string_view> all(alerted.begin(), alerted.end());
    for (const auto& r : fresh) all.push_back(r.id);
    std::ranges::sort(all);
    std::string joined;
    for (const auto id : all) {
      if (!joined.empty()) joined += ',';
      joined += id;
    }
    (void)(*db)->execute(
        "INSERT INTO app_settings (key, value) VALUES ('invoice_overdue_alerted', ?1) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        joined);
    if (fresh.size() == 1) {
      title = fresh[0].number + " is overdue";
      body = fmt::format("{} {} - time to chase.", fresh[0].currency, plain_amount(fresh[0].total));
    } else {
      title = fmt::format("{} invoices are overdue", fresh.size());
      body = "Open Invoices on the Home screen to chase them.";
    }
  }
  notices::alert_or_hold(app, std::nullopt, title, body, "alert");
  app.emit("invoices-overdue", nullptr);
}

}  // namespace zv::invoicing

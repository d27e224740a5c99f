#include "sync/record_fields.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/guarded.h"
#include "core/log.h"
#include "sync/converters.h"

namespace zv::sync {

namespace {

enum class Takes { whole, number, numeric, text, anything };

// SQLite's affinity of a declared type, in its own order of tests.
Takes takes_of(std::string type) {
  for (auto& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
  if (has("INT")) return Takes::whole;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return Takes::text;
  if (type.empty() || has("BLOB")) return Takes::anything;
  if (has("REAL") || has("FLOA") || has("DOUB")) return Takes::number;
  return Takes::numeric;
}

const char* kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "a whole number";
    case Json::value_t::number_float: return "a number with a fraction";
    case Json::value_t::string: return "a text";
    case Json::value_t::array: return "a list";
    default: return "an object";
  }
}

bool whole_in_range(const Json& v) {
  if (v.is_number_integer()) return true;
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!v.is_number_float()) return false;
  // 7.0 is stored as the whole number 7.
  const double d = v.get<double>();
  return std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18;
}

// Whether the value fits; `belongs` names what would.
bool fits(Takes takes, const Json& v, const char*& belongs) {
  switch (takes) {
    case Takes::whole:
      belongs = "a whole number";
      return v.is_boolean() || whole_in_range(v);
    case Takes::number:
      belongs = "a number";
      return v.is_number() && (!v.is_number_float() || std::isfinite(v.get<double>()));
    case Takes::numeric:
      belongs = "a number";
      return v.is_boolean() || (v.is_number() && (!v.is_number_float() || std::isfinite(v.get<double>())));
    case Takes::text:
      belongs = "a text";
      return v.is_string();
    case Takes::anything: return true;
  }
  return true;
}

constexpr std::size_t kSetAsideKept = 4096;

Guarded<std::set<std::pair<std::string, std::string>>>& set_aside_seen() {
  static Guarded<std::set<std::pair<std::string, std::string>>> seen;
  return seen;
}

bool rate_cell_column(std::string_view collection, std::string_view name) {
  return collection == "billing_rates" && (name == "workspace_id" || name == "category_id");
}

// The fields that name a record or its workspace. Other "…_id" members keep their own
// tables' meaning of "" ("no parent" for a workspace).
bool id_name(std::string_view name) { return name == "id" || name == "workspace_id"; }

}  // namespace

Result<std::optional<std::string>> misfit_field(store::Db& db, std::string_view table, const Json& payload) {
  if (!payload.is_object()) return std::optional<std::string>(fmt::format("the record is {}", kind_of(payload)));
  auto st = ZV_TRY(db.prepare_cached("SELECT name, type, \"notnull\" FROM pragma_table_info(?1, 'main')"));
  ZV_CHECK(st.bind(1, table));
  std::optional<std::string> why;
  while (ZV_TRY(st.step())) {
    if (why) continue;  // read to the end, so the cached statement is done
    const std::string name = st.text(0);
    auto it = payload.find(name);
    if (it == payload.end()) continue;
    // The writer never takes a calendar entry's provider copy from the wire.
    if (table == "calendar_entries" && name.starts_with("prov_")) continue;
    const char* belongs = "";
    if (it->is_null()) {
      if (st.int64(2) != 0)
        why = fmt::format("`{}` is null where its column takes no null", utf8_replace_invalid(name));
      continue;
    }
    if (!fits(takes_of(st.text(1)), *it, belongs))
      why = fmt::format("`{}` is {} where {} belongs", utf8_replace_invalid(name), kind_of(*it), belongs);
  }
  return why;
}

void note_set_aside(std::string_view prefix, std::string_view collection, std::string_view id, std::string_view why,
                    std::string_view seen_as) {
  {
    auto l = set_aside_seen().lock();
    if (l) {
      auto& seen = **l;
      // A later version that fails otherwise is told too.
      auto key = std::pair(fmt::format("{}{}", prefix, collection),
                           fmt::format("{}\n{}", seen_as.empty() ? id : seen_as, why));
      if (seen.contains(key)) return;
      if (seen.size() < kSetAsideKept) seen.insert(std::move(key));
    }
  }
  logf("{}set aside {}:{} - {}", prefix, utf8_replace_invalid(collection),
       utf8_replace_invalid(id), why);
}

void to_wire_ids(std::string_view collection, Json& payload) {
  if (!payload.is_object()) return;
  for (auto& [name, value] : payload.items())
    if (rate_cell_column(collection, name) && value.is_string() && value.get_ref<const std::string&>().empty())
      value = nullptr;
}

void from_wire_ids(std::string_view collection, Json& payload) {
  if (!payload.is_object()) return;
  for (auto& [name, value] : payload.items())
    if (rate_cell_column(collection, name) && value.is_null()) value = "";
}

std::optional<std::string> empty_id_field(const PushChange& change) {
  if (change.id.empty()) return std::string("id");
  if (change.workspace_id && change.workspace_id->empty()) return std::string("workspaceId");
  if (!change.payload.is_object()) return std::nullopt;
  for (const auto& [name, value] : change.payload.items())
    if (id_name(name) && value.is_string() && value.get_ref<const std::string&>().empty()) return name;
  return std::nullopt;
}

}  // namespace zv::sync

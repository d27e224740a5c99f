// What a pulled record's fields may hold: each declared type with a value of every kind,
// the columns that take no null, money and days at and past their bounds, and the id fields
// a push never sends empty.
#include "sync/record_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace zv::sync {
namespace {

store::Db fields_db() {
  auto db = store::Db::open_memory();
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec(
      "CREATE TABLE t (id TEXT PRIMARY KEY, i INTEGER, big BIGINT, r REAL, dbl DOUBLE, flt FLOAT, n NUMERIC, "
      "dec DECIMAL(10,2), boo BOOLEAN, tx TEXT, vc VARCHAR(20), cl CLOB, b BLOB, u, "
      "inn INTEGER NOT NULL DEFAULT 0, rnn REAL NOT NULL DEFAULT 0, tnn TEXT NOT NULL DEFAULT '', unn NOT NULL DEFAULT 0, "
      "total_minor INTEGER, period_end_date TEXT, date_unix INTEGER, issue_date INTEGER)"));
  return std::move(*db);
}

std::optional<std::string> misfit(store::Db& db, const char* column, const Json& value) {
  auto why = misfit_field(db, "t", Json{{"id", "x"}, {column, value}});
  EXPECT_TRUE(why) << why.error().message;
  return why ? *why : std::nullopt;
}

// Each declared type with a value of every kind: "y" where it is written, "n" where the
// record is set aside. REAL and NUMERIC take whole numbers as well as fractions; null fits
// every column but those that take none.
TEST(RecordFieldsTest, EachColumnTypeTakesTheValuesOfItsAffinity) {
  const std::vector<std::pair<const char*, Json>> values = {
      {"whole", 7},
      {"negative whole", -7},
      {"fraction", 7.5},
      {"whole as a float", 7.0},
      {"boolean", true},
      {"text", "7"},
      {"null", nullptr},
      {"list", Json::array({1})},
      {"object", Json::object()},
      {"past the 64 bits", std::numeric_limits<std::uint64_t>::max()},
      {"infinity", std::numeric_limits<double>::infinity()},
  };
  struct Column {
    const char* name;
    const char* takes;  // one letter per value above
  };
  const Column columns[] = {
      {"i", "yynyynynnnn"},   {"big", "yynyynynnnn"},  {"r", "yyyynnynnyn"},   {"dbl", "yyyynnynnyn"},
      {"flt", "yyyynnynnyn"}, {"n", "yyyyynynnyn"},    {"dec", "yyyyynynnyn"}, {"boo", "yyyyynynnyn"},
      {"tx", "nnnnnyynnnn"},  {"vc", "nnnnnyynnnn"},   {"cl", "nnnnnyynnnn"},  {"b", "yyyyyyyyyyy"},
      {"u", "yyyyyyyyyyy"},   {"inn", "yynyynnnnnn"},  {"rnn", "yyyynnnnnyn"}, {"tnn", "nnnnnynnnnn"},
      {"unn", "yyyyyynyyyy"},
  };
  auto db = fields_db();
  for (const auto& c : columns) {
    ASSERT_EQ(std::string_view(c.takes).size(), values.size()) << c.name;
    for (std::size_t v = 0; v < values.size(); ++v) {
      SCOPED_TRACE(fmt::format("column {}, {}", c.name, values[v].first));
      const auto why = misfit(db, c.name, values[v].second);
      EXPECT_EQ(!why.has_value(), c.takes[v] == 'y') << why.value_or("(written)");
    }
  }
  // The reason names the field and what would fit.
  EXPECT_EQ(misfit(db, "i", "7"), "`i` is a text where a whole number belongs");
  EXPECT_EQ(misfit(db, "r", true), "`r` is a boolean where a number belongs");
  EXPECT_EQ(misfit(db, "tx", 7), "`tx` is a whole number where a text belongs");
  EXPECT_EQ(misfit(db, "tnn", nullptr), "`tnn` is null where its column takes no null");
  // A member that is no column passes whatever it holds; a record that is no object does not.
  EXPECT_EQ(misfit(db, "no_such_column", Json::array()), std::nullopt);
  EXPECT_EQ(misfit_field(db, "t", Json::array()).value(), "the record is a list");
}

// Money and days are read for range as well as type, each bound on both sides.
TEST(RecordFieldsTest, MoneyAndDaysPastTheirBoundsSetTheRecordAside) {
  constexpr std::int64_t kMoney = (std::int64_t{1} << 53) - 1;
  constexpr std::int64_t kFirst = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  struct Case {
    const char* column;
    Json value;
    bool fits;
  };
  const Case cases[] = {
      {"total_minor", kMoney, true},
      {"total_minor", kMoney + 1, false},
      {"total_minor", -kMoney, true},
      {"total_minor", -kMoney - 1, false},
      {"total_minor", std::numeric_limits<std::int64_t>::max(), false},
      {"total_minor", std::numeric_limits<std::int64_t>::min(), false},
      {"total_minor", 30000, true},
      {"total_minor", 9.5e15, false},  // a float past the bound, a whole number all the same
      {"period_end_date", "2027-01-31", true},
      {"period_end_date", "2027-13-45", false},
      {"period_end_date", "2027-00-10", false},
      {"period_end_date", "2027-12-00", false},
      {"period_end_date", "2027-04-31", false},
      {"period_end_date", "2027-02-29", false},
      {"period_end_date", "2028-02-29", true},
      {"period_end_date", "1900-02-29", false},
      {"period_end_date", "2000-02-29", true},
      {"period_end_date", "0000-01-01", false},
      {"period_end_date", "0001-01-01", true},
      {"period_end_date", "9999-12-31", true},
      {"period_end_date", "2027-01-02T10:00:00Z", true},
      {"period_end_date", "2027-01-02 10:00", true},
      {"period_end_date", "2027-01-02x", false},
      {"period_end_date", "2027-1-2", false},
      {"period_end_date", "tomorrow", false},
      {"period_end_date", "", true},
      {"period_end_date", nullptr, true},
      {"date_unix", kFirst, true},
      {"date_unix", kFirst - 1, false},
      {"date_unix", kLast, true},
      {"date_unix", kLast + 1, false},
      {"date_unix", std::numeric_limits<std::int64_t>::max(), false},
      {"issue_date", 1798856482, true},
      {"issue_date", kLast + 1, false},
  };
  auto db = fields_db();
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} = {}", c.column, c.value.dump()));
    const auto why = misfit(db, c.column, c.value);
    EXPECT_EQ(!why.has_value(), c.fits) << why.value_or("(written)");
  }
  EXPECT_EQ(misfit(db, "total_minor", std::numeric_limits<std::int64_t>::max()),
            "`total_minor` is 9223372036854775807, beyond the amounts of money this program holds");
  EXPECT_EQ(misfit(db, "period_end_date", "2027-13-45"), "`period_end_date` is a text that names no day");
}

// Each id field a push checks, empty: the change is not sent, and the field is named.
TEST(RecordFieldsTest, AnEmptyIdFieldIsNamedBeforeThePush) {
  auto change = [](std::string id, std::optional<std::string> ws, Json payload) {
    return PushChange{"stickies", std::move(id), std::move(ws), 0, false, std::move(payload)};
  };
  struct Case {
    const char* what;
    PushChange change;
    std::optional<std::string> empty;
  };
  const std::vector<Case> cases = {
      {"every field given", change("s", "W", {{"id", "s"}, {"workspace_id", "W"}}), std::nullopt},
      {"its id", change("", "W", {{"id", "s"}}), "id"},
      {"its workspace", change("s", "", {{"id", "s"}}), "workspaceId"},
      {"the payload's id", change("s", "W", {{"id", ""}}), "id"},
      {"the payload's workspace", change("s", "W", {{"workspace_id", ""}}), "workspace_id"},
      // Another "…_id" keeps its table's meaning of "" (no parent).
      {"a parent", change("s", "W", {{"parent_id", ""}}), std::nullopt},
      {"no workspace at all", change("s", std::nullopt, {{"id", "s"}}), std::nullopt},
      {"a payload that is no object", change("s", "W", Json::array()), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(empty_id_field(c.change), c.empty);
  }
}

}  // namespace
}  // namespace zv::sync

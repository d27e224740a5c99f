/*
 * Checks the typed column reads against one in-memory row that holds each storage class. SetUp
 * leaves the statement standing on that row, and the tests read from it without stepping again.
 * The fixture's read and show turn a value or an error into text, so one table can compare both.
 */
#include "store/row.h"

#include <gtest/gtest.h>

namespace zv::store {
namespace {

// One row whose columns hold each storage class, named after it.
class RowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Db::open_memory();
    ASSERT_TRUE(opened) << opened.error().message;
    db = std::move(*opened);
    // The order fixes the indexes used below: t is 0, i 1, r 2, n 3, b 4 and zero 5. The last one
    // gives bool its false case.
    auto stmt = db.prepare("SELECT 'text' AS t, 42 AS i, 2.5 AS r, NULL AS n, x'00ff' AS b, 0 AS zero");
    ASSERT_TRUE(stmt);
    row = std::move(*stmt);
    ASSERT_TRUE(row.step().value());
  }
  // What a read of column `col` as T gives: its value written out, or the error.
  template <typename T>
  std::string read(int col) {
    // v holds a Result, so *v is the T; when T is an optional, **v is the value inside it.
    auto v = column<T>(row, col);
    if (!v) return "error: " + v.error().message;
    if constexpr (detail::IsOptional<T>::value) {
      if (!*v) return "none";
      return show(**v);
    } else {
      return show(*v);
    }
  }
  template <typename V>
  static std::string show(const V& v) {
    // Quotes keep a text apart from a number, and the word "view" keeps the two text types apart.
    // std::to_string prints six decimals, hence "2.500000" for 2.5.
    if constexpr (std::is_same_v<V, std::string>) return "'" + v + "'";
    else if constexpr (std::is_same_v<V, std::string_view>) return "view '" + std::string(v) + "'";
    else if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
    else return std::to_string(v);
  }

  // Declared before the statement so that it is destroyed after it: members go in reverse order,
  // and the statement runs on this connection.
  Db db;
  Stmt row;
};

TEST_F(RowTest, EachTypeTakesItsOwnStorageClassAndNamesTheColumnItRefuses) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {read<std::string>(0), "'text'"},
      {read<std::int64_t>(1), "42"},
      {read<int>(1), "42"},
      {read<bool>(1), "true"},
      {read<bool>(5), "false"},
      {read<double>(2), "2.500000"},
      {read<double>(1), "42.000000"},  // an integer is a number too
      {read<std::optional<std::string>>(0), "'text'"},
      {read<std::optional<std::string>>(3), "none"},
      {read<std::optional<std::int64_t>>(3), "none"},
      {read<std::optional<std::int64_t>>(1), "42"},
      {read<std::string_view>(0), "view 'text'"},
      {read<std::optional<std::string_view>>(3), "none"},
      // Refused: another class, NULL where a value must be, and through an optional too.
      {read<std::string>(1), "error: Invalid column type Integer at index: 1, name: i"},
      {read<std::string>(3), "error: Invalid column type Null at index: 3, name: n"},
      {read<std::string>(4), "error: Invalid column type Blob at index: 4, name: b"},
      {read<std::int64_t>(0), "error: Invalid column type Text at index: 0, name: t"},
      {read<std::int64_t>(2), "error: Invalid column type Real at index: 2, name: r"},
      {read<bool>(3), "error: Invalid column type Null at index: 3, name: n"},
      {read<double>(0), "error: Invalid column type Text at index: 0, name: t"},
      {read<std::string_view>(1), "error: Invalid column type Integer at index: 1, name: i"},
      {read<std::string_view>(4), "error: Invalid column type Blob at index: 4, name: b"},
      {read<std::optional<std::int64_t>>(0), "error: Invalid column type Text at index: 0, name: t"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST_F(RowTest, AColumnTellsItsStorageClassAndName) {
  // Integer appears twice because both i and zero hold one.
  const Stored want[] = {Stored::Text, Stored::Integer, Stored::Real, Stored::Null, Stored::Blob, Stored::Integer};
  for (int col = 0; col < 6; ++col) EXPECT_EQ(stored_as(row, col), want[col]) << "column " << col;
  EXPECT_EQ(column_name(row, 3), "n");
  // The row has six columns, so index 6 is the first one past the end.
  EXPECT_EQ(column_name(row, 6), "") << "past the last column";
}

TEST_F(RowTest, ARowReadInOrderStopsAtTheFirstRefusedColumn) {
  // Four types read columns 0 to 3 only; the blob and the zero after them are not looked at, so
  // the type list may be shorter than the row.
  auto all = columns<std::string, std::int64_t, double, std::optional<std::string>>(row);
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(*all, std::make_tuple(std::string("text"), std::int64_t{42}, 2.5, std::optional<std::string>()));

  // Column 0 is text and passes; column 1 holds 42 and is refused as a string. Column 2 holds 2.5
  // and would be refused as an integer too, so the index 1 in the message shows that the first
  // refusal is the one reported.
  auto refused = columns<std::string, std::string, std::int64_t>(row);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid column type Integer at index: 1, name: i");
}

}  // namespace
}  // namespace zv::store

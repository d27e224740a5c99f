// Reading the columns of a row by type, the one way every module reads rows.
//
// column<T>(row, i) reads column i as a T and refuses anything else, NULL too;
// column<std::optional<T>>(row, i) reads NULL as none. T is std::string (TEXT only),
// std::string_view (TEXT only, the engine's own bytes: valid until the row steps, resets or
// is read again as another type), std::int64_t, int or bool (INTEGER only; bool is
// non-zero) or double (REAL or INTEGER).
// A refused column is an error that names it as the engine's other readers do:
// "Invalid column type Text at index: 2, name: due_date".
//
// columns<Ts...>(row) reads columns 0, 1, ... as Ts in order, for a record built from a
// row in a fixed order.
//
// stored_as(row, i) tells a column's storage class, for the few columns whose reading
// depends on it (a time kept as a number or as text); column_name(row, i) its name, for a
// row copied out whole.
//
// Stmt's own text(), int64() and opt_text() stay the lenient reads (NULL as "" or 0) for
// columns whose schema keeps them NOT NULL or where NULL has always meant empty: rows
// written by earlier versions are read as they always were.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/error.h"
#include "store/db.h"

namespace zv::store {

namespace detail {
// "Integer", "Real", "Text", "Blob" or "Null".
const char* storage_class_name(int type);
std::unexpected<Error> refused_column(const Stmt& row, int col);

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

enum class Stored { Integer, Real, Text, Blob, Null };
Stored stored_as(const Stmt& row, int col);
std::string column_name(const Stmt& row, int col);

template <typename T>
Result<T> column(const Stmt& row, int col) {
  const int type = sqlite3_column_type(row.raw(), col);
  if constexpr (detail::IsOptional<T>::value) {
    if (type == SQLITE_NULL) return T();
    auto v = column<typename T::value_type>(row, col);
    if (!v) return std::unexpected(v.error());
    return T(std::move(*v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (type != SQLITE_TEXT) return detail::refused_column(row, col);
    return row.text(col);
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    if (type != SQLITE_TEXT) return detail::refused_column(row, col);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), col));
    return std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(row.raw(), col)));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (type != SQLITE_INTEGER) return detail::refused_column(row, col);
    return row.int64(col) != 0;
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, int>) {
    if (type != SQLITE_INTEGER) return detail::refused_column(row, col);
    return static_cast<T>(row.int64(col));
  } else if constexpr (std::is_same_v<T, double>) {
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return detail::refused_column(row, col);
    return row.real(col);
  } else {
    static_assert(!sizeof(T), "a column reads as text, a view of text, an integer, a bool, a double or an optional of one");
  }
}

template <typename... Ts>
Result<std::tuple<Ts...>> columns(const Stmt& row) {
  std::tuple<Result<Ts>...> read;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // In order, stopping at the first refused column.
    bool ok = true;
    ((ok = ok && (std::get<I>(read) = column<Ts>(row, static_cast<int>(I))).has_value()), ...);
  }(std::index_sequence_for<Ts...>{});
  std::optional<Error> failed;
  std::apply([&](auto&... r) { ((failed = failed ? failed : (r ? std::nullopt : std::optional<Error>(r.error()))), ...); },
             read);
  if (failed) return std::unexpected(*failed);
  return std::apply([](auto&... r) { return std::tuple<Ts...>(std::move(*r)...); }, read);
}

}  // namespace zv::store

/*
 * Translates SQLite's storage class codes for error texts and for callers, and words the refusal
 * of a column. In both mappings a code outside the four named ones ends as Null.
 */
#include "store/row.h"

namespace zv::store::detail {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

std::unexpected<Error> refused_column(const Stmt& row, int col) {
  // SQLite gives a null name for an index past the last column; it becomes empty text, as in
  // column_name.
  const char* name = sqlite3_column_name(row.raw(), col);
  // Reports the class of the value in the current row, not the column's declared type.
  return fail("Invalid column type {} at index: {}, name: {}", storage_class_name(sqlite3_column_type(row.raw(), col)),
              col, name ? name : "");
}

}  // namespace zv::store::detail

namespace zv::store {

Stored stored_as(const Stmt& row, int col) {
  switch (sqlite3_column_type(row.raw(), col)) {
    case SQLITE_INTEGER: return Stored::Integer;
    case SQLITE_FLOAT: return Stored::Real;
    case SQLITE_TEXT: return Stored::Text;
    case SQLITE_BLOB: return Stored::Blob;
    default: return Stored::Null;
  }
}

std::string column_name(const Stmt& row, int col) {
  const char* name = sqlite3_column_name(row.raw(), col);
  return name ? name : "";
}

}  // namespace zv::store

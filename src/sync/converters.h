// Column values of the account database as JSON, for the records the outbox push sends.
#pragma once
#include <string>
#include <string_view>

#include "core/json.h"
#include "store/db.h"

namespace zv::sync {

// NULL → null; INTEGER → the same signed 64-bit integer; finite REAL → a floating-point
// number (3.0 stays 3.0), infinite → null; TEXT → a string with each invalid UTF-8
// sequence replaced by one U+FFFD; BLOB → null.
Json sqlite_value_to_json(const store::Stmt& row, int column);

// Valid UTF-8 unchanged; each maximal ill-formed subpart becomes U+FFFD.
std::string utf8_replace_invalid(std::string_view bytes);

}  // namespace zv::sync

// The reply reader of a team-contacts search: {"contacts": [Contact, ...], ...}, each
// element an object {"email": text, "name": text or null} (other keys skipped) or the
// two-element array form [email, name]. Duplicate known keys, wrong types and missing
// "email" refuse the whole reply, with the JSON reader's wording.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zv::sync {

struct Contact {
  std::string email;
  std::optional<std::string> name;
  bool operator==(const Contact&) const = default;
};

Result<std::vector<Contact>> read_team_contacts_reply(std::string_view text);

}  // namespace zv::sync

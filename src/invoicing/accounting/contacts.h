// The package's customer contacts: the whole list (every page up to the package's limit,
// sorted by name) or an error, and creating one.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "invoicing/accounting/frame.h"

namespace zv::invoicing::accounting {

struct AcctContact {
  std::string id;
  std::string name;
  std::optional<std::string> email;
};

Json serialize_acct_contact(const AcctContact& c);
// Lower-cased code point by code point with the Unicode tables, whatever the process locale.
std::string unicode_lower(std::string_view text);
// One element of a package's contact list, or none when it is skipped.
std::optional<AcctContact> contact_from(AcctProvider p, const Json& element);
// Stable, by the lower-cased name compared byte by byte.
void sort_contacts(std::vector<AcctContact>& list);

Result<std::vector<AcctContact>> list_provider_contacts(const AcctConnection& c);
Result<AcctContact> create_provider_contact(const AcctConnection& c, std::string_view name,
                                            const std::optional<std::string>& email);

inline constexpr std::size_t kLongestContactName = 500;

}  // namespace zv::invoicing::accounting

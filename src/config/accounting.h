// The accounting packages an account can raise invoices in: their keys (what the broker's
// paths, stored invoices and preferences carry) and display names, in the one order every
// list of them keeps.
#pragma once
#include <array>
#include <string_view>

namespace zv::config {

struct AccountingPackage {
  std::string_view key;
  std::string_view name;
};

inline constexpr std::array<AccountingPackage, 4> kAccountingPackages = {{
    {"xero", "Xero"},
    {"quickbooks", "QuickBooks"},
    {"freeagent", "FreeAgent"},
    {"zoho", "Zoho Books"},
}};

}  // namespace zv::config

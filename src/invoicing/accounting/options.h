// What each kind of invoice line and each tax choice can be mapped to at the package.
#pragma once
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "invoicing/accounting/frame.h"
#include "invoicing/accounting/lines.h"

namespace zv::invoicing::accounting {

struct AcctOptions {
  std::vector<AcctChoice> accounts;
  std::vector<AcctChoice> tax_rates;
  bool needs_tax = true;
};

Json serialize_acct_options(const AcctOptions& o);
// A rate in its shortest decimal form: 20, 12.5, 0.
std::string rate_text(double rate);
Result<AcctOptions> list_mapping_choices(const AcctConnection& c);

}  // namespace zv::invoicing::accounting

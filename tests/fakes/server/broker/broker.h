// What the broker's accounting tokens open: the provider fakes of the same stand-in read
// them here.
#pragma once
#include <optional>
#include <string>

#include "core/context.h"

namespace zv::standin {

struct BrokerToken {
  std::string account_id;
  std::string provider;
  std::string external_id;
};

// The live token's grant (issued by the broker, not expired on the stand-in's clock).
std::optional<BrokerToken> broker_token(ServerContext& ctx, const std::string& token);

}  // namespace zv::standin

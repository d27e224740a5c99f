// A command argument that carries a secret (a password, a recovery key, a token). Read
// like Arg<std::string>, with the same texts for a missing key or a wrong type, but the
// text is moved out of the call's JSON into SecretBytes and the JSON string's buffer is
// wiped, so the secret lives in exactly one place that wipes itself.
//
//   params(State<DbState>("db"), SecretArg("masterPassword"))  →  body(DbState&, SecretBytes)
#pragma once
#include "commands/command.h"
#include "store/crypto.h"

namespace zv::store {

struct SecretArg {
  explicit SecretArg(const char* k) : key(k) {}
  const char* key;
};

// The same for a secret that may be left out: a missing key or JSON null is none.
struct OptSecretArg {
  explicit OptSecretArg(const char* k) : key(k) {}
  const char* key;
};

// Found by the command kernel's parameter reader through the argument's namespace.
Result<SecretBytes> read(commands::detail::CallContext& c, const SecretArg& p);
Result<std::optional<SecretBytes>> read(commands::detail::CallContext& c, const OptSecretArg& p);

}  // namespace zv::store

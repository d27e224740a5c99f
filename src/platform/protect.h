// Secrets bound to the operating-system user: what is protected here opens only for the
// same user on the same machine. Used for the database key file and the vault's device key.
#pragma once
#include <memory>
#include <string>

#include "core/error.h"

namespace zv::platform {

class Protector {
 public:
  virtual ~Protector() = default;
  virtual Result<std::string> protect(const std::string& plain) = 0;
  virtual Result<std::string> unprotect(const std::string& blob) = 0;
  // Where the user-bound key lives ("secret service", "key file ...", "test key").
  virtual std::string describe() const = 0;
};

// A protector sealing with XChaCha20-Poly1305 under a fixed 32-byte wrapping key.
// The platform implementations find or create that key; tests give one directly.
std::unique_ptr<Protector> make_key_protector(std::string wrapping_key, std::string description);

}  // namespace zv::platform

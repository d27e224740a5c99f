/*
 * Guards libsodium behind a function-local static, so concurrent first callers wait for one
 * initialisation and later calls cost only a check.
 */
#include "core/random.h"

#include <cstdio>
#include <cstdlib>

#include <sodium.h>

namespace zv {

void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("fatal: the random source (libsodium) cannot be initialised\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

void random_bytes(void* out, std::size_t size) {
  ensure_sodium();
  randombytes_buf(out, size);
}

}  // namespace zv

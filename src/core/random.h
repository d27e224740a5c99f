#pragma once
#include <cstddef>
#include <cstdint>

namespace zv {
// Fills `out` from the operating system's random source (libsodium). Initialises libsodium
// on first use; a random source that cannot be initialised ends the process, since no
// key, id or nonce may ever be made without one.
void random_bytes(void* out, std::size_t size);
// Ensures libsodium is initialised; every user of its primitives calls this first.
void ensure_sodium();
}  // namespace zv

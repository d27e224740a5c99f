// The local cryptographic toolkit behind the vault, password sharing and roaming secrets.
//
// Two byte formats leave this machine (to the server and the user's other devices) and are
// therefore fixed byte for byte:
//   sealed blob  = nonce (24) | ciphertext (n) | Poly1305 tag (16)       XChaCha20-Poly1305, AD empty
//   sealed box   = ephemeral X25519 public key (32) | sealed blob under the box key
// Everything here is a pure function of its inputs and the OS random source, and is safe
// to call from any thread. Byte strings travel as std::string / std::string_view; keys and
// plaintexts come back as SecretBytes, which wipes itself when dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zv::store {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSealOverhead = kNonceBytes + kTagBytes;         // 40
inline constexpr std::size_t kBoxOverhead = kPublicKeyBytes + kSealOverhead;  // 72

// Argon2id parameters of the password key; part of the stored format (changing any of them
// makes every existing vault unopenable).
inline constexpr std::uint64_t kArgonPasses = 2;
inline constexpr std::size_t kArgonMemoryKiB = 19456;

// Key material that is overwritten with zeros whenever this object lets go of it
// (destruction, assignment, being moved from).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);  // zero-filled
  explicit SecretBytes(std::string_view bytes);
  SecretBytes(const SecretBytes& other);
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  // Moves a string's bytes in and wipes the string's whole buffer, so a secret that arrived
  // as a std::string (e.g. from the user-bound protector) leaves no copy behind.
  static SecretBytes take(std::string& source);

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

  // Constant-time in the contents (lengths are not secret).
  friend bool operator==(const SecretBytes& a, const SecretBytes& b);

 private:
  void wipe();
  std::vector<unsigned char> bytes_;
};

struct KeyPair {
  SecretBytes secret_key;  // 32 bytes exactly as drawn; X25519 clamps internally
  std::string public_key;  // 32 bytes
};

// `count` bytes from the operating system's random source; "OS CSPRNG unavailable" if it
// fails (there is no weaker fallback).
Result<std::string> random_bytes(std::size_t count);
// The same for bytes that become a key.
Result<SecretBytes> random_key(std::size_t count = kKeyBytes);

Result<KeyPair> generate_key_pair();

// Argon2id v0x13, 19456 KiB, 2 passes, 1 lane, 32-byte output. `secret` is used exactly as
// given (no trimming or normalisation); `salt` must be 16 bytes.
Result<SecretBytes> derive_password_key(std::string_view secret, std::string_view salt);

// Sealed blob of `plaintext` under a 32-byte key, with a fresh random nonce.
Result<std::string> seal(std::string_view key, std::string_view plaintext);
// "ciphertext too short" under 24 bytes; every other failure (wrong key, damage, cut short
// past the nonce) is "open failed (wrong key or corrupt data)".
Result<SecretBytes> open_sealed(std::string_view key, std::string_view blob);

// HKDF-SHA256 (no salt) of the X25519 shared secret with info
// "zorvane-pwshare-v1" | ephemeral public key | recipient public key, 32-byte output.
SecretBytes derive_share_key(std::string_view shared_secret, std::string_view ephemeral_public,
                             std::string_view recipient_public);

Result<std::string> seal_to_public_key(std::string_view recipient_public, std::string_view plaintext);
Result<SecretBytes> open_sealed_box(std::string_view recipient_secret, std::string_view box);

// 39 characters: 8 groups of 4 from "0123456789ABCDEFGHJKMNPQRSTVWXYZ" joined by "-"
// (160 random bits).
Result<std::string> make_recovery_code();

std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// Lower-case hex, for logs of non-secret digests and for tests.
std::string to_hex(std::string_view bytes);

namespace detail {
// Fills `size` bytes or returns false.
using RandomSource = std::function<bool(unsigned char* out, std::size_t size)>;

// Replaces the OS random source for the calling thread only, while it lives. Exists so
// known-answer tests can fix nonces and ephemeral keys and failure tests can make the
// source fail; production code never constructs one.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  RandomSource previous_;
};

// Fills from the current source; "OS CSPRNG unavailable" on failure.
Result<void> fill_random(unsigned char* out, std::size_t size);
}  // namespace detail

}  // namespace zv::store

/*
 * Seals secrets with libsodium under a key kept in memory as long as the protector lives. protect
 * puts a new nonce in front of the ciphertext and tag, so unprotect needs only the blob and the
 * same key. A key of the wrong size is accepted at construction and reported as a failure by
 * either call.
 */
#include "platform/protect.h"

#include <sodium.h>

#include "core/random.h"

namespace zv::platform {
namespace {

// Blob layout: 24-byte nonce, ciphertext, 16-byte tag.
class KeyProtector final : public Protector {
 public:
  KeyProtector(std::string key, std::string description)
      : key_(std::move(key)), description_(std::move(description)) {}
  // sodium_memzero is used because a plain memset just before the memory is freed may be optimised
  // away.
  ~KeyProtector() override { sodium_memzero(key_.data(), key_.size()); }

  Result<std::string> protect(const std::string& plain) override {
    // libsodium gets only a pointer and reads the full key size from it, so a shorter string would
    // be read past its end.
    if (key_.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) return fail("protect: no usable key");
    std::string out(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() +
                        crypto_aead_xchacha20poly1305_ietf_ABYTES,
                    '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // A nonce must not repeat under one key; 24 random bytes make that practically certain with no
    // counter to store.
    random_bytes(o, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long clen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        o + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &clen,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nullptr, 0, nullptr, o,
        reinterpret_cast<const unsigned char*>(key_.data()));
    return out;
  }

  Result<std::string> unprotect(const std::string& blob) override {
    constexpr auto kN = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    constexpr auto kA = crypto_aead_xchacha20poly1305_ietf_ABYTES;
    if (key_.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) return fail("unprotect: no usable key");
    // The shortest blob is 24 + 16 = 40 bytes, an empty secret. For less, the unsigned subtraction
    // below would wrap to a huge size.
    if (blob.size() < kN + kA) return fail("unprotect: data too short");
    std::string out(blob.size() - kN - kA, '\0');
    unsigned long long mlen = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    // The tag is verified as part of decryption; a wrong key and a changed byte fail alike, so the
    // message names both.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.data()), &mlen,
                                                   nullptr, b + kN, blob.size() - kN, nullptr, 0, b,
                                                   reinterpret_cast<const unsigned char*>(key_.data())) != 0) {
      return fail("unprotect: the data was protected by another user or is damaged");
    }
    out.resize(mlen);
    return out;
  }

  std::string describe() const override { return description_; }

 private:
  std::string key_;
  std::string description_;
};

}  // namespace

std::unique_ptr<Protector> make_key_protector(std::string wrapping_key, std::string description) {
  ensure_sodium();
  return std::make_unique<KeyProtector>(std::move(wrapping_key), std::move(description));
}

}  // namespace zv::platform

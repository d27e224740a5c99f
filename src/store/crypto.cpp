/*
 * Builds sealed blobs, sealed boxes, password keys, recovery codes and digests on top of
 * libsodium. Random bytes are drawn through detail::fill_random, which uses a thread's replacement
 * source if one is set and the operating system otherwise. A sealed box is layered on a sealed
 * blob: a fresh key pair and the recipient's key give a shared secret, derive_share_key turns it
 * into a box key, and seal does the encryption. The functions that run ciphers, hashes or curve
 * operations call ensure_sodium first. Secrets are kept in buffers that zero themselves at scope
 * end.
 */
#include "store/crypto.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>

#include <sodium.h>

#include "core/random.h"

namespace zv::store {
namespace {

constexpr const char* kRandomFailed = "OS CSPRNG unavailable";
constexpr const char* kSealFailed = "seal failed";
constexpr const char* kTooShort = "ciphertext too short";
// One text for a wrong key, damaged data and a key of the wrong length, so a caller cannot tell
// these apart by the message.
constexpr const char* kOpenFailed = "open failed (wrong key or corrupt data)";
constexpr const char* kDegenerateRecipient = "degenerate recipient key";
constexpr const char* kBoxTooShort = "sealed box too short";
constexpr const char* kDegenerateBox = "degenerate sealed box";

// Goes into the derivation of each box key. Changing it gives other keys, and boxes sealed before
// would no longer open.
constexpr std::string_view kShareInfo = "zorvane-pwshare-v1";
// Exactly 32 characters, so a 5-bit value from 0 to 31 is always a valid index. The letters I, L,
// O and U are left out.
constexpr std::string_view kRecoveryAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The header's sizes are part of the byte formats and are written out there without libsodium.
// These checks stop the build if the library's sizes differ from them.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeyBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagBytes);
static_assert(crypto_scalarmult_BYTES == kPublicKeyBytes);
static_assert(crypto_scalarmult_SCALARBYTES == kKeyBytes);
static_assert(crypto_pwhash_SALTBYTES == kSaltBytes);
static_assert(crypto_auth_hmacsha256_BYTES == kKeyBytes);

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* u8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Empty by default, which means the operating system's source. Being thread-local, a replacement
// in one thread leaves the others alone.
thread_local detail::RandomSource t_random_source;

// getrandom(2) rather than randombytes_buf: libsodium aborts the process when its source
// fails, while a failed draw here must end only the operation, with its own text.
bool os_random(unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // getrandom may deliver fewer bytes than asked for, so the loop goes on from where the last
    // call stopped. A signal that interrupts the call is no failure and is simply retried.
    const ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Zeroes a small fixed buffer of key material when the scope ends, on every return path.
template <std::size_t N>
struct WipedArray {
  std::array<unsigned char, N> bytes{};
  ~WipedArray() { sodium_memzero(bytes.data(), N); }
  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), N}; }
};

// HMAC-SHA256 over the concatenation of `parts`, so callers need not build (and then wipe)
// a joined copy of secret input.
void hmac_parts(std::string_view key, std::initializer_list<std::string_view> parts, unsigned char* out) {
  crypto_auth_hmacsha256_state state;
  // The view of an empty part may hold a null pointer. Such parts point at this byte instead, with
  // length 0, so it is never hashed.
  const unsigned char empty = 0;
  crypto_auth_hmacsha256_init(&state, key.empty() ? &empty : u8(key), key.size());
  for (std::string_view p : parts) crypto_auth_hmacsha256_update(&state, p.empty() ? &empty : u8(p), p.size());
  crypto_auth_hmacsha256_final(&state, out);
  // The state is derived from the key, so it is wiped like the key itself.
  sodium_memzero(&state, sizeof state);
}

}  // namespace

// ---- SecretBytes ------------------------------------------------------------------------

SecretBytes::SecretBytes(std::size_t size) : bytes_(size, 0) {}
SecretBytes::SecretBytes(std::string_view bytes) : bytes_(u8(bytes), u8(bytes) + bytes.size()) {}
SecretBytes::SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
// The buffer changes owner without being copied, so the move leaves no second copy of the secret
// to wipe.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
SecretBytes::~SecretBytes() { wipe(); }

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // Wiped first: if the assignment reallocates, the old buffer is freed already zeroed.
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Zeroes the bytes held so far before their buffer is given up to the move.
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecretBytes::wipe() {
  // Must come before clear, which sets the size to 0 but leaves the old bytes in memory.
  if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
  bytes_.clear();
}

SecretBytes SecretBytes::take(std::string& source) {
  SecretBytes out{std::string_view(source)};
  // Growing to the capacity never reallocates, and exposes every byte the buffer holds.
  source.resize(source.capacity());
  sodium_memzero(source.data(), source.size());
  source.clear();
  return out;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
  // Different lengths return at once, since sodium_memcmp compares two buffers of one common size.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- random source ----------------------------------------------------------------------

namespace detail {

// The source in force before is kept and put back by the destructor, so scopes can be nested as
// long as they end in reverse order, on the thread that opened them.
ScopedRandomSource::ScopedRandomSource(RandomSource source) : previous_(std::move(t_random_source)) {
  t_random_source = std::move(source);
}
ScopedRandomSource::~ScopedRandomSource() { t_random_source = std::move(previous_); }

Result<void> fill_random(unsigned char* out, std::size_t size) {
  if (size == 0) return {};
  const bool ok = t_random_source ? t_random_source(out, size) : os_random(out, size);
  if (!ok) {
    // A source can fail after writing part of the buffer. Zeroing it keeps half-filled bytes from
    // being taken for random ones.
    sodium_memzero(out, size);
    return fail(kRandomFailed);
  }
  return {};
}

}  // namespace detail

Result<std::string> random_bytes(std::size_t count) {
  std::string out(count, '\0');
  ZV_CHECK(detail::fill_random(u8(out), count));
  return out;
}

Result<SecretBytes> random_key(std::size_t count) {
  SecretBytes out(count);
  ZV_CHECK(detail::fill_random(out.data(), count));
  return out;
}

// ---- keys -------------------------------------------------------------------------------

Result<KeyPair> generate_key_pair() {
  ensure_sodium();
  KeyPair pair{ZV_TRY(random_key(kKeyBytes)), std::string(kPublicKeyBytes, '\0')};
  // The stored secret stays unclamped; crypto_scalarmult_base clamps a private copy.
  if (crypto_scalarmult_base(u8(pair.public_key), pair.secret_key.data()) != 0) {
    return fail("key pair generation failed");
  }
  return pair;
}

Result<SecretBytes> derive_password_key(std::string_view secret, std::string_view salt) {
  ensure_sodium();
  // libsodium's Argon2id takes exactly 16 salt bytes; every caller uses 16-byte salts.
  if (salt.size() != kSaltBytes) return fail("Argon2id: salt must be {} bytes, got {}", kSaltBytes, salt.size());
  if (secret.size() > crypto_pwhash_PASSWD_MAX) return fail("Argon2id: password too long");
  SecretBytes key(kKeyBytes);
  const char empty = 0;
  // libsodium's Argon2id always runs with one lane, which is the lane count the format fixes.
  if (crypto_pwhash(key.data(), key.size(), secret.empty() ? &empty : secret.data(), secret.size(), u8(salt),
                    kArgonPasses, kArgonMemoryKiB * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    // Saved straight away, because later calls may change errno, and it decides which of the two
    // messages is returned.
    const int err = errno;
    sodium_memzero(key.data(), key.size());
    if (err == ENOMEM) return fail("Argon2id: memory allocation error");
    return fail("Argon2id: key derivation failed");
  }
  return key;
}

// ---- sealed blobs -----------------------------------------------------------------------

Result<std::string> seal(std::string_view key, std::string_view plaintext) {
  ensure_sodium();
  if (key.size() != kKeyBytes) return fail(kSealFailed);
  // The second limit keeps the size sum below from exceeding what a string can hold.
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX ||
      plaintext.size() > std::string().max_size() - kSealOverhead) {
    return fail(kSealFailed);
  }
  // The nonce, ciphertext and tag share one buffer: a plaintext of 24 bytes gives 24 + 24 + 16 =
  // 64 bytes, with the ciphertext starting at offset 24 and the tag at 48.
  std::string out(kNonceBytes + plaintext.size() + kTagBytes, '\0');
  unsigned char* nonce = u8(out);
  // A new nonce for each call is essential: repeating one under the same key would expose how the
  // plaintexts relate and weaken the tag.
  ZV_CHECK(detail::fill_random(nonce, kNonceBytes));
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceBytes, &written, u8(plaintext), plaintext.size(),
                                                 nullptr, 0, nullptr, nonce, u8(key)) != 0 ||
      written != plaintext.size() + kTagBytes) {
    return fail(kSealFailed);
  }
  return out;
}

Result<SecretBytes> open_sealed(std::string_view key, std::string_view blob) {
  ensure_sodium();
  if (blob.size() < kNonceBytes) return fail(kTooShort);
  // From 24 to 39 bytes there is a nonce but no room for a full tag. Returning here also keeps the
  // subtraction below from wrapping.
  if (blob.size() < kSealOverhead || key.size() != kKeyBytes) return fail(kOpenFailed);
  // Exactly 40 bytes gives an empty plaintext, which is valid. If decryption fails, the buffer is
  // wiped as it goes out of scope.
  SecretBytes plain(blob.size() - kSealOverhead);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, u8(blob) + kNonceBytes,
                                                 blob.size() - kNonceBytes, nullptr, 0, u8(blob), u8(key)) != 0 ||
      written != plain.size()) {
    return fail(kOpenFailed);
  }
  return plain;
}

// ---- sealed boxes -----------------------------------------------------------------------

SecretBytes derive_share_key(std::string_view shared_secret, std::string_view ephemeral_public,
                             std::string_view recipient_public) {
  ensure_sodium();
  // HKDF-SHA256 with an empty salt: PRK = HMAC(empty, IKM); a 32-byte output is the single
  // block T(1) = HMAC(PRK, info | 0x01). libsodium 1.0.18 has no HKDF of its own.
  WipedArray<crypto_auth_hmacsha256_BYTES> prk;
  hmac_parts({}, {shared_secret}, prk.data());
  SecretBytes key(kKeyBytes);
  const unsigned char counter = 0x01;
  // The order of the parts is fixed, and the counter byte comes last as HKDF requires. With both
  // public keys included, the box key is tied to this one pair of sender and recipient keys.
  hmac_parts(prk.view(), {kShareInfo, ephemeral_public, recipient_public,
                          std::string_view(reinterpret_cast<const char*>(&counter), 1)},
             key.data());
  return key;
}

// Anyone who holds the public key can seal. The ephemeral secret is wiped on return, so the sender
// cannot reopen the box from what is left; the recipient rebuilds the same key from the public
// half stored in front.
Result<std::string> seal_to_public_key(std::string_view recipient_public, std::string_view plaintext) {
  ensure_sodium();
  if (recipient_public.size() != kPublicKeyBytes) return fail(kDegenerateRecipient);
  WipedArray<kKeyBytes> ephemeral_secret;
  // Drawn before the nonce that seal draws, so a fixed random source must supply 32 bytes for the
  // key and then 24 for the nonce.
  ZV_CHECK(detail::fill_random(ephemeral_secret.data(), kKeyBytes));
  std::string ephemeral_public(kPublicKeyBytes, '\0');
  if (crypto_scalarmult_base(u8(ephemeral_public), ephemeral_secret.data()) != 0) return fail(kSealFailed);
  WipedArray<kKeyBytes> shared;
  // libsodium refuses (-1) exactly when the shared secret would be all zeros: a low-order
  // recipient key, which would make the box key public.
  if (crypto_scalarmult(shared.data(), ephemeral_secret.data(), u8(recipient_public)) != 0) {
    return fail(kDegenerateRecipient);
  }
  const SecretBytes box_key = derive_share_key(shared.view(), ephemeral_public, recipient_public);
  std::string blob = ZV_TRY(seal(box_key.view(), plaintext));
  return ephemeral_public + blob;
}

Result<SecretBytes> open_sealed_box(std::string_view recipient_secret, std::string_view box) {
  ensure_sodium();
  // Checks for a public key and a nonce, 32 + 24 = 56 bytes. A box of 56 to 71 bytes passes here
  // and then fails in open_sealed, which gets 24 to 39 bytes.
  if (box.size() < kPublicKeyBytes + kNonceBytes) return fail(kBoxTooShort);
  if (recipient_secret.size() != kKeyBytes) return fail(kOpenFailed);
  // Copied so the scalar lives in a buffer this function wipes, whatever the caller holds.
  WipedArray<kKeyBytes> secret;
  std::copy_n(u8(recipient_secret), kKeyBytes, secret.data());
  // The public key is part of the key derivation, so it is computed again from the secret and the
  // caller need not supply it.
  std::string own_public(kPublicKeyBytes, '\0');
  if (crypto_scalarmult_base(u8(own_public), secret.data()) != 0) return fail(kOpenFailed);
  const std::string_view ephemeral_public = box.substr(0, kPublicKeyBytes);
  WipedArray<kKeyBytes> shared;
  if (crypto_scalarmult(shared.data(), secret.data(), u8(ephemeral_public)) != 0) return fail(kDegenerateBox);
  const SecretBytes box_key = derive_share_key(shared.view(), ephemeral_public, own_public);
  return open_sealed(box_key.view(), box.substr(kPublicKeyBytes));
}

// ---- codes and digests ------------------------------------------------------------------

Result<std::string> make_recovery_code() {
  // 20 bytes are 160 bits, which split evenly into 32 characters of 5 bits, so no padding is
  // needed.
  WipedArray<20> raw;
  ZV_CHECK(detail::fill_random(raw.data(), raw.bytes.size()));
  std::string code;
  code.reserve(39);
  // 160 bits, most significant bit of the first byte first, read 5 bits at a time.
  for (std::size_t group = 0; group < 32; ++group) {
    unsigned value = 0;
    for (std::size_t bit = group * 5; bit < group * 5 + 5; ++bit) {
      // The byte is bit / 8 and the shift counts down from its top bit. With bytes a0 a1, group 0
      // reads 10100, which is 20 and gives M; group 1 reads 000 from the first byte and 10 from
      // the second, which is 2.
      value = (value << 1) | ((raw.bytes[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    // A dash goes before groups 4, 8 and so on up to 28. That makes seven dashes and, with 32
    // characters, the 39 reserved above.
    if (group > 0 && group % 4 == 0) code.push_back('-');
    code.push_back(kRecoveryAlphabet[value]);
  }
  return code;
}

std::string sha256(std::string_view data) {
  ensure_sodium();
  std::string out(crypto_hash_sha256_BYTES, '\0');
  const unsigned char empty = 0;
  crypto_hash_sha256(u8(out), data.empty() ? &empty : u8(data), data.size());
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  ensure_sodium();
  std::string out(crypto_auth_hmacsha256_BYTES, '\0');
  hmac_parts(key, {data}, u8(out));
  return out;
}

std::string to_hex(std::string_view bytes) {
  // sodium_bin2hex also writes a terminating zero, so the buffer has one byte more than the
  // digits, and that byte is dropped afterwards.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), u8(bytes), bytes.size());
  out.pop_back();
  return out;
}

}  // namespace zv::store

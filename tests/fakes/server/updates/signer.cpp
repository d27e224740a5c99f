/*
 * Makes minisign public-key and signature files as Base64 text from an Ed25519 pair, and keeps
 * that pair on disk between runs. A usable signer comes from generate() or load_or_create(); a
 * default one holds zeros. The signing methods all end in signature_file(), which needs to know
 * whether it got the data itself or its digest. sign() hashes data in memory and sign_file()
 * hashes a file in pieces, and both reach the same digest for the same bytes.
 */
#include "updates/signer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace zv::standin {

namespace {

// Bytes 01 02 .. 08 come out as 0807060504030201. The two-digit format keeps leading zeros, so the
// text has 16 characters for every id.
std::string key_id_hex(const std::array<unsigned char, 8>& id) {
  // minisign shows the id as a little-endian number.
  std::string out;
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[static_cast<std::size_t>(i)]);
  return out;
}

std::string signature_file(const MinisignSigner& s, std::span<const unsigned char> signed_data, bool prehashed,
                           std::string_view trusted_comment) {
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature, which therefore
  // starts at offset 10.
  std::array<unsigned char, 74> line{};
  line[0] = 'E';
  line[1] = prehashed ? 'D' : 'd';
  std::copy(s.key_id.begin(), s.key_id.end(), line.begin() + 2);
  crypto_sign_detached(line.data() + 10, nullptr, signed_data.data(), signed_data.size(), s.secret_key.data());
  // The second signature covers the 64 raw signature bytes followed by the comment text without
  // its "trusted comment: " prefix. Changing the comment or moving it to another signature breaks
  // it. The comment must hold no newline, or the file would no longer have four lines.
  std::vector<unsigned char> global(line.begin() + 10, line.end());
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<unsigned char, 64> global_sig{};
  crypto_sign_detached(global_sig.data(), nullptr, global.data(), global.size(), s.secret_key.data());
  const std::string file = fmt::format("untrusted comment: signature from zorvane stand-in secret key\n{}\ntrusted comment: {}\n{}\n",
                                       base64(line), trusted_comment, base64(global_sig));
  return base64(file);
}

}  // namespace

std::string base64(std::span<const unsigned char> bytes) {
  // The length macro counts the terminating zero that libsodium writes: 3 bytes need 5 characters
  // of room, and the resize below leaves 4.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string base64(std::string_view text) {
  return base64(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

MinisignSigner MinisignSigner::generate() {
  // sodium_init() returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) std::abort();
  MinisignSigner s;
  crypto_sign_keypair(s.public_key.data(), s.secret_key.data());
  randombytes_buf(s.key_id.data(), s.key_id.size());
  return s;
}

Result<MinisignSigner> MinisignSigner::load_or_create(const std::filesystem::path& file) {
  MinisignSigner s;
  // The file is these 104 bytes in a row, id, public key, secret key, with no header. Changing the
  // order or a size makes existing key files unreadable.
  constexpr std::size_t kSize = 8 + 32 + 64;
  if (std::filesystem::exists(file)) {
    struct stat st {};
    // lstat() doesn't follow links, so a symbolic link to a good key file is refused as well. The
    // mask catches any group or other bit: 0640 & 077 is 040 and fails, while 0600 gives 0.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
      return fail("the signing key {} must be a file only its owner can read", file.string());
    }
    std::ifstream in(file, std::ios::binary);
    // The one spare byte exposes a file that is too long: it reads 105 bytes instead of 104. A
    // short file fails the same comparison.
    std::array<char, kSize + 1> raw{};
    in.read(raw.data(), raw.size());
    if (in.gcount() != static_cast<std::streamsize>(kSize)) return fail("the signing key {} is damaged", file.string());
    std::copy_n(raw.data(), 8, s.key_id.begin());
    std::copy_n(raw.data() + 8, 32, s.public_key.begin());
    std::copy_n(raw.data() + 40, 64, s.secret_key.begin());
    return s;
  }
  s = generate();
  std::error_code ec;
  // An error here is left to the open() below, which then fails and reports it.
  std::filesystem::create_directories(file.parent_path(), ec);
  const auto temp = file.string() + ".new";
  // The pair goes to a neighbouring file that is synced and then renamed, so the real name never
  // shows a half-written key. The mode given to open() applies only when the file is created; the
  // fchmod() further down covers a leftover ".new" file with a wider mode.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("can't write the signing key {}: {}", file.string(), std::strerror(errno));
  std::vector<unsigned char> raw(s.key_id.begin(), s.key_id.end());
  raw.insert(raw.end(), s.public_key.begin(), s.public_key.end());
  raw.insert(raw.end(), s.secret_key.begin(), s.secret_key.end());
  const bool written = ::write(fd, raw.data(), raw.size()) == static_cast<ssize_t>(raw.size()) && ::fsync(fd) == 0;
  ::fchmod(fd, 0600);
  ::close(fd);
  sodium_memzero(raw.data(), raw.size());
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    return fail("can't write the signing key {}: {}", file.string(), std::strerror(errno));
  }
  return s;
}

std::string MinisignSigner::public_key_base64() const {
  std::array<unsigned char, 42> line{};
  line[0] = 'E';
  line[1] = 'd';
  std::copy(key_id.begin(), key_id.end(), line.begin() + 2);
  std::copy(public_key.begin(), public_key.end(), line.begin() + 10);
  return base64(fmt::format("untrusted comment: minisign public key {}\n{}\n", key_id_hex(key_id), base64(line)));
}

std::string MinisignSigner::sign(std::span<const unsigned char> data, std::string_view trusted_comment,
                                 bool prehashed) const {
  if (!prehashed) return signature_file(*this, data, false, trusted_comment);
  // An unkeyed 64-byte crypto_generichash is BLAKE2b-512, the digest the "ED" form signs.
  std::array<unsigned char, 64> digest{};
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return signature_file(*this, digest, true, trusted_comment);
}

std::string MinisignSigner::sign_digest(std::span<const unsigned char, 64> digest, std::string_view trusted_comment) const {
  return signature_file(*this, digest, true, trusted_comment);
}

Result<std::string> MinisignSigner::sign_file(const std::filesystem::path& file, std::string_view trusted_comment) const {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("can't read {}", file.string());
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the stream's fail bit although it delivered
    // bytes, so the count decides and not the stream state. A 70,000-byte file gives 65,536 and
    // then 4,464.
    if (in.gcount() > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
  }
  std::array<unsigned char, 64> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return sign_digest(digest, trusted_comment);
}

}  // namespace zv::standin

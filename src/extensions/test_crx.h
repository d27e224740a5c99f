// Signed extension packages made in the test: RSA and P-256 keys drawn here, CRX2 and
// CRX3 files built around a ZIP of chosen entries, and the hostile variants (tampered
// archive, ECDSA proof first, a signed id of another key).
#pragma once
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/test_zip.h"
#include "workspaces/extension_ids.h"

namespace zv::extensions::testing {

using archive::testing::ZipEntry;

// Copies share one EVP_PKEY, which is freed with the last of them.
struct Key {
  std::shared_ptr<EVP_PKEY> pkey;
  std::string der;  // SubjectPublicKeyInfo
  std::string id() const { return workspaces::extension_id_from_bytes(der); }
};

inline Key make_key(bool rsa) {
  EVP_PKEY* k = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("key generation failed");
  // Handed to the shared pointer at once, so the key is freed even if a later step throws.
  Key key{std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free), {}};
  unsigned char* out = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself, so it must be copied and
  // then released with OPENSSL_free.
  const int n = i2d_PUBKEY(k, &out);
  key.der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  return key;
}

// Hashes the parts as one run of bytes, so the caller need not join them first.
inline std::string sign(const Key& key, const EVP_MD* md, const std::vector<std::string>& parts) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, md, nullptr, key.pkey.get());
  for (const auto& p : parts) EVP_DigestSignUpdate(ctx, p.data(), p.size());
  std::size_t len = 0;
  // Without a buffer this only reports the greatest length. The second call writes the signature
  // and sets the real length, which can be shorter for ECDSA, hence the resize.
  EVP_DigestSignFinal(ctx, nullptr, &len);
  std::string sig(len, '\0');
  EVP_DigestSignFinal(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len);
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return sig;
}

// Goes through a file because the ZIP writer works on a path; the file is gone on return.
inline std::string zip_bytes(const std::filesystem::path& scratch, const std::vector<ZipEntry>& entries) {
  archive::testing::write_zip(scratch, entries);
  auto bytes = archive::testing::read_file(scratch);
  std::filesystem::remove(scratch);
  return bytes;
}

// Lowest byte first: 3 becomes 03 00 00 00.
inline std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Seven bits to a byte, lowest first, with the high bit set while more follow. The tag of field
// 10000 is 80002 and becomes 82 F1 04.
inline std::string varint(std::uint64_t v) {
  std::string s;
  while (v >= 0x80) {
    s += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  s += static_cast<char>(v);
  return s;
}

// A protobuf field of wire type 2: tag, length, bytes. Field 1 with a 16-byte id starts 0A 10 and
// takes 18 bytes.
inline std::string field(std::uint64_t number, const std::string& bytes) {
  return varint(number << 3 | 2) + varint(bytes.size()) + bytes;
}

// The signature covers the ZIP alone; the header gives the two lengths before the key and
// signature.
inline std::string crx2(const Key& key, const std::string& zip) {
  const std::string sig = sign(key, EVP_sha1(), {zip});
  return "Cr24" + le32(2) + le32(static_cast<std::uint32_t>(key.der.size())) +
         le32(static_cast<std::uint32_t>(sig.size())) + key.der + sig + zip;
}

struct Crx3Options {
  bool ecdsa_first = false;
  // Holds the public key's DER bytes, not an id; crx3 hashes them.
  std::string signed_id_of;  // the key whose id is signed (default: the RSA key)
  bool tamper = false;       // the archive changes after signing
};

// Without an ECDSA key there is one proof, and ecdsa_first changes nothing.
inline std::string crx3(const Key& rsa, const std::string& zip, const Key* ecdsa = nullptr, Crx3Options o = {}) {
  std::string crx_id;
  const std::string id_key = o.signed_id_of.empty() ? rsa.der : o.signed_id_of;
  {
    // The first 16 bytes of the SHA-256 of the key.
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(id_key.data(), id_key.size(), digest, &n, EVP_sha256(), nullptr);
    crx_id.assign(reinterpret_cast<char*>(digest), 16);
  }
  const std::string signed_data = field(1, crx_id);
  std::string prefix = "CRX3 SignedData";
  // The closing zero byte is part of what is signed, and a string built from a plain literal would
  // stop before it.
  prefix.push_back('\0');
  const std::vector<std::string> parts = {prefix, le32(static_cast<std::uint32_t>(signed_data.size())), signed_data, zip};
  const std::string rsa_proof = field(2, field(1, rsa.der) + field(2, sign(rsa, EVP_sha256(), parts)));
  std::string ec_proof;
  if (ecdsa) ec_proof = field(3, field(1, ecdsa->der) + field(2, sign(*ecdsa, EVP_sha256(), parts)));
  const std::string header = (o.ecdsa_first ? ec_proof + rsa_proof : rsa_proof + ec_proof) + field(10000, signed_data);
  std::string archive = zip;
  // Flips one bit in a copy, so the lengths still fit and only the signature check can tell.
  if (o.tamper) archive[archive.size() / 2] ^= 0x01;
  return "Cr24" + le32(3) + le32(static_cast<std::uint32_t>(header.size())) + header + archive;
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace zv::extensions::testing

/*
 * Turns a signed CRX package into an unpacked extension folder. verify_crx loads the file into
 * memory, checks its signatures, settles the extension id and reads the manifest straight from the
 * archive, before anything is written to disk. unpack_verified then extracts the bytes held in the
 * VerifiedPackage, not the file again, so what is unpacked is exactly what was verified.
 * unpack_crx runs the two in that order, while manifest_permissions works on a parsed manifest
 * alone. Failures come back as Result errors.
 */
#include "extensions/crx.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "archive/archive.h"
#include "core/log.h"
#include "core/uuid.h"
#include "core/encode.h"
#include "extensions/folders.h"
#include "workspaces/extension_ids.h"

namespace zv::extensions {

namespace fs = std::filesystem;

namespace {

// Does no bounds check: the caller must ensure that at + 4 does not pass the end. Going through
// unsigned char stops bytes of 0x80 and above from being sign-extended. Bytes 03 00 00 00 give 3.
std::uint32_t u32le(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// A strict reader of protocol-buffer messages: every length stays inside its message.
struct ProtoReader {
  std::string_view data;
  // Never passes data.size(), so the subtractions in field() cannot wrap.
  std::size_t pos = 0;
  bool done() const { return pos >= data.size(); }
  std::optional<std::uint64_t> varint() {
    std::uint64_t v = 0;
    // Seven bits per byte, lowest group first, so ten bytes are enough for 64 bits; a longer run
    // is refused. AC 02 reads as 0x2C + (2 << 7) = 300.
    for (int i = 0; i < 10; ++i) {
      if (pos >= data.size()) return std::nullopt;
      const auto c = static_cast<unsigned char>(data[pos++]);
      v |= static_cast<std::uint64_t>(c & 0x7F) << (7 * i);
      if (!(c & 0x80)) return v;
    }
    return std::nullopt;
  }
  // One field: its number and, for wire type 2, its bytes. False when it does not parse.
  bool field(std::uint64_t& number, int& wire, std::string_view& bytes) {
    auto tag = varint();
    if (!tag) return false;
    // A tag byte of 0x12 gives number 2 and wire type 2. For the other wire types the value is
    // skipped and `bytes` keeps what the caller put there, so callers must check the wire type
    // first.
    number = *tag >> 3;
    wire = static_cast<int>(*tag & 7);
    switch (wire) {
      case 0: return varint().has_value();
      case 1:
        if (data.size() - pos < 8) return false;
        pos += 8;
        return true;
      case 5:
        if (data.size() - pos < 4) return false;
        pos += 4;
        return true;
      case 2: {
        auto len = varint();
        // Compared with what remains rather than added to pos, so a huge length cannot overflow
        // its way past the check.
        if (!len || *len > data.size() - pos) return false;
        bytes = data.substr(pos, *len);
        pos += *len;
        return true;
      }
      default: return false;
    }
  }
};

// One signer's entry in a version 3 header; `rsa` selects the key type that verify_signature will
// insist on.
struct KeyProof {
  std::string key;
  std::string signature;
  bool rsa = true;
};

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Hashes the parts in order as if they were one string, which spares copying the archive to join
// it to its prefix. A key that does not parse or is of another type than expected fails like a bad
// signature.
bool verify_signature(const std::string& der_key, const std::string& signature, const EVP_MD* md,
                      std::initializer_list<std::string_view> parts, int expected_type) {
  const auto* p = reinterpret_cast<const unsigned char*>(der_key.data());
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der_key.size())));
  if (!key || EVP_PKEY_base_id(key.get()) != expected_type) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1) return false;
  for (auto part : parts)
    if (EVP_DigestVerifyUpdate(ctx.get(), part.data(), part.size()) != 1) return false;
  // The final call can also return zero or a negative error, so only exactly 1 counts as a match.
  return EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size()) == 1;
}

// Writes each half byte as a letter from a to p: 0x1F becomes "bp", and sixteen bytes become 32
// letters.
std::string hex_id(std::string_view sixteen) {
  std::string id;
  for (char c : sixteen) {
    const auto b = static_cast<unsigned char>(c);
    id += static_cast<char>('a' + (b >> 4));
    id += static_cast<char>('a' + (b & 15));
  }
  return id;
}

// The archive's manifest.json, read from memory without unpacking anything.
Result<Json> archive_manifest(std::string_view zip_bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller, so zip_bytes must outlive the archive handle.
  zip_source_t* src = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &err);
  if (!src) return fail(kNotRecognised);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    // Opening takes over the source only when it succeeds; on failure it still has to be freed
    // here.
    zip_source_free(src);
    return fail(kNotRecognised);
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> guard(za, zip_discard);
  zip_stat_t st;
  if (zip_stat(za, "manifest.json", ZIP_FL_ENC_RAW, &st) != 0) return fail(kNoManifest);
  // The declared size is capped at 1,048,576 bytes before the buffer of that size is allocated.
  if (!(st.valid & ZIP_STAT_SIZE) || st.size > (1u << 20)) return fail(kNoManifest);
  zip_file_t* f = zip_fopen(za, "manifest.json", ZIP_FL_ENC_RAW);
  if (!f) return fail(kNoManifest);
  std::string text(st.size, '\0');
  const auto n = zip_fread(f, text.data(), st.size);
  zip_fclose(f);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return fail(kNoManifest);
  // With exceptions off, bad JSON, including an empty file, yields a discarded value that the next
  // line turns into an error.
  Json m = Json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return fail(kNoManifest);
  return m;
}


}  // namespace

Result<VerifiedPackage> verify_crx(const fs::path& file, const PackageLimits& limits,
                                   const std::optional<std::string>& expected_id) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return fail("{}", ec.message());
  if (size > limits.max_package) return fail(kTooLarge);
  VerifiedPackage pkg;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("{}", std::strerror(errno));
    pkg.bytes.resize(size);
    if (!in.read(pkg.bytes.data(), static_cast<std::streamsize>(size))) return fail("the package cannot be read");
  }
  std::string_view b = pkg.bytes;
  if (b.size() < 4) return fail(kNotRecognised);
  // A plain zip is told apart from an unknown format so that it gets its own message.
  if (b.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return fail(kNotSigned);
  // Sixteen bytes cover the fields read at offsets 8 and 12 below.
  if (b.size() < 16 || b.substr(0, 4) != "Cr24") return fail(kNotRecognised);
  const std::uint32_t version = u32le(b, 4);
  if (version == 2) {
    // Widened to 64 bits so that 16 + k + s cannot wrap. With k = 294 and s = 256 the archive
    // starts at 566.
    const std::uint64_t k = u32le(b, 8), s = u32le(b, 12);
    if (b.size() < 16 + k || b.size() < 16 + k + s) return fail(kCrx2TooShort);
    pkg.public_key = std::string(b.substr(16, k));
    const std::string signature(b.substr(16 + k, s));
    pkg.zip_offset = 16 + k + s;
    if (!verify_signature(pkg.public_key, signature, EVP_sha1(), {b.substr(pkg.zip_offset)}, EVP_PKEY_RSA))
      return fail(kBadSignature);
    pkg.id = workspaces::extension_id_from_bytes(pkg.public_key);
  } else if (version == 3) {
    // Version 3 has a single header length: with h = 1000 the archive starts at 1012.
    const std::uint64_t h = u32le(b, 8);
    if (b.size() < 12 + h) return fail(kCrx3TooShort);
    const std::string_view header = b.substr(12, h);
    pkg.zip_offset = 12 + h;
    std::vector<KeyProof> proofs;
    std::string_view signed_data;
    ProtoReader outer{header};
    while (!outer.done()) {
      std::uint64_t number = 0;
      int wire = 0;
      std::string_view bytes;
      if (!outer.field(number, wire, bytes)) return fail(kBadHeader);
      // Fields of other types or unknown numbers are passed over, but they still have to parse.
      if (wire != 2) continue;
      if (number == 2 || number == 3) {
        KeyProof proof;
        proof.rsa = number == 2;
        ProtoReader inner{bytes};
        while (!inner.done()) {
          std::uint64_t n = 0;
          int w = 0;
          std::string_view v;
          if (!inner.field(n, w, v)) return fail(kBadHeader);
          if (w == 2 && n == 1) proof.key = std::string(v);
          if (w == 2 && n == 2) proof.signature = std::string(v);
        }
        // One incomplete proof rejects the package, even if others are whole.
        if (proof.key.empty() || proof.signature.empty()) return fail(kBadHeader);
        proofs.push_back(std::move(proof));
      } else if (number == 10000) {
        signed_data = bytes;
      }
    }
    // Read here before the signatures are checked, but it becomes the package id only after every
    // proof has verified. If the signed data is absent it stays empty and the size test below
    // fails.
    std::string crx_id;
    ProtoReader sd{signed_data};
    while (!sd.done()) {
      std::uint64_t n = 0;
      int w = 0;
      std::string_view v;
      if (!sd.field(n, w, v)) return fail(kBadHeader);
      if (w == 2 && n == 1) crx_id = std::string(v);
    }
    if (proofs.empty() || crx_id.size() != 16) return fail(kBadHeader);
    std::string prefix = "CRX3 SignedData";
    // The terminating zero is part of the signed text, and building a string from the literal
    // drops it, hence the separate push. The prefix is 16 bytes with it.
    prefix.push_back('\0');
    std::string len(4, '\0');
    // Little-endian length of the signed data: 18 bytes give 12 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) len[i] = static_cast<char>((signed_data.size() >> (8 * i)) & 0xFF);
    const std::string_view archive = b.substr(pkg.zip_offset);
    // Every proof must hold; one failure refuses the package.
    for (const auto& proof : proofs)
      if (!verify_signature(proof.key, proof.signature, EVP_sha256(), {prefix, len, signed_data, archive},
                            proof.rsa ? EVP_PKEY_RSA : EVP_PKEY_EC))
        return fail(kBadSignature);
    pkg.id = hex_id(crx_id);
    // The id is that of one of the RSA keys, whatever order the proofs come in.
    for (const auto& proof : proofs)
      if (proof.rsa && workspaces::extension_id_from_bytes(proof.key) == pkg.id) pkg.public_key = proof.key;
    // Still empty when no RSA key hashes to the declared id, so a package with only EC proofs ends
    // here too.
    if (pkg.public_key.empty()) return fail(kBadSignature);
  } else {
    return fail("Unsupported CRX format version: {}", version);
  }
  // Without an expected id, any correctly signed package passes this point.
  if (expected_id && *expected_id != pkg.id) return fail(kWrongId);
  pkg.manifest = ZV_TRY(archive_manifest(b.substr(pkg.zip_offset)));
  // A manifest that names a key of another extension is refused.
  if (auto key = pkg.manifest.find("key"); key != pkg.manifest.end()) {
    if (!key->is_string()) return fail(kWrongId);
    auto der = workspaces::decode_base64_strict(key->get<std::string>());
    if (!der || workspaces::extension_id_from_bytes(*der) != pkg.id) return fail(kWrongId);
  }
  return pkg;
}

Result<fs::path> unpack_verified(const VerifiedPackage& pkg, const fs::path& extensions_dir,
                                 const PackageLimits& limits) {
  // Staging lies inside extensions_dir so that the final step can be a rename within the same
  // tree; the random token keeps concurrent unpacks apart.
  const fs::path staging = extensions_dir / kStagingFolder;
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail("staging dir: {}", ec.message());
  const std::string token = uuid_v4();
  const fs::path zip = staging / (token + ".zip");
  const fs::path work = staging / token;
  // Runs on every return after this point, dropping the temporary zip and, unless `work` has been
  // cleared, the partly unpacked folder. Removal errors are ignored.
  struct Cleanup {
    fs::path zip, work;
    ~Cleanup() {
      std::error_code e;
      fs::remove(zip, e);
      if (!work.empty()) fs::remove_all(work, e);
    }
  } cleanup{zip, work};
  {
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.write(pkg.bytes.data() + pkg.zip_offset, static_cast<std::streamsize>(pkg.bytes.size() - pkg.zip_offset));
    if (!out.flush()) return fail("write crx: {}", std::strerror(errno));
  }
  archive::ExtractOptions options;
  options.limits.max_entries = limits.max_entries;
  options.limits.max_bytes = limits.max_unpacked;
  auto extracted = archive::extract_zip(zip, work, options);
  if (!extracted) {
    switch (extracted.error().kind) {
      case archive::ExtractFailure::unsafe_path: return fail(kUnsafePath);
      case archive::ExtractFailure::too_many_entries:
      case archive::ExtractFailure::too_large: return fail(kTooLarge);
      default: return fail("{}", extracted.error().text);
    }
  }
  // symlink_status does not follow links, so a manifest.json that is a link is refused; the
  // rewrite below would otherwise write through it.
  if (!fs::is_regular_file(fs::symlink_status(work / "manifest.json", ec))) return fail(kNoManifest);
  // Adds the key whose hash is pkg.id, so the id can be derived from the unpacked manifest alone.
  // A manifest that already has a key was matched against the id in verify_crx and stays
  // untouched.
  if (!pkg.manifest.contains("key")) {
    Json m = pkg.manifest;
    m["key"] = encode_base64(pkg.public_key);
    std::ofstream out(work / "manifest.json", std::ios::binary | std::ios::trunc);
    out << m.dump(2);
    if (!out.flush()) return fail("EXT key: manifest write failed: {}", std::strerror(errno));
    log_line("EXT key: canonical id restored from CRX key");
  }
  const fs::path target = extensions_dir / new_store_folder_name();
  // Comes last, so the folder appears under its final name only once it is complete.
  fs::rename(work, target, ec);
  if (ec) return fail("{}", ec.message());
  // The folder now belongs to the caller, so the cleanup must skip it.
  cleanup.work.clear();
  return target;
}

Result<fs::path> unpack_crx(const fs::path& file, const fs::path& extensions_dir,
                            const std::optional<std::string>& expected_id, const PackageLimits& limits) {
  auto pkg = ZV_TRY(verify_crx(file, limits, expected_id));
  auto folder = ZV_TRY(unpack_verified(pkg, extensions_dir, limits));
  std::error_code ec;
  // The package is deleted only after a successful unpack, and a failed deletion does not fail the
  // install.
  fs::remove(file, ec);
  return folder;
}

// Keeps first-seen order and drops repeats and non-strings. With a limit of 2, "tabs", "tabs",
// "storage", "alarms" gives "tabs", "storage". Content script matches are added last, so they are
// the first to be cut off by the limit.
std::vector<std::string> manifest_permissions(const Json& manifest, std::size_t limit) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const Json& v) {
    if (v.is_string() && out.size() < limit && seen.insert(v.get<std::string>()).second)
      out.push_back(v.get<std::string>());
  };
  for (const char* key : {"permissions", "host_permissions"})
    if (auto it = manifest.find(key); it != manifest.end() && it->is_array())
      for (const auto& v : *it) add(v);
  if (auto cs = manifest.find("content_scripts"); cs != manifest.end() && cs->is_array())
    for (const auto& script : *cs)
      if (script.is_object())
        if (auto m = script.find("matches"); m != script.end() && m->is_array())
          for (const auto& v : *m) add(v);
  return out;
}

}  // namespace zv::extensions

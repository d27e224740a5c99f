/*
 * Derives extension ids by hashing bytes: the decoded manifest key or, without a usable key, the
 * folder's resolved path as UTF-16LE. Both ways end in extension_id_from_bytes, so the ids have
 * one form. A single folder that yields no id gives an empty optional, while a failed listing of
 * the extensions folder is returned as an error.
 */
#include "workspaces/extension_ids.h"


#include <fstream>
#include <sstream>

#include "core/encode.h"
#include "core/json.h"
#include "store/crypto.h"

namespace zv::workspaces {
namespace {

namespace fs = std::filesystem;

// UTF-8 text as UTF-16LE bytes; ill-formed sequences become U+FFFD.
std::string utf16le(std::string_view in) {
  std::string out;
  const auto put = [&out](std::uint32_t unit) {
    out += static_cast<char>(unit & 0xff);
    out += static_cast<char>((unit >> 8) & 0xff);
  };
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the length. 0xc0 and 0xc1 could only start overlong forms and bytes from
    // 0xf5 up lie past U+10FFFF, so they get 0, as do stray continuation bytes.
    std::size_t len = c < 0x80 ? 1 : (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3
                                                                  : (c >= 0xf0 && c <= 0xf4) ? 4
                                                                                             : 0;
    // The mask strips the length bits: for 0xe2, len is 3 and 0xff >> 4 is 0x0f, which leaves 2.
    std::uint32_t cp = len == 1 ? c : len ? (c & (0xff >> (len + 1))) : 0;
    bool ok = len != 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // The smallest code point that needs each length, indexed by len. 0xe0 0x80 0x80 decodes to 0,
    // below 0x800, and is refused as overlong.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
    if (!ok) {
      put(0xfffd);
      // Moving on by one byte keeps a good character after a broken sequence: 0xe2 0x41 gives
      // U+FFFD and then "A".
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Surrogate pair: U+1F600 becomes 0xf600 here, then 0xd800 + 0x3d = 0xd83d and 0xdc00 +
      // 0x200 = 0xde00.
      cp -= 0x10000;
      put(0xd800 + (cp >> 10));
      put(0xdc00 + (cp & 0x3ff));
    } else {
      put(cp);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // Padding can stand only in the last two places of the last group; elsewhere "=" goes on to
      // base64_value like other characters.
      if (c == '=' && last && k >= 2) {
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits. "TWE=" gives 0x4d6100, whose low byte is zero, so "Ma" comes
    // out; "TWF=" gives 0x4d6140 and is refused.
    const unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                          (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    // Canonical: the bits that padding leaves unused are zero.
    if ((pad == 1 && (bits & 0xff) != 0) || (pad == 2 && (bits & 0xffff) != 0)) return std::nullopt;
    out += static_cast<char>((bits >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(bits & 0xff);
  }
  return out;
}

std::string extension_id_from_bytes(std::string_view bytes) {
  const std::string digest = store::sha256(bytes);
  std::string id;
  for (std::size_t i = 0; i < 16 && i < digest.size(); ++i) {
    const auto b = static_cast<unsigned char>(digest[i]);
    // The byte 0xba becomes "l" (11) and then "k" (10).
    id += static_cast<char>('a' + (b >> 4));
    id += static_cast<char>('a' + (b & 15));
  }
  return id;
}

std::optional<std::string> extension_id_from_manifest_key(const fs::path& folder) {
  std::error_code ec;
  // Manifests over 1 MiB count as absent.
  if (const auto size = fs::file_size(folder / "manifest.json", ec); ec || size > (1u << 20)) return std::nullopt;
  std::ifstream in(folder / "manifest.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON gives a discarded value, which the object test below turns away.
  const Json manifest = Json::parse(text.str(), nullptr, false);
  if (!manifest.is_object()) return std::nullopt;
  const auto key = manifest.find("key");
  if (key == manifest.end() || !key->is_string()) return std::nullopt;
  const auto der = decode_base64_strict(key->get<std::string>());
  if (!der) return std::nullopt;
  return extension_id_from_bytes(*der);
}

std::optional<std::string> extension_id_for_path(const fs::path& folder) {
  std::error_code ec;
  // Resolving links and ".." first gives a folder one id however it is reached; the folder must
  // exist.
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  return extension_id_from_bytes(utf16le(canonical.string()));
}

std::optional<std::string> extension_id_of(const fs::path& folder) {
  if (auto id = extension_id_from_manifest_key(folder)) return id;
  return extension_id_for_path(folder);
}

Result<std::set<std::string>> installed_extension_ids(const fs::path& extensions_dir) {
  std::set<std::string> ids;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(extensions_dir, ec))) return ids;
  fs::directory_iterator it(extensions_dir, ec);
  if (ec) return fail("{}", ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("{}", ec.message());
    std::error_code entry_ec;
    // A link is never taken for an extension folder: it could lead anywhere.
    if (!fs::is_directory(it->symlink_status(entry_ec))) continue;
    if (!fs::exists(fs::symlink_status(it->path() / "manifest.json", entry_ec))) continue;
    // A folder with a key adds two ids, so the size of the set is not the number of extensions.
    if (auto id = extension_id_for_path(it->path())) ids.insert(*id);
    if (auto id = extension_id_from_manifest_key(it->path())) ids.insert(*id);
  }
  // A failed increment turns the iterator into the end one and leaves the loop before the check
  // inside it runs. Without this test a listing cut short would pass for a full one.
  if (ec) return fail("{}", ec.message());
  return ids;
}

}  // namespace zv::workspaces

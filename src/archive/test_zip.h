// Builds ZIP files for tests, hostile ones included: any name, a Unix file type in the
// external attributes, encrypted entries, and two entries under one name (libzip refuses
// to add a name twice, so the second name is patched in after writing).
#pragma once
#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::archive::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  std::uint32_t unix_mode = 0;  // S_IFLNK | 0777 for a link; 0: none recorded
  bool encrypted = false;
  bool store = false;           // no compression
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                      std::optional<std::pair<std::string, std::string>> rename_after = std::nullopt) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t i;
    if (!e.name.empty() && e.name.back() == '/' && e.data.empty()) {
      i = zip_dir_add(z, e.name.c_str(), 0);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      i = zip_file_add(z, e.name.c_str(), src, 0);
      if (i < 0) zip_source_free(src);
    }
    if (i < 0) throw std::runtime_error("zip add failed: " + e.name + ": " + zip_strerror(z));
    if (e.store) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    else zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
    if (e.unix_mode) zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
    if (e.encrypted && zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), ZIP_EM_TRAD_PKWARE, "secret") != 0)
      throw std::runtime_error(std::string("zip encryption failed: ") + zip_strerror(z));
  }
  if (zip_close(z) != 0) {
    std::string why = zip_strerror(z);
    zip_discard(z);
    throw std::runtime_error("zip_close failed: " + why);
  }
  if (rename_after) {
    // Same length, so every offset stays right; the name is in the local and central headers.
    const auto& [from, to] = *rename_after;
    if (from.size() != to.size()) throw std::runtime_error("rename_after needs names of one length");
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
      bytes.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace zv::archive::testing

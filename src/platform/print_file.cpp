/*
 * Builds the name and folder for a printed file, and passes a written file on to one process-wide
 * callback. The name is made in a fixed order: bytes replaced, blanks trimmed, dot-only names
 * dropped, the length cut last.
 */
#include "platform/print_file.h"

#include <system_error>

namespace zv::platform {

std::string print_file_base(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (const char ch : title) {
    const auto u = static_cast<unsigned char>(ch);
    // Compared as unsigned: where char is signed, a UTF-8 byte such as 0xC3 is negative and would
    // pass for a control character.
    out.push_back(u < 0x20 || u == 0x7F || ch == '/' || ch == '\\' ? '-' : ch);
  }
  const auto first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  out = out.substr(first, out.find_last_not_of(" \t") - first + 1);
  // "." and ".." name folders, not files.
  if (out.find_first_not_of('.') == std::string::npos) return {};
  // A name the file system refuses (over 255 bytes) makes the dialog fail: keep it short,
  // cut on a character boundary.
  if (out.size() > 200) {
    // out[cut] is the first byte dropped. While it continues a character, the cut moves back: a
    // two-byte character at 199 and 200 goes whole, leaving 199 bytes.
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::filesystem::path print_file_folder(const std::optional<std::filesystem::path>& documents,
                                        const std::optional<std::filesystem::path>& downloads,
                                        const std::filesystem::path& home) {
  for (const auto& dir : {documents, downloads}) {
    // With an error code, a failed lookup counts as no folder instead of throwing.
    std::error_code ec;
    if (dir && !dir->empty() && std::filesystem::is_directory(*dir, ec)) return *dir;
  }
  return home;
}

namespace {
std::function<void(const std::filesystem::path&)>& print_file_hook() {
  static std::function<void(const std::filesystem::path&)> hook;
  return hook;
}
}  // namespace

void set_print_file_written(std::function<void(const std::filesystem::path&)> handed_over) {
  print_file_hook() = std::move(handed_over);
}

void print_file_written(const std::filesystem::path& file) {
  if (print_file_hook()) print_file_hook()(file);
}

}  // namespace zv::platform

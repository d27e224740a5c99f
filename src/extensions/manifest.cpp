#include "extensions/manifest.h"

#include <fstream>
#include <set>
#include <sstream>

#include "core/encode.h"
#include "extensions/folders.h"
#include "workspaces/extension_ids.h"
#include "workspaces/extension_names.h"

namespace zv::extensions {

namespace fs = std::filesystem;

namespace {

// A regular file (not a link) of at most `limit` bytes.
std::optional<std::string> read_small_file(const fs::path& file, std::uintmax_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> text_member(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}


std::string icon_mime(const std::string& path) {
  const auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  return "image/png";
}

// The icon file inside the extension folder: no absolute path, no "..", no link.
std::optional<std::string> icon_data(const fs::path& folder, const std::string& path) {
  std::string rel = path;
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (rel.empty() || rel.find('\\') != std::string::npos) return std::nullopt;
  const fs::path p(rel);
  if (p.is_absolute() || p.has_root_name()) return std::nullopt;
  fs::path at = folder;
  for (const auto& part : p) {
    if (part == ".." ) return std::nullopt;
    at /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return std::nullopt;
  }
  auto bytes = read_small_file(at, kMaxIconBytes);
  if (!bytes) return std::nullopt;
  return "data:" + icon_mime(path) + ";base64," + encode_base64(*bytes);
}

}  // namespace

std::optional<Json> read_manifest(const fs::path& folder) {
  auto text = read_small_file(folder / "manifest.json", workspaces::kMaxManifestBytes);
  if (!text) return std::nullopt;
  Json parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<std::string> read_manifest_name(const fs::path& folder) {
  auto m = read_manifest(folder);
  if (!m) return std::nullopt;
  return text_member(*m, "name");
}

std::optional<std::string> choose_icon_path(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return std::nullopt;
  for (const char* size : {"32", "48", "24", "16", "64", "128"}) {
    auto it = value.find(size);
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  // nlohmann's objects iterate in ascending key order.
  for (const auto& [key, v] : value.items())
    if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

ExtensionMeta read_extension_manifest(const fs::path& folder) {
  ExtensionMeta meta;
  auto m = read_manifest(folder);
  if (!m) return meta;
  static constexpr const char* kActions[] = {"action", "browser_action", "page_action"};
  for (const char* a : kActions) {
    auto it = m->find(a);
    if (it == m->end() || !it->is_object()) continue;
    if (auto p = text_member(*it, "default_popup")) {
      meta.popup = p;
      break;
    }
  }
  if (auto ui = m->find("options_ui"); ui != m->end() && ui->is_object()) meta.options = text_member(*ui, "page");
  if (!meta.options) meta.options = text_member(*m, "options_page");
  std::optional<std::string> icon_path;
  for (const char* a : kActions) {
    auto it = m->find(a);
    if (it == m->end() || !it->is_object()) continue;
    if (auto di = it->find("default_icon"); di != it->end()) icon_path = choose_icon_path(*di);
    if (icon_path) break;
  }
  if (!icon_path)
    if (auto icons = m->find("icons"); icons != m->end()) icon_path = choose_icon_path(*icons);
  if (icon_path) meta.icon = icon_data(folder, *icon_path);
  return meta;
}

std::string encode_extension_meta(const ExtensionMeta& meta) {
  if (meta.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  auto add = [&](const char* key, const std::optional<std::string>& v) {
    if (!v) return;
    out += first ? "\n" : ",\n";
    first = false;
    out += "  " + Json(key).dump() + ": " + Json(*v).dump();
  };
  add("popup", meta.popup);
  add("options", meta.options);
  add("icon", meta.icon);
  return out + "\n}";
}

std::optional<ExtensionMeta> parse_extension_meta(const std::string& text) {
  // The reader sees every member as it comes, so a member written twice (which a plain
  // parse would fold into one) makes the record unreadable.
  std::set<std::string> seen;
  bool repeated = false;
  Json parsed = Json::parse(
      text,
      [&](int depth, Json::parse_event_t event, Json& value) {
        if (event == Json::parse_event_t::key && depth == 1 && !seen.insert(value.get<std::string>()).second)
          repeated = true;
        return true;
      },
      false);
  if (repeated || parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  ExtensionMeta meta;
  auto member = [&](const char* key, std::optional<std::string>& slot) {
    auto it = parsed.find(key);
    if (it == parsed.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    slot = it->get<std::string>();
    return true;
  };
  if (!member("popup", meta.popup) || !member("options", meta.options) || !member("icon", meta.icon))
    return std::nullopt;
  return meta;
}

std::optional<ExtensionMeta> read_extension_meta(const fs::path& extensions_dir, const std::string& id) {
  if (!is_extension_id(id)) return std::nullopt;
  auto text = read_small_file(extensions_dir / kMetaFolder / (id + ".json"), workspaces::kMaxManifestBytes);
  if (!text) return std::nullopt;
  return parse_extension_meta(*text);
}

Result<void> save_extension_meta(const fs::path& extensions_dir, const std::string& id, const ExtensionMeta& meta) {
  if (!is_extension_id(id)) return fail("invalid extension id");
  std::error_code ec;
  fs::create_directories(extensions_dir / kMetaFolder, ec);
  if (ec) return fail("{}", ec.message());
  const fs::path file = extensions_dir / kMetaFolder / (id + ".json");
  const fs::path tmp = extensions_dir / kMetaFolder / (id + ".json.tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot write {}", file.string());
    out << encode_extension_meta(meta);
    if (!out.flush()) return fail("cannot write {}", file.string());
  }
  fs::rename(tmp, file, ec);
  if (ec) return fail("{}", ec.message());
  return {};
}

std::string extension_page_url(const std::string& id, const std::string& path) {
  std::size_t i = 0;
  while (i < path.size() && path[i] == '/') ++i;
  return "chrome-extension://" + id + "/" + path.substr(i);
}

}  // namespace zv::extensions

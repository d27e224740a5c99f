/*
 * Reads the manifests in a workspace's extensions folder to list and count its extensions, and
 * passes audit requests on to a hook. The list and the count share is_extension_folder, so they
 * agree on what an extension is. The hook and the set of workspaces already asked for live in one
 * ExtensionAuditSeam in the app's states. start_extension_audit checks that set, then the hook,
 * then gathers the installed ids and calls the hook with them.
 */
#include "workspaces/extension_names.h"

#include <algorithm>
#include <fstream>

#include "commands/app_handle.h"
#include "core/guarded.h"
#include "core/json.h"
#include "core/log.h"
#include "workspaces/extension_ids.h"
#include "workspaces/profile.h"

namespace zv::workspaces {

namespace fs = std::filesystem;

namespace {

// A regular file (never through a link) of at most kMaxManifestBytes, parsed as JSON.
std::optional<Json> read_json_file(const fs::path& file) {
  std::error_code ec;
  // Checked before opening, because the stream would follow a link.
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxManifestBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json parsed = Json::parse(text, nullptr, false);
  // Valid JSON that is not an object still gets through, so callers must test the type themselves.
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<std::string> text_member(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // Looks at the high bits alone: 0xC3 >> 5 is 6, so two bytes. 0xC0, 0xC1 and 0xF5 to 0xF7 pass
    // here and are refused below.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      // No overlong forms, surrogates or values past U+10FFFF.
      const auto c1 = static_cast<unsigned char>(in[i + 1]);
      if (len == 2) ok = c >= 0xC2;
      // The second byte settles it: E0 80 80 would be a long form of 0, and ED A0 80 would be the
      // surrogate U+D800.
      if (len == 3) ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
      if (len == 4) ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(in.substr(i, len));
    i += len;
  }
  return out;
}

bool is_extension_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  // is_directory follows links, so the second test is what keeps a linked folder out.
  if (!entry.is_directory(ec) || entry.is_symlink(ec)) return false;
  const auto manifest = fs::symlink_status(entry.path() / "manifest.json", ec);
  return !ec && fs::is_regular_file(manifest);
}

}  // namespace

std::string load_extension_name(const fs::path& folder, const std::string& name,
                                 const std::optional<std::string>& default_locale) {
  // The prefix and suffix take 8 characters, so a longer name has a key of at least one.
  // "__MSG_appName__" has 15, and substr(6, 7) gives "appName".
  if (!(name.size() > 8 && name.starts_with("__MSG_") && name.ends_with("__"))) return name;
  const std::string key = name.substr(6, name.size() - 8);
  std::vector<std::string> locales;
  if (default_locale) locales.push_back(*default_locale);
  for (const char* l : {"en", "en_US", "en_GB"}) locales.emplace_back(l);
  auto lower = [](std::string s) {
    // Taken as unsigned char because tolower is undefined for negative values other than EOF,
    // which bytes of non-ASCII text can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  for (const auto& locale : locales) {
    // A locale is one folder name, never a way out of the extension.
    if (locale.empty() || locale.find('/') != std::string::npos || locale == "." || locale == "..") continue;
    auto messages = read_json_file(folder / "_locales" / locale / "messages.json");
    if (!messages || !messages->is_object()) continue;
    // Message keys are matched without regard to case.
    for (const auto& [k, v] : messages->items()) {
      if (lower(k) != lower(key)) continue;
      // A matching key without a text message does not end the search: the remaining keys and then
      // the next locales are tried.
      if (auto text = text_member(v, "message")) return *text;
    }
  }
  return name;
}

std::vector<std::string> extension_lines(const fs::path& extensions_dir) {
  std::vector<std::string> lines;
  std::error_code ec;
  fs::directory_iterator it(extensions_dir, ec);
  if (ec) return lines;
  for (const auto& entry : it) {
    if (!is_extension_folder(entry)) continue;
    // An unreadable manifest becomes an empty object, so the defaults below apply and the folder
    // still gets its line.
    const Json manifest = read_json_file(entry.path() / "manifest.json").value_or(Json::object());
    const std::string name = load_extension_name(entry.path(), text_member(manifest, "name").value_or("Unknown extension"),
                                                 text_member(manifest, "default_locale"));
    const std::string version = text_member(manifest, "version").value_or("?");
    // A folder name can hold bytes that are not UTF-8, unlike strings from parsed JSON.
    lines.push_back(name + " " + version + " [" + lossy_utf8(entry.path().filename().native()) + "]");
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> workspace_extension_names(commands::AppHandle& app, const std::string& workspace_id) {
  auto paths = workspace_profile_dir(app, workspace_id);
  if (!paths) return {};
  return extension_lines(paths->extensions_dir);
}

long count_workspace_extensions(commands::AppHandle& app, const std::string& workspace_id) {
  auto paths = workspace_profile_dir(app, workspace_id);
  // -1 keeps an unresolved profile apart from a folder with no extensions, which gives 0.
  if (!paths) return -1;
  std::error_code ec;
  fs::directory_iterator it(paths->extensions_dir, ec);
  if (ec) return 0;
  long count = 0;
  for (const auto& entry : it)
    if (is_extension_folder(entry)) ++count;
  return count;
}

ExtensionAuditSeam& extension_audit_seam(commands::StateRegistry& states) {
  // Created on first use, so setting the hook and asking for an audit can come in either order and
  // still share one object.
  if (auto* s = states.try_get<ExtensionAuditSeam>()) return *s;
  return states.emplace<ExtensionAuditSeam>();
}

bool start_extension_audit(commands::AppHandle& app, const std::string& view_label, const std::string& workspace_id,
                           bool forced) {
  auto& seam = extension_audit_seam(app.states());
  if (!forced) {
    auto set = seam.audited.lock();
    if (!set) return false;
    // The workspace is marked before the hook and the folder are checked. An unforced request that
    // fails later is therefore used up too, and after it only a forced one gets through. A forced
    // request neither reads nor changes the set.
    if (!(*set)->insert(workspace_id).second) return false;
  }
  if (!seam.audit) return false;
  auto dir = workspace_extensions_dir(app, workspace_id);
  if (!dir) return false;
  // A folder that cannot be read switches nothing off: the audit does not run.
  auto installed = installed_extension_ids(*dir);
  if (!installed) {
    logf("EXTENSIONS ws={} audit skipped: the extensions folder cannot be read ({})", workspace_id,
         installed.error().message);
    return false;
  }
  seam.audit(app, view_label, workspace_id, std::move(*installed));
  return true;
}

}  // namespace zv::workspaces

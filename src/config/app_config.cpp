/*
 * Turns compile-time constants into the configuration and package records and hands out views of
 * them. The make_ functions assemble each record once, on the first call of its reader, and the
 * small readers at the end go through those records. The two public parsers also check the
 * built-in texts, and one that does not parse logs and aborts. Since the records live until exit,
 * the references and string views taken from them stay valid.
 */
#include "config/app_config.h"

#include <charconv>
#include <cstdlib>

#include "core/log.h"

#ifndef ZV_UPDATE_PUBKEY
#error "ZV_UPDATE_PUBKEY must be set by the build"
#endif

namespace zv::config {

namespace {

// Base64 of a minisign public-key file (comment line and key line) is always this long.
constexpr std::string_view kUpdatePublicKey = ZV_UPDATE_PUBKEY;
// Stops the build on a key of the wrong length, before any program exists that carries it.
static_assert(kUpdatePublicKey.size() == 152, "ZV_UPDATE_PUBKEY must be a Base64 minisign public-key file");

constexpr std::string_view kProductName = "Zorvane";
constexpr std::string_view kIdentifier = "com.zorvane.app";
constexpr std::string_view kVersion = "2.1.4";

#ifdef ZV_DEV_SERVER
// The port and the closing slash are required: parse_http_address refuses an address without
// either, and the first read of the configuration would then abort.
constexpr std::string_view kDevServer = "http://127.0.0.1:1420/";
#endif

// Never returns, which is why callers may dereference their optional straight after the check.
[[noreturn]] void unusable_build(std::string_view what) {
  logf("config: built-in {} does not parse; the build is broken", what);
  std::abort();
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // "0" passes but "01" and an empty text do not.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches overflow through the error code and trailing characters through the end pointer, so
  // "80a" is refused rather than read as 80.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of letters, digits and hyphens, none empty.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t run = 0;
  for (char c : text) {
    // A dot closes the current run, so ".a" and "a..b" fail here; a trailing dot as in "a." leaves
    // an empty run for the final return to refuse.
    if (c == '.') {
      if (run == 0) return false;
      run = 0;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-') {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0;
}

WindowSettings make_main_window() {
  WindowSettings w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.size = {1280, 800};
  w.min_size = LogicalSize{940, 600};
  w.maximized = true;
  // The front end draws its own title bar and window controls.
  w.decorations = false;
  return w;
}

AppConfiguration make_configuration() {
  AppConfiguration c;
  c.product_name = std::string(kProductName);
  c.identifier = std::string(kIdentifier);
  // Must stay the first window, because main_window_settings reads the front of the list.
  c.windows.push_back(make_main_window());
  c.frontend_dist = "../dist";
#ifdef ZV_DEV_SERVER
  auto dev = parse_http_address(kDevServer);
  if (!dev) unusable_build("development server address");
  c.dev_server = std::move(*dev);
#endif
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  c.plugins = Json::object();
  // updater_settings looks this key up by name, so renaming it breaks that reader.
  c.plugins["updater"] = {
      {"pubkey", std::string(kUpdatePublicKey)},
      {"windows", {{"installMode", "passive"}}},
  };
  return c;
}

PackageInfo make_package_info() {
  PackageInfo p;
  p.name = std::string(kProductName);
  auto version = parse_semantic_version(kVersion);
  if (!version) unusable_build("version");
  p.version = std::move(*version);
  p.version_text = std::string(kVersion);
  p.description = "Zorvane \u2014 workspace browser for multi-client businesses";
  p.package_name = "zorvane";
  return p;
}

}  // namespace

std::optional<HttpAddress> parse_http_address(std::string_view text) {
  constexpr std::string_view scheme = "http://";
  if (!text.starts_with(scheme)) return std::nullopt;
  std::string_view rest = text.substr(scheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view authority = rest.substr(0, slash);
  auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto port = parse_number(authority.substr(colon + 1));
  // The range check comes before the cast to 16 bits, which would otherwise wrap 65537 to 1.
  if (!port || *port == 0 || *port > 65535) return std::nullopt;
  HttpAddress a;
  a.text = std::string(text);
  a.host = std::string(authority.substr(0, colon));
  a.port = static_cast<std::uint16_t>(*port);
  a.path = std::string(rest.substr(slash));
  return a;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // The build part is cut off first because it may contain hyphens. In "1.2.3+a-b", looking for
  // the dash first would split inside the build text.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1))) return std::nullopt;
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    if (!valid_identifiers(text.substr(dash + 1))) return std::nullopt;
    v.pre_release = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

const AppConfiguration& app_configuration() {
  // Initialisation of a function-local static is thread-safe, so simultaneous first callers still
  // get one record.
  static const AppConfiguration config = make_configuration();
  return config;
}

const PackageInfo& package_info() {
  static const PackageInfo package = make_package_info();
  return package;
}

AppContext build_app_context() {
  // The two records are copied into the context, while the authority is only pointed to and
  // remains owned by program_authority.
  return AppContext{app_configuration(), package_info(), &program_authority()};
}

const WindowSettings& main_window_settings() { return app_configuration().windows.front(); }
std::string_view product_name() { return app_configuration().product_name; }
std::string_view app_identifier() { return app_configuration().identifier; }
std::string_view package_version() { return package_info().version_text; }
const Json& updater_settings() { return app_configuration().plugins.at("updater"); }
std::string_view update_public_key() { return kUpdatePublicKey; }

}  // namespace zv::config

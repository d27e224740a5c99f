#include "app/assets.h"

#include <brotli/decode.h>

#include "app/first_screen.h"
#include "core/log.h"
#include "sync/api.h"

extern "C" {
extern const zv::app::EmbeddedAsset zv_embedded_assets[];
extern const std::size_t zv_embedded_asset_count;
}

namespace zv::app {

const EmbeddedAssetSet& EmbeddedAssetSet::builtin() {
  static const EmbeddedAssetSet set(
      std::vector<EmbeddedAsset>(zv_embedded_assets, zv_embedded_assets + zv_embedded_asset_count));
  return set;
}

std::optional<std::string> EmbeddedAssetSet::get(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  // Query and fragment never select a different file.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  for (const auto& a : assets_) {
    if (path != a.path) continue;
    std::string out(a.raw_size, '\0');
    std::size_t decoded = out.size();
    if (BrotliDecoderDecompress(a.size, a.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != a.raw_size) {
      logf("assets: {} does not decode", a.path);
      return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> EmbeddedAssetSet::paths() const {
  std::vector<std::string> out;
  for (const auto& a : assets_) out.emplace_back(a.path);
  return out;
}

std::string EmbeddedAssetSet::fingerprint() const {
  std::size_t h = assets_.size();
  for (const auto& a : assets_) {
    const std::string_view bytes(reinterpret_cast<const char*>(a.data), a.size);
    h = h * 1000003u ^ std::hash<std::string_view>{}(a.path);
    h = h * 1000003u ^ std::hash<std::string_view>{}(bytes);
  }
  return fmt::format("{:016x}", h);
}

std::string mime_for_path(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      // Bare types: the desktop engine compares the whole text, so "text/css; charset=…"
      // would fail its strict check of style sheets. The files are UTF-8 and say so.
      {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".ico", "image/x-icon"},
      {".json", "application/json"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".webp", "image/webp"},
  };
  for (auto [ext, type] : kTypes)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return std::string(type);
  return "application/octet-stream";
}

std::string app_content_security_policy() {
  // A stand-in on this computer hands out plain-http storage addresses for previews; only
  // then may images come from loopback http.
  const bool loopback_api = sync::endpoints().api.starts_with("http://127.0.0.1:");
  // Only the program's own pages may frame one, named by origin: a document a page made
  // itself (the invoice preview's blob: PDF) carries this policy too, and the engine
  // refuses such a frame under 'none', and under 'self', which it does not match there.
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: https:{}; font-src 'self' data:; connect-src 'self'; "
      "frame-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors {}",
      loopback_api ? " http://127.0.0.1:*" : "", platform::kAppOrigin);
}

std::optional<std::string> favicon_path_tab(std::string_view path) {
  constexpr std::string_view kPrefix = "/favicon/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string_view id = path.substr(kPrefix.size());
  // Tab ids are hyphenated hex; anything else names no tab.
  if (id.empty() || id.size() > 64 || id.find_first_not_of("0123456789abcdefABCDEF-") != std::string_view::npos)
    return std::nullopt;
  return std::string(id);
}

std::string page_with_root_class(std::string page, std::string_view name) {
  const auto open = page.find("<html");
  if (open == std::string::npos) return page;
  const auto end = page.find('>', open);
  if (end == std::string::npos) return page;
  if (std::string_view(page).substr(open, end - open).find("class=") != std::string_view::npos) return page;
  page.insert(end, fmt::format(" class=\"{}\"", name));
  return page;
}

platform::AssetProvider make_asset_provider(const EmbeddedAssetSet& set, FaviconSource favicons,
                                            HomePictureSource home_picture, PlainFontSource plain_font) {
  return [&set, favicons = std::move(favicons), home_picture = std::move(home_picture),
          plain_font = std::move(plain_font)](
             const std::string& path, std::string_view view_label) -> std::optional<platform::Asset> {
    if (auto tab = favicon_path_tab(path)) {
      auto png = favicons ? favicons(*tab) : std::nullopt;
      if (!png) return std::nullopt;
      platform::Asset a;
      a.bytes = std::move(*png);
      a.mime = "image/png";
      a.headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
      return a;
    }
    auto bytes = set.get(path);
    if (!bytes) return std::nullopt;
    platform::Asset a;
    a.bytes = std::move(*bytes);
    const bool page = path == "/" || path.empty() || path == "/index.html";
    if (page && plain_font && plain_font()) a.bytes = page_with_root_class(std::move(a.bytes), "plain-sans-font");
    // Only the main window's own view shows home; the other views share the page but not
    // its first screen.
    if (page && view_label == "main" && home_picture)
      if (auto picture = home_picture()) a.bytes = page_with_picture(a.bytes, *picture);
    a.mime = mime_for_path(page ? "/index.html" : path);
    a.headers = {{"Content-Security-Policy", app_content_security_policy()},
                 {"X-Content-Type-Options", "nosniff"}};
    return a;
  };
}

}  // namespace zv::app

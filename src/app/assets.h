// The front end carried inside the executable: Brotli-compressed files embedded at build
// time, looked up by path ("/index.html", "/assets/...") and decoded on request.
#pragma once
#include <functional>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace zv::app {

struct EmbeddedAsset {
  const char* path;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t raw_size;
};

class EmbeddedAssetSet {
 public:
  // The set linked into this executable.
  static const EmbeddedAssetSet& builtin();
  explicit EmbeddedAssetSet(std::vector<EmbeddedAsset> assets) : assets_(std::move(assets)) {}

  // Decoded bytes of one asset; "/" means "/index.html". None for unknown paths.
  std::optional<std::string> get(std::string_view path) const;
  std::vector<std::string> paths() const;
  // Tells one build of the front end from another (the files keep their names across builds).
  std::string fingerprint() const;
  std::size_t size() const { return assets_.size(); }

 private:
  std::vector<EmbeddedAsset> assets_;
};

std::string mime_for_path(std::string_view path);

// The content-security policy of the program's own pages: scripts and styles only from
// the program itself, no plugins, no base-URL changes.
std::string app_content_security_policy();

// A tab's engine favicon as PNG bytes by tab id; none when there is none.
using FaviconSource = std::function<std::optional<std::string>(std::string_view tab_id)>;

// The home screen's last picture, when the main page should start from one.
using HomePictureSource = std::function<std::optional<std::string>()>;

// Whether the program's pages should ask for the plain sans-serif font at once (the
// shell's interface_font_is_sans_serif).
using PlainFontSource = std::function<bool()>;

// The shell's asset provider over a set: bytes, type and security headers. With a favicon
// source, "/favicon/" + tab id answers that tab's favicon; with a picture source, the
// main window's page starts from the home screen's last picture; with a font source that
// says so, every page carries the "plain-sans-font" class on its root element.
platform::AssetProvider make_asset_provider(const EmbeddedAssetSet& set, FaviconSource favicons = {},
                                            HomePictureSource home_picture = {}, PlainFontSource plain_font = {});
// The page with `name` among its root element's classes; a root element that already
// carries a class attribute, or a page without one, comes back as it was.
std::string page_with_root_class(std::string page, std::string_view name);
// The tab id a "/favicon/<id>" path names; none for any other path.
std::optional<std::string> favicon_path_tab(std::string_view path);

}  // namespace zv::app

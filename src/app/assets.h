// The front end carried inside the executable: Brotli-compressed files embedded at build
// time, looked up by path ("/index.html", "/assets/...") and decoded on request.
#pragma once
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
  std::size_t size() const { return assets_.size(); }

 private:
  std::vector<EmbeddedAsset> assets_;
};

std::string mime_for_path(std::string_view path);

// The content-security policy of the program's own pages: scripts and styles only from
// the program itself, no plugins, no base-URL changes.
std::string app_content_security_policy();

// The shell's asset provider over a set: bytes, type and security headers.
platform::AssetProvider make_asset_provider(const EmbeddedAssetSet& set);

}  // namespace zv::app

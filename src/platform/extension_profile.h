// The browser-extension side of a web profile: add an unpacked extension folder, list,
// find, switch on or off and remove the profile's extensions. Every call is made on the
// main thread and answers once, later or at once, on the main thread through its
// continuation; nothing waits in a nested loop. An engine that cannot run extensions
// answers every call with kExtensionsUnsupported and says so through runs_extensions().
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace zv::platform {

// The answer of an engine without extension support.
inline constexpr const char* kExtensionsUnsupported = "unsupported";
// What the screens and the log say where the engine keeps extensions but cannot run them.
inline constexpr const char* kExtensionsNotRunNotice =
    "This browser engine does not run extensions. Zorvane keeps them for this workspace, but they do not run here.";
inline constexpr const char* kExtensionNotFound = "Extension not found";
// The engine's built-in PDF viewer, kept on and never listed.
inline constexpr const char* kPdfViewerExtensionId = "mhjfbmdgcfjbbpaeojofohoefgiehjai";

struct ProfileExtension {
  std::string id;
  std::string name;
  bool enabled = true;
  bool operator==(const ProfileExtension&) const = default;
};

class ExtensionProfile {
 public:
  virtual ~ExtensionProfile() = default;
  // Whether this engine runs extensions at all.
  virtual bool runs_extensions() const = 0;
  // Registers an unpacked extension folder; the answer is the id the engine gave it.
  virtual void add(const std::string& folder, std::function<void(Result<std::string>)> done) = 0;
  // The profile's extensions in the engine's order.
  virtual void list(std::function<void(Result<std::vector<ProfileExtension>>)> done) = 0;
  // The first extension with that id; none when the profile has none.
  virtual void find(const std::string& id, std::function<void(Result<std::optional<ProfileExtension>>)> done) = 0;
  // kExtensionNotFound for an id the profile does not hold.
  virtual void set_enabled(const std::string& id, bool enabled, std::function<void(Result<void>)> done) = 0;
  virtual void remove(const std::string& id, std::function<void(Result<void>)> done) = 0;
};

// The profile of an engine without extensions: every call answers kExtensionsUnsupported
// inside the call.
class UnsupportedExtensionProfile final : public ExtensionProfile {
 public:
  bool runs_extensions() const override { return false; }
  void add(const std::string&, std::function<void(Result<std::string>)> done) override { done(fail(kExtensionsUnsupported)); }
  void list(std::function<void(Result<std::vector<ProfileExtension>>)> done) override {
    done(fail(kExtensionsUnsupported));
  }
  void find(const std::string&, std::function<void(Result<std::optional<ProfileExtension>>)> done) override {
    done(fail(kExtensionsUnsupported));
  }
  void set_enabled(const std::string&, bool, std::function<void(Result<void>)> done) override {
    done(fail(kExtensionsUnsupported));
  }
  void remove(const std::string&, std::function<void(Result<void>)> done) override { done(fail(kExtensionsUnsupported)); }
};

}  // namespace zv::platform

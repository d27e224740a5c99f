// The headless engine's extension profiles: they run extensions as a list in memory, with
// ids from the rule the test gives (the program's folder-id rules), answering on the main
// loop. A test can make the next calls fail at once, fail on completion, complete without
// an extension, or never answer.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/extension_profile.h"

namespace zv::platform {

class HeadlessShell;

class HeadlessExtensionProfile final : public ExtensionProfile {
 public:
  enum class Mode { Normal, FailNow, FailOnCompletion, NoExtension, NeverAnswer };
  using IdRule = std::function<std::optional<std::string>(const std::string& folder)>;

  // Starts, as an engine does, with its built-in PDF viewer switched on.
  HeadlessExtensionProfile(HeadlessShell* shell, IdRule rule)
      : shell_(shell), rule_(std::move(rule)), extensions_{{kPdfViewerExtensionId, "PDF Viewer", true}} {}

  bool runs_extensions() const override { return true; }
  void add(const std::string& folder, std::function<void(Result<std::string>)> done) override;
  void list(std::function<void(Result<std::vector<ProfileExtension>>)> done) override;
  void find(const std::string& id, std::function<void(Result<std::optional<ProfileExtension>>)> done) override;
  void set_enabled(const std::string& id, bool enabled, std::function<void(Result<void>)> done) override;
  void remove(const std::string& id, std::function<void(Result<void>)> done) override;

  // --- For tests (main thread) ---
  // Every later call behaves so; `text` is the error of the failing modes.
  void set_mode(Mode mode, std::string text = "engine failure") {
    mode_ = mode;
    mode_text_ = std::move(text);
  }
  std::vector<ProfileExtension>& extensions() { return extensions_; }
  // Folders given to add, in order.
  const std::vector<std::string>& added_folders() const { return added_; }
  // Every call as "add", "list", "find", "enable", "disable" or "remove", in order.
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  template <typename T>
  void answer(std::function<void(Result<T>)> done, std::function<Result<T>()> work);

  HeadlessShell* shell_;
  IdRule rule_;
  Mode mode_ = Mode::Normal;
  std::string mode_text_;
  std::vector<ProfileExtension> extensions_;
  std::vector<std::string> added_;
  std::vector<std::string> calls_;
  std::vector<std::shared_ptr<void>> never_answered_;
};

}  // namespace zv::platform

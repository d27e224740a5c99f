/*
 * Extensions are kept as an in-memory list, and every operation on them goes through answer(),
 * which picks the outcome from the mode in force at the call. In the ordinary case the work is
 * posted to the shell and touches the list when the loop gets to it, so calls take effect in the
 * order they were made. Each call is logged before the outcome is chosen, so failing and
 * unanswered calls are logged too.
 */
#include "platform/headless/headless_extension_profile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/json.h"
#include "platform/headless/headless_shell.h"

namespace zv::platform {

template <typename T>
void HeadlessExtensionProfile::answer(std::function<void(Result<T>)> done, std::function<Result<T>()> work) {
  // The mode and its text are read here, at the call; a later set_mode does not change a task
  // already posted.
  switch (mode_) {
    case Mode::FailNow:
      // Runs done before the calling method returns, unlike the failure on completion below.
      done(fail(mode_text_));
      return;
    case Mode::NeverAnswer:
      // Held, as an engine that never completes holds its callback.
      never_answered_.push_back(std::make_shared<std::function<void(Result<T>)>>(std::move(done)));
      return;
    case Mode::FailOnCompletion:
      shell_->post([done = std::move(done), text = mode_text_] { done(fail(text)); });
      return;
    default:
      break;
  }
  // The engine completes later, on the main loop, as a real one does.
  shell_->post([done = std::move(done), work = std::move(work)] { done(work()); });
}

void HeadlessExtensionProfile::add(const std::string& folder, std::function<void(Result<std::string>)> done) {
  calls_.push_back("add");
  added_.push_back(folder);
  const bool no_extension = mode_ == Mode::NoExtension;
  // The task uses the profile through this, so the profile has to exist until the loop has run it.
  // no_extension is copied so that it keeps the mode of the call.
  answer<std::string>(std::move(done), [this, folder, no_extension]() -> Result<std::string> {
    if (no_extension) return std::string();
    auto id = rule_ ? rule_(folder) : std::nullopt;
    if (!id) return fail("The extension folder could not be loaded.");
    std::string name = "Extension";
    std::ifstream in(std::filesystem::path(folder) / "manifest.json", std::ios::binary);
    if (in) {
      // Parsing without exceptions: broken JSON gives a value that is no object, and the name
      // stays "Extension".
      const Json m = Json::parse(in, nullptr, false);
      if (m.is_object() && m.contains("name") && m["name"].is_string()) name = m["name"].get<std::string>();
    }
    auto it = std::find_if(extensions_.begin(), extensions_.end(), [&](const auto& e) { return e.id == *id; });
    // Adding an id that is already listed succeeds and leaves its entry, name and enabled state as
    // they were.
    if (it == extensions_.end()) extensions_.push_back({*id, name, true});
    return *id;
  });
}

void HeadlessExtensionProfile::list(std::function<void(Result<std::vector<ProfileExtension>>)> done) {
  calls_.push_back("list");
  answer<std::vector<ProfileExtension>>(std::move(done), [this] { return Result<std::vector<ProfileExtension>>(extensions_); });
}

void HeadlessExtensionProfile::find(const std::string& id,
                                    std::function<void(Result<std::optional<ProfileExtension>>)> done) {
  calls_.push_back("find");
  answer<std::optional<ProfileExtension>>(std::move(done), [this, id]() -> Result<std::optional<ProfileExtension>> {
    for (const auto& e : extensions_)
      if (e.id == id) return std::optional<ProfileExtension>(e);
    return std::optional<ProfileExtension>();
  });
}

void HeadlessExtensionProfile::set_enabled(const std::string& id, bool enabled, std::function<void(Result<void>)> done) {
  calls_.push_back(enabled ? "enable" : "disable");
  answer<void>(std::move(done), [this, id, enabled]() -> Result<void> {
    for (auto& e : extensions_)
      if (e.id == id) {
        e.enabled = enabled;
        return {};
      }
    return fail(kExtensionNotFound);
  });
}

void HeadlessExtensionProfile::remove(const std::string& id, std::function<void(Result<void>)> done) {
  calls_.push_back("remove");
  answer<void>(std::move(done), [this, id]() -> Result<void> {
    auto it = std::find_if(extensions_.begin(), extensions_.end(), [&](const auto& e) { return e.id == id; });
    if (it == extensions_.end()) return fail(kExtensionNotFound);
    extensions_.erase(it);
    return {};
  });
}

}  // namespace zv::platform

/*
 * Runs extension work against a workspace's engine profile: registering an install folder, listing
 * what the profile holds, and building a similar list from the folders alone. Profile calls answer
 * through callbacks, so these steps hand their results to a `done` continuation. A worker thread
 * reaches that style through wait_for_main, which posts a step to the main loop and blocks on a
 * shared channel until a reply, a dropped reply or the timeout. The extension id ties the parts
 * together: it matches a profile entry with its folder and with its saved metadata record.
 */
#include "extensions/profile_steps.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "core/log.h"
#include "extensions/folders.h"
#include "extensions/manifest.h"
#include "workspaces/extension_ids.h"
#include "workspaces/extension_names.h"
#include "workspaces/seams.h"

namespace zv::extensions {

namespace fs = std::filesystem;

ExtensionsSettings& extensions_settings(commands::StateRegistry& states) {
  if (auto* s = states.try_get<ExtensionsSettings>()) return *s;
  return states.emplace<ExtensionsSettings>();
}

Json to_json(const ExtensionInfo& info) {
  Json j = {{"id", info.id},       {"name", info.name},          {"enabled", info.enabled},
            {"pinned", info.pinned}, {"hasPopup", info.has_popup}, {"running", info.running}};
  // An optional url that is not set leaves its key out of the object instead of writing null.
  if (info.icon_url) j["iconUrl"] = *info.icon_url;
  if (info.popup_url) j["popupUrl"] = *info.popup_url;
  if (info.options_url) j["optionsUrl"] = *info.options_url;
  if (info.last_page_url) j["lastPageUrl"] = *info.last_page_url;
  return j;
}

namespace {

// One-shot slot between the main thread and the waiting worker. `value` and `closed` are touched
// only under `m`, and either one ends the wait.
template <typename T>
struct Channel {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Result<T>> value;
  bool closed = false;
};

// The sending half: the first send counts; dropping it unsent closes the channel.
template <typename T>
struct Sender {
  std::shared_ptr<Channel<T>> channel;
  // Read and written under the channel's mutex, so two racing replies cannot both store a value.
  bool sent = false;
  void send(Result<T> r) {
    std::lock_guard l(channel->m);
    if (sent) return;
    sent = true;
    channel->value = std::move(r);
    channel->cv.notify_all();
  }
  // Runs when the last shared owner lets go, which is how a step that loses its reply ends the
  // wait early instead of at the timeout.
  ~Sender() {
    std::lock_guard l(channel->m);
    if (!sent) channel->closed = true;
    channel->cv.notify_all();
  }
};

}  // namespace

template <typename T>
Result<T> wait_for_main(commands::AppHandle& app, std::function<void(Reply<T>)> step) {
  // Shared because the worker may give up while the step still holds the sender; a late reply then
  // lands in a channel nobody reads, not in a dead stack frame.
  auto channel = std::make_shared<Channel<T>>();
  auto sender = std::make_shared<Sender<T>>();
  sender->channel = channel;
  const auto wait = extensions_settings(app.states()).wait;
  const bool posted = app.shell().post([step = std::move(step), sender]() mutable {
    step([sender](Result<T> r) { sender->send(std::move(r)); });
  });
  if (!posted) return fail("the main loop has ended");
  // The worker's own reference must go before the wait: while it lives, a dropped reply cannot
  // close the channel and would show up as kWaitTimedOut. It also goes before the lock, since the
  // sender's destructor takes the same mutex.
  sender.reset();
  std::unique_lock l(channel->m);
  // The predicate is tested before sleeping, so a reply that came before this line is not missed.
  if (!channel->cv.wait_for(l, wait, [&] { return channel->value.has_value() || channel->closed; }))
    return fail(kWaitTimedOut);
  if (!channel->value) return fail(kWaitClosed);
  return std::move(*channel->value);
}

// The template's body is in this source file, so a result type used elsewhere needs an
// instantiation here or the program does not link.
template Result<std::string> wait_for_main(commands::AppHandle&, std::function<void(Reply<std::string>)>);
template Result<void> wait_for_main(commands::AppHandle&, std::function<void(Reply<void>)>);
template Result<bool> wait_for_main(commands::AppHandle&, std::function<void(Reply<bool>)>);
template Result<std::vector<ExtensionInfo>> wait_for_main(commands::AppHandle&,
                                                          std::function<void(Reply<std::vector<ExtensionInfo>>)>);

std::shared_ptr<platform::ExtensionProfile> workspace_extension_profile(commands::AppHandle& app,
                                                                        const std::string& workspace_id) {
  // Tab views of a workspace share the engine profile keyed by the workspace id.
  return app.shell().extension_profile(workspace_id);
}

Result<bool> engine_runs_extensions(commands::AppHandle& app, const std::string& workspace_id) {
  // Posting from the main thread and then waiting would block the very loop that has to run the
  // step, so there the profile is asked directly.
  if (app.shell().is_main_thread()) return workspace_extension_profile(app, workspace_id)->runs_extensions();
  // The id is captured by value because the step can still run after this call has timed out and
  // the caller's string is gone.
  return wait_for_main<bool>(app, [&app, workspace_id](Reply<bool> reply) {
    reply(workspace_extension_profile(app, workspace_id)->runs_extensions());
  });
}

Result<std::string> active_tab_view_label(commands::AppHandle& app, const std::string& workspace_id) {
  auto& seams = workspaces::workspace_seams(app.states());
  if (!seams.active_tab_view) return fail(kNoActiveTab);
  auto label = seams.active_tab_view(app, workspace_id);
  if (!label) return fail(kNoActiveTab);
  if (!app.shell().find_view(*label)) return fail(kActiveTabViewNotFound);
  return *label;
}

void install_extension_into_workspace(std::shared_ptr<platform::ExtensionProfile> profile, const fs::path& folder,
                                      const fs::path& extensions_dir, Reply<std::string> done) {
  const auto new_key_id = workspaces::extension_id_from_manifest_key(folder);
  const auto new_id = new_key_id ? new_key_id : workspaces::extension_id_for_path(folder);
  // Kept as a closure because it runs either at once or later from the find callback; it captures
  // by value for the second case.
  auto fresh = [profile, folder, extensions_dir, done]() {
    const ExtensionMeta meta = read_extension_manifest(folder);
    const auto own_id = workspaces::extension_id_of(folder);
    profile->add(folder.string(), [folder, extensions_dir, done, meta, own_id](Result<std::string> added) {
      std::string id;
      if (!added) {
        // An engine without extensions still counts as a failure when the folder yields no id,
        // since there would be nothing to answer with.
        if (added.error().message != platform::kExtensionsUnsupported || !own_id) {
          std::error_code ec;
          fs::remove_all(folder, ec);
          done(std::unexpected(added.error()));
          return;
        }
        // The engine cannot run it: the folder stays for the workspace, under its own id.
        id = *own_id;
      } else if (added->empty()) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        done(fail(kNoExtensionReturned));
        return;
      } else {
        id = *added;
      }
      // A record that cannot be saved is only logged and the install stands; the listings read the
      // manifest again when a record is missing.
      if (!meta.empty())
        if (auto saved = save_extension_meta(extensions_dir, id, meta); !saved)
          std::fprintf(stderr, "Failed to save extension metadata for %s: %s\n", id.c_str(),
                       saved.error().message.c_str());
      done(id);
    });
  };
  if (!new_key_id) {
    fresh();
    return;
  }
  // An earlier install of the same extension is found by its id, never by its name.
  std::optional<fs::path> earlier;
  for (const auto& f : store_folders(extensions_dir)) {
    std::error_code ec;
    // The new folder sits among the store folders and has the same id, so without this test it
    // could be taken for its own earlier install.
    if (fs::equivalent(f.path, folder, ec)) continue;
    if (folder_has_id(f, *new_id)) {
      earlier = f.path;
      break;
    }
  }
  if (!earlier) {
    fresh();
    return;
  }
  profile->find(*new_id, [profile, folder, extensions_dir, earlier, new_id, fresh, done](
                             Result<std::optional<platform::ProfileExtension>> found) {
    // An engine without extensions cannot say whether it holds the id, so the earlier folder is
    // taken as the installed one.
    const bool unsupported = !found && found.error().message == platform::kExtensionsUnsupported;
    if (!found && !unsupported) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      done(std::unexpected(found.error()));
      return;
    }
    if (unsupported || *found) {
      // Already installed: the earlier folder stays, the new copy goes.
      std::error_code ec;
      fs::remove_all(folder, ec);
      done(*new_id);
      return;
    }
    // The profile does not know the id, so the earlier folder goes before the new one is
    // registered under it.
    remove_extension_folder(extensions_dir, *earlier);
    fresh();
  });
}

namespace {

// Saves the manifest's metadata for kept extensions that have none (or none with an icon).
void fill_missing_meta(const fs::path& extensions_dir, const std::set<std::string>& kept) {
  for (const auto& f : store_folders(extensions_dir)) {
    std::optional<std::string> id;
    // The profile may know a folder by its key's id or by its path's id; the record is saved under
    // the one it reported.
    if (f.key_id && kept.contains(*f.key_id)) id = f.key_id;
    else if (f.path_id && kept.contains(*f.path_id)) id = f.path_id;
    if (!id) continue;
    auto meta = read_extension_meta(extensions_dir, *id);
    if (meta && meta->icon) continue;
    auto fresh = read_extension_manifest(f.path);
    // An empty result is not saved, so it cannot overwrite a record that merely lacks an icon.
    if (!fresh.empty()) (void)save_extension_meta(extensions_dir, *id, fresh);
  }
}

// Without a record the row stays untouched; list_kept_extensions relies on that when it falls back
// to the manifest.
void complete_from_meta(const fs::path& extensions_dir, ExtensionInfo& info) {
  auto meta = read_extension_meta(extensions_dir, info.id);
  if (!meta) return;
  info.has_popup = meta->popup.has_value();
  info.icon_url = meta->icon;
  if (meta->popup) info.popup_url = extension_page_url(info.id, *meta->popup);
  if (meta->options) info.options_url = extension_page_url(info.id, *meta->options);
}

}  // namespace

void list_profile_extensions(std::shared_ptr<platform::ExtensionProfile> profile, const fs::path& extensions_dir,
                             Reply<std::vector<ExtensionInfo>> done) {
  profile->list([profile, extensions_dir, done](Result<std::vector<platform::ProfileExtension>> listed) {
    if (!listed) {
      done(std::unexpected(listed.error()));
      return;
    }
    // Must succeed before the loop: an unreadable folder taken for an empty one would make the
    // workspace's own extensions look foreign and switch them off.
    auto installed = workspaces::installed_extension_ids(extensions_dir);
    if (!installed) {
      done(std::unexpected(installed.error()));
      return;
    }
    std::vector<ExtensionInfo> rows;
    std::set<std::string> kept;
    for (const auto& e : *listed) {
      if (installed->contains(e.id)) {
        ExtensionInfo info;
        info.id = e.id;
        info.name = e.name;
        info.enabled = e.enabled;
        // Being in the profile's list counts as running, even when `enabled` is false.
        info.running = true;
        rows.push_back(std::move(info));
        kept.insert(e.id);
        continue;
      }
      if (e.id == platform::kPdfViewerExtensionId) {
        // The switches in this loop are not waited for; their outcome reaches only the log, and
        // the rows may be answered first.
        if (!e.enabled)
          profile->set_enabled(e.id, true, [](Result<void> r) {
            if (r) log_line("EXT pdf-viewer re-enabled (in-tab PDFs)");
            else logf("EXT pdf-viewer re-enable failed: {}", r.error().message);
          });
        continue;
      }
      logf("EXT foreign/component {} '{}' enabled={} - hidden{}", e.id, e.name, e.enabled,
           e.enabled ? " + disabling" : "");
      if (e.enabled)
        profile->set_enabled(e.id, false, [id = e.id](Result<void> r) {
          if (!r) logf("EXT foreign {} disable failed: {}", id, r.error().message);
        });
    }
    // Comes before complete_from_meta, which reads the records written here.
    if (!kept.empty()) fill_missing_meta(extensions_dir, kept);
    for (auto& row : rows) complete_from_meta(extensions_dir, row);
    done(std::move(rows));
  });
}

std::vector<ExtensionInfo> list_kept_extensions(const fs::path& extensions_dir) {
  std::vector<ExtensionInfo> rows;
  std::set<std::string> seen;
  for (const auto& f : store_folders(extensions_dir)) {
    auto id = f.id();
    // Two folders with the same id give one row, from the one store_folders lists first.
    if (!id || !seen.insert(*id).second) continue;
    auto manifest = read_manifest(f.path);
    std::string raw = "Unknown extension";
    std::optional<std::string> locale;
    if (manifest) {
      if (auto n = manifest->find("name"); n != manifest->end() && n->is_string()) raw = n->get<std::string>();
      if (auto l = manifest->find("default_locale"); l != manifest->end() && l->is_string())
        locale = l->get<std::string>();
    }
    ExtensionInfo info;
    info.id = *id;
    info.name = workspaces::load_extension_name(f.path, raw, locale);
    complete_from_meta(extensions_dir, info);
    if (!read_extension_meta(extensions_dir, info.id)) {
      // A copy or an install made elsewhere may have no record yet: read the manifest.
      auto meta = read_extension_manifest(f.path);
      info.has_popup = meta.popup.has_value();
      info.icon_url = meta.icon;
      if (meta.popup) info.popup_url = extension_page_url(info.id, *meta.popup);
      if (meta.options) info.options_url = extension_page_url(info.id, *meta.options);
    }
    rows.push_back(std::move(info));
  }
  // Names compare byte by byte, so "Zebra" comes before "apple"; equal names keep the folders'
  // order.
  std::stable_sort(rows.begin(), rows.end(), [](const ExtensionInfo& a, const ExtensionInfo& b) {
    return a.name < b.name;
  });
  return rows;
}

}  // namespace zv::extensions

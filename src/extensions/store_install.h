// Installing from the extension stores. A store page (the exact origin of one of the two
// stores, right after a native press in its view), by its message or by a download of a store package it
// starts, asks for an extension by id; the program fetches the package itself from the store's package
// service, verifies it (its id must be the one asked for), and asks the user with a card in
// the tab's window, "extension-install-confirm-{windowId}". Nothing is unpacked before the
// user allows it through respond_extension_install; the card is withdrawn after 10 minutes
// or when its view closes. Every outcome reaches the page and the front end, however late.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/json.h"

namespace zv::extensions {

inline constexpr std::int64_t kInstallCardExpiryMs = 10 * 60 * 1000;
inline constexpr const char* kChromeUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.6367.91 "
    "Safari/537.36";

inline constexpr const char* kEdgeUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36 Edg/124.0.0.0";

// The two stores: "chrome" (the extension store) and "edge" (the Add-ons store). Each has
// its own pages, package service, request header and name in error texts.
inline constexpr const char* kChromeSource = "chrome";
inline constexpr const char* kEdgeSource = "edge";

// The package service's address for an id: the extension store's, and the Add-ons store's.
std::string store_package_url(const std::string& update_origin, const std::string& id);
std::string addons_package_url(const std::string& update_origin, const std::string& id);
// The store id of a package address of the "prod=chromiumcrx" form ("id%3D" followed by
// exactly 32 lower-case letters); none otherwise.
std::optional<std::string> store_id_from_package_url(const std::string& url);

// A page message of kind "zext" from a tab view (main thread); false when dropped.
struct StoreMessageSource {
  std::string workspace_id;
  std::string window_id;
  std::string view_label;
  std::string origin;            // the view's canonical origin
  bool recent_press = false;     // a native press in the view within 5 s
};
bool on_store_page_message(commands::AppHandle& app, const StoreMessageSource& source, const Json& message);

// Starts the fetch and the confirmation for a store id (any thread). `site`: the host of
// the page that asked, which the card names; `source`: the store whose package service
// is asked (kEdgeSource for the Add-ons store, anything else the extension store).
void start_store_install(commands::AppHandle& app, const std::string& store_id, const std::string& workspace_id,
                         const std::string& window_id, const std::string& view_label, const std::string& site = {},
                         const std::string& source = kChromeSource);

// The user's answer to a card: "unknown install request" when there is none (answered,
// expired or withdrawn), "not allowed from this view" from any view but the toolbar of the
// card's window.
Result<void> respond_extension_install(commands::AppHandle& app, const std::string& calling_view, std::uint64_t id,
                                       bool allow);

// Registers respond_extension_install, the "zext" page messages and the page-download hook.
void register_store_install(commands::Dispatcher& d, commands::AppHandle& app);

// Withdraws the cards of a view that closed, or with "" of every view that is gone (main
// thread).
void withdraw_install_cards(commands::AppHandle& app, const std::string& view_label);

}  // namespace zv::extensions

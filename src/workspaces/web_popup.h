// The in-app popup for outside pages (provider sign-ins, links the front end keeps in the
// program): one window "billing_<n>" at a time. The outside page sits in its own view
// without the bridge, in a popup profile under the data folder; the program's loading view
// lies over it until the outside page's first document is committed.
#pragma once
#include <optional>
#include <string>

#include "core/error.h"

namespace zv::commands {
class AppHandle;
}

namespace zv::workspaces {

inline constexpr const char* kBrokerCallbackLanded = "broker-callback-landed";
inline constexpr const char* kBrokerCallbackPrefix = "/v1/broker/callback/";
inline constexpr const char* kUnsupportedUrl = "Unsupported URL.";

// Checks the address and hands the popup's build to the main thread; success means only
// that it is scheduled.
Result<void> open_web_popup(commands::AppHandle& app, const std::string& url, const std::string& title,
                            const std::optional<std::string>& note, bool wide);
// Asks every popup to close.
void close_billing_windows(commands::AppHandle& app);

// "index.html?view=billingload", with "&note=" and the trimmed, encoded note when there is one.
std::string billing_load_page(const std::optional<std::string>& note);
// The provider a popup address names when it is the API origin's broker callback page.
std::optional<std::string> broker_callback_provider(const std::string& url, const std::string& api_origin);

}  // namespace zv::workspaces

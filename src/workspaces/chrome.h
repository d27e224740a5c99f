// The chrome of each window for the run: the height the front end reported for its toolbar
// strip, and whether the toolbar view is stretched over the whole window. Both are
// process-wide and never saved: a new run starts at the defaults until a page reports.
#pragma once
#include <optional>
#include <string_view>

namespace zv::workspaces {

inline constexpr double kWorkspaceChromeHeight = 156.0;  // a workspace window without a report
inline constexpr double kTornChromeHeight = 116.0;       // a torn-off window without a report

// The height last remembered for the label (compared byte for byte); nothing when there is
// none or the store's lock is poisoned, and the reader applies its default.
std::optional<double> chrome_height_of(std::string_view label);
// Replaces the label's height; a negative height is stored as 0. A poisoned lock drops it.
void remember_chrome_height(std::string_view label, double height);

// The labels whose toolbar view covers the window (workspace windows by their "ws_" label,
// torn-off windows by theirs). A poisoned lock leaves the set unchanged and reads false.
void set_toolbar_expanded_flag(std::string_view label, bool expanded);
bool is_toolbar_expanded(std::string_view label);

// Tests start from empty stores.
void reset_chrome_state_for_tests();

}  // namespace zv::workspaces

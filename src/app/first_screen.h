// The home screen's last picture. A launch with a remembered session shows the main window
// blank until the front end's script has loaded, asked its first readings and drawn home,
// a few hundred milliseconds on a modest machine. The page keeps the markup of home as it
// was last drawn in the account's own (encrypted) database; the next launch puts it into
// the page, where it paints with the page's first frame and stays, inert, until the live
// screen replaces it.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db_state.h"

namespace zv::app {

// Device-local: the account database's own settings, never the roaming preferences.
inline constexpr std::string_view kHomePictureKey = "home_picture";
inline constexpr std::size_t kHomePictureMaxBytes = 512 * 1024;

// Why markup may not be kept as the picture; none when it may.
std::optional<std::string> home_picture_refusal(std::string_view html);

// This executable's front end, as pictures are marked with it.
const std::string& front_end_build();

// Keeps the picture for the account signed in, marked with the front end's build (a
// picture drawn with other styles is not shown); empty markup forgets it, and so does a
// refused one. Nobody's home is never kept, since a launch without an account never
// shows it.
Result<void> save_home_picture(store::DbState& state, std::string_view html, std::string_view build);
// The picture to put into the next page, taken from the store so that it serves once;
// none unless the database is `account_id`'s (the session restored at start), holds a
// picture of this build and is free at once (a busy one costs the picture, not a wait).
std::optional<std::string> take_home_picture(store::DbState& state, std::string_view account_id,
                                             std::string_view build);

// The main page with the picture in its root. The entry script becomes a preload that the
// page's small starter runs after the picture's first frame, so compiling the script does
// not hold that frame back. The page comes back unchanged when it lacks either marker.
std::string page_with_picture(std::string_view page, std::string_view picture);

}  // namespace zv::app

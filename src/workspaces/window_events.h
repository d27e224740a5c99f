// What a workspace window does with its own events: keeps its views laid out when it is
// resized or changes scale, saves its place (at most every 500 ms while it moves, and at a
// close request), and at its end closes what belongs to it and forgets it everywhere.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/shell.h"

namespace zv::commands {
class AppHandle;
}

namespace zv::workspaces {

inline constexpr std::int64_t kGeometrySaveIntervalMs = 500;
inline constexpr std::int64_t kRefitLogIntervalMs = 1000;

// A window's place as it can be read now (main thread).
struct WindowPlacement {
  bool maximized = false;
  std::optional<platform::Point> position;
  std::optional<platform::Size> size;
};
std::optional<WindowPlacement> read_window_placement(platform::Window& window);
// Writes a placement into the workspace's row under the DbState lock (any thread). A
// maximised window keeps its stored normal size; a normal one whose size cannot be read
// writes nothing. Failures are dropped.
void store_window_placement(commands::AppHandle& app, const std::string& workspace_id, const WindowPlacement& p);
// Both, on the main thread; a window that is gone writes nothing.
void save_workspace_window_geometry(commands::AppHandle& app, const std::string& workspace_id,
                                    platform::Window& window);
// From any thread: reads the window with that label on the main thread, writes here.
void save_window_geometry_by_label(commands::AppHandle& app, const std::string& workspace_id,
                                   const std::string& window_label);

// Attaches the event handling to a freshly built workspace window (main thread). The
// geometry-save clock starts now.
void watch_workspace_window(commands::AppHandle& app, platform::Window& window, const std::string& workspace_id);

// Windows of a workspace closed with it.
void close_workspace_panels(commands::AppHandle& app, const std::string& workspace_id);

void reset_refit_log_for_tests();

}  // namespace zv::workspaces

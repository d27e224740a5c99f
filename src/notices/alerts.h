// Desktop alerts that follow the user's notification settings. Any thread may call these;
// none may be called while holding the account database lock, since each takes it itself.
#pragma once
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"

namespace zv::notices {

struct HeldAlert {
  std::optional<std::string> workspace;  // display name, absent for alerts of no workspace
  std::string title;
  std::string body;
};

// Written by the focus timer: true while a focus phase runs. Alerts are held only then.
std::atomic<bool>& focus_block_active();

// True when alerts are to be held now: a focus phase runs and "focus_silence" is on (its
// default). An unreadable database holds rather than interrupts.
bool focus_silence_on(commands::AppHandle& app);

// The "notifications_mode" setting ("both", "visual", "sound", "off"); "both" when the
// database cannot be read.
std::string read_notifications_mode(commands::AppHandle& app);

// Keeps the newest 200 held alerts, in memory only.
void hold_alert(std::optional<std::string> workspace, std::string title, std::string body);
std::vector<HeldAlert> held_alerts();
void clear_held_alerts();  // tests and sign-out

// Holds the alert during focus silence; otherwise shows it unless the mode is "sound" or
// "off". Plays no sound. A failure to show is ignored.
void notify_with_mode(commands::AppHandle& app, std::string_view source, std::string_view title,
                      std::string_view body);

}  // namespace zv::notices

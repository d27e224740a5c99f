// Desktop alerts that follow the user's notification settings. Any thread may call these;
// none may be called while holding the account database lock, since each takes it itself.
//
// Every module that wants the user's attention comes here: an ordinary alert goes through
// alert_or_hold with the chime "alert" (held during focus silence), the focus timer's phase
// alerts through raise_alert with "focus", "break" or "complete" (never held). The chime is
// played by the main window, which hears "zorvane-chime"; held alerts come back to it in one
// "focus-held-alerts" list when the focus block ends.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "platform/notify.h"

namespace zv::notices {

struct HeldAlert {
  std::optional<std::string> workspace;  // display name, absent for alerts of no workspace
  std::string title;
  std::string body;
  // What the alert speaks of without naming it (a file of kept changes), so that it can be
  // forgotten once that is gone.
  std::vector<std::string> about = {};
};
// {"workspace": name or null, "title", "body"}, in that order.
Json held_alert_json(const HeldAlert& alert);

// True while a focus phase runs. Read here; written through set_focus_block_active.
std::atomic<bool>& focus_block_active();

// The focus timer's switch. When a block ends (true becomes false) the held alerts are
// released; other changes only store the value.
void set_focus_block_active(commands::AppHandle& app, bool on);

// True when alerts are to be held now: a focus phase runs and "focus_silence" is on (its
// default). An unreadable database holds rather than interrupts.
bool focus_silence_on(commands::AppHandle& app);

// The "notifications_mode" setting as stored; "both" when the database cannot be read.
std::string read_notifications_mode(commands::AppHandle& app);

// The one reading of the mode: "both" and "visual" show a desktop notification, "both" and
// "sound" chime. Any other value (including "Both") does neither, as "off" does.
bool mode_shows(std::string_view mode);
bool mode_sounds(std::string_view mode);

// Keeps the newest 200 held alerts, in memory only.
void hold_alert(std::optional<std::string> workspace, std::string title, std::string body,
                std::vector<std::string> about = {});
std::vector<HeldAlert> held_alerts();
void clear_held_alerts();  // tests and sign-out
// Drops the held alerts whose text names, or that are about, what is no longer there (a file
// of kept changes that went).
void forget_held_alerts_naming(std::string_view text);

// Shows and/or chimes now, by the mode; never holds. A notification that cannot be shown
// is ignored (the chime still follows).
void raise_alert(commands::AppHandle& app, std::string_view title, std::string_view body, std::string_view chime);

// Holds the alert during focus silence (with the workspace's display name for the sheet);
// otherwise raises it. The desktop notification never shows the workspace.
void alert_or_hold(commands::AppHandle& app, std::optional<std::string> workspace, std::string_view title,
                   std::string_view body, std::string_view chime, std::vector<std::string> about = {});

// Takes the held list and delivers it by the mode: "both" sends "focus-held-alerts" and then
// the "alert" chime, "visual" the list only, "sound" the chime only; otherwise the list is
// dropped. An empty list delivers nothing.
void release_held_alerts(commands::AppHandle& app);

// "zorvane-chime" with the name to the main window, when the mode allows sound.
void play_chime(commands::AppHandle& app, std::string_view chime);

// The workspace's name, for alert titles and held alerts; none when unknown or unreadable.
std::optional<std::string> workspace_name_by_id(commands::AppHandle& app, std::string_view workspace_id);

// Holds the alert during focus silence; otherwise shows it when the mode shows
// notifications. Plays no sound (webmail's "New email", failed downloads). A failure to
// show is ignored.
void notify_with_mode(commands::AppHandle& app, std::string_view source, std::string_view title,
                      std::string_view body);

// An alert the desktop could not show (no notification service answered): the program
// shows it itself, as a toast in the main window and in the window the user is in, and
// keeps it in the bell until the user has seen it. Newest 50, in memory only.
struct UnseenAlert {
  std::int64_t id = 0;
  std::string title;
  std::string body;
};
// {"id", "title", "body"}, in that order; the payload of "zorvane-alert" too.
Json unseen_alert_json(const UnseenAlert& alert);
std::vector<UnseenAlert> unseen_alerts();
// Removes one; an id of 0 removes them all. An unknown id changes nothing.
void mark_alert_seen(std::int64_t id);
void clear_unseen_alerts();  // tests and sign-out

// What the program tells about its own start (time kept after an unexpected end, a profile
// repaired): shown in the program whatever the desktop could show, since a desktop
// notification at start-up goes by before the user looks, and kept in the bell until seen.
void tell_in_program(commands::AppHandle& app, std::string title, std::string body);

// Wraps the desktop's notifier: what it cannot show is kept and shown by the program, and
// the alert still counts as reaching the user. Every caller of the shared notifier gets the
// same fallback.
std::shared_ptr<platform::Notifier> with_program_fallback(commands::AppHandle& app,
                                                          std::shared_ptr<platform::Notifier> desktop);

// "alerts_unseen" and "alert_seen".
void register_alert_commands(commands::Dispatcher& d);

}  // namespace zv::notices

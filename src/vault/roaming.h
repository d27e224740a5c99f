// Roaming secrets: a workspace's calendar link follows the user to the other computers of
// the account. The link's lasting settings are sealed under the vault's user secret key into
// one synced row of roaming_secrets ("extcal:" + workspace id), so the server only ever
// holds ciphertext; another computer of the same user opens the row and writes the link
// back into its settings, and a row deleted elsewhere drops the link here.
//
// Markers among the link's settings: "roam_dirty" = "1" (changed while the vault was
// locked, sealed at the next unlock) and "roam_stamp" (the sealing time of the copy last
// sealed or restored here, which is also the sealed blob's own "sealed_at").
//
// Functions taking a Db expect the caller to hold the DbState lock; those taking the
// application handle take it themselves, after fetching the session key.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "commands/state_registry.h"
#include "core/clock.h"
#include "core/error.h"
#include "store/crypto.h"
#include "store/db.h"

namespace zv::vault {

// The nine settings of a link that roam, in the order they are sealed. The access token,
// its expiry and the pull cursor stay on the device.
inline constexpr std::array<std::string_view, 9> kRoamedNames = {"provider",    "refresh_token", "account_email",
                                                                 "calendar_id", "calendar_name", "status",
                                                                 "blocks_time", "writeback",     "export_local"};

// "extcal." + workspace id + "." + name: the same bytes as the calendar-link code's keys.
std::string roam_key(std::string_view workspace_id, std::string_view name);

// The sealed plaintext. Written compact with its keys in the order v, workspace_id, fields
// (names in byte order), sealed_at; read in any order, each of the four required once,
// other keys ignored.
struct ExtcalBlob {
  std::uint32_t v = 1;
  std::string workspace_id;
  std::map<std::string, std::string> fields;
  std::int64_t sealed_at = 0;
};
std::string write_extcal_blob(const ExtcalBlob& blob);
Result<ExtcalBlob> read_extcal_blob(std::string_view text);
// Overwrites every text of the blob before it goes.
void wipe_extcal_blob(ExtcalBlob& blob);

// What a restore needs of the calendar-link code, filled by the start-up when that code is
// in the program. Empty: the status is written as a plain setting, the queue step is
// skipped (logged once per run), and the refresh token is read and written as the plain
// setting it is then.
struct RoamingSeams {
  // Writes the link's status and logs the change, with the reason.
  std::function<void(store::Db&, const std::string& workspace_id, const std::string& status, const std::string& reason)>
      set_link_status;
  // Drops queued provider deletes and write-backs that name another calendar than the bound one.
  std::function<void(store::Db&, const std::string& workspace_id)> drop_stale_queues;
  // The link's refresh token in plain form, as the link code keeps it (sealed for this
  // computer's user); none when it does not open here.
  std::function<std::optional<store::SecretBytes>(store::Db&, const std::string& workspace_id)> read_refresh_token;
  // Stores a refresh token the way the link code keeps it; false when it could not.
  std::function<bool(store::Db&, const std::string& workspace_id, std::string_view token)> write_refresh_token;
};
// The program's seams, registered empty on first use (start-up only).
RoamingSeams& roaming_seams(commands::StateRegistry& states);

// Seals the workspace's link into its row and stamps it; a link without a provider or a
// refresh token deletes its row instead. An error leaves the markers as they were.
Result<void> seal_roamed_link(store::Db& db, const Clock& clock, const store::SecretBytes& key,
                              std::string_view workspace_id, const RoamingSeams& seams = {});

// Writes a row's link into the settings: true restored, false skipped (unsealed changes
// here, or this computer already holds this copy or a newer one). On an error nothing has
// been written and the row stays for a later attempt.
Result<bool> restore_roamed_link(store::Db& db, const store::SecretBytes& key, std::string_view workspace_id,
                                 std::string_view enc_blob, std::int64_t updated_at, const RoamingSeams& seams = {});

// Deletes the workspace's row and markers; every failure is passed over.
void forget_roamed_link(store::Db& db, std::string_view workspace_id);

// The unlock sweep, with the session just opened: restores the rows newer than the local
// copies, then seals the links that are dirty or were never sealed. The restored workspaces.
std::vector<std::string> restore_roaming_secrets(store::Db& db, const Clock& clock, const store::SecretBytes& key,
                                                 const RoamingSeams& seams = {});

// ---- with the application handle ------------------------------------------------------

// After a change of a link: sealed now when the vault is open, else marked for the next unlock.
void roam_mark_dirty(commands::AppHandle& app, const std::string& workspace_id);
// The roaming rows of one pull (id, deleted), in pull order: deletions drop the link here at
// once, present rows are restored while the vault is open. Ends with the calendar events.
void apply_roaming_row(commands::AppHandle& app, const std::vector<std::pair<std::string, bool>>& rows);
// A disconnect here: the row goes, and with it the link on the other computers.
void forget_roaming_for_workspace(commands::AppHandle& app, const std::string& workspace_id);
// "calendar-changed-{ws}" for each workspace in order (skipping an id no event name can
// carry), then "calendar-changed"; nothing at all for an empty list.
void emit_calendar_changed(commands::AppHandle& app, const std::vector<std::string>& workspace_ids);

}  // namespace zv::vault

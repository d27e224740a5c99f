// One push of a workspace's linked calendar: the deletes waiting in the tombstones, then the
// entries made here that are marked dirty, created at the provider or updated there. The
// round shares the pull's claim on the workspace and its rate-limit registry. Its work lists,
// event bodies and repeat rules have headers of their own, included here.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/json.h"
#include "extcal/fields.h"
#include "extcal/event_body.h"
#include "extcal/outlook_recurrence.h"
#include "extcal/push_reads.h"
#include "store/db.h"
#include "sync/round.h"

namespace zv::extcal {

// ---- the provider's answers ------------------------------------------------------------------

// A refusal that says the calendar takes no writes from this account (Outlook 400 "read-only
// calendar", Google 403 "writer access" or "requiredAccessLevel"; ASCII case folded).
bool is_read_only_refusal(bool microsoft, int status, std::string_view text);

// What the provider's copy says before a delete is sent.
enum class EventCheck { Clear, HasGuests, SeriesMaster, NotOrganiser, Gone, RateLimited, CheckFailed };
// A check's reply (`body` null when unread or not JSON).
EventCheck classify_google_event(int status, const Json& body);
EventCheck classify_graph_event(int status, const Json& body);

// ---- consented write-backs -------------------------------------------------------------------

// Only the agreed fields: the title, or both times with the all-day form (update form).
Json build_writeback_patch(const WritebackRow& row, bool microsoft);

enum class WritebackRecheckKind { FieldsUntouched, SameFieldsChanged, Gone, RateLimited, CheckFailed };
struct WritebackRecheck {
  WritebackRecheckKind kind = WritebackRecheckKind::CheckFailed;
  std::string etag;  // the provider's current version, for FieldsUntouched
};
// The re-read after a refused PATCH (none: no answer), against the row's bases.
WritebackRecheck classify_writeback_recheck(std::optional<int> status, std::string_view body, bool microsoft,
                                            const WritebackRow& row);

// Under the caller's lock: the entry takes the sent version; its provider snapshot moves
// only along a known etag chain.
void record_writeback_sent(store::Db& db, const WritebackRow& row, const std::optional<std::string>& new_etag,
                           const std::optional<std::string>& if_match);
// A newer consent agreed against the version just replaced moves onto the new one.
std::int64_t rebase_queued_writeback(store::Db& db, const WritebackRow& row, const std::string& new_etag,
                                     const std::optional<std::string>& if_match);
// The entry stops counting as organised here, outside the server's change journal.
std::int64_t clear_is_organizer(store::Db& db, const std::string& entry_id);
// Takes the lock: the row is still queued exactly as read, and the mode is not "never".
bool writeback_still_queued(commands::AppHandle& app, const std::string& workspace_id, const WritebackRow& row);
// Takes the lock: the delete is still queued with its origin (a consented one only while
// the mode is not "never").
bool tombstone_still_queued(commands::AppHandle& app, const std::string& workspace_id, const std::string& provider,
                            const std::string& external_id, bool from_provider);
// Under the caller's lock: an Outlook series master is never deleted or changed from here;
// its queued delete and write-backs go, and its imported copy unless it carries local work.
void refuse_series_master_delete(store::Db& db, const std::string& workspace_id, const std::string& provider,
                                 const std::string& external_id);

// "never" or "always" when stored exactly so, else "ask".
std::string writeback_mode(store::Db& db, const std::string& workspace_id);
// Off only for the exact text "0".
bool export_local_enabled(store::Db& db, const std::string& workspace_id);

// The provider's URL of one event of a calendar: `base` is the provider's API origin.
std::string event_url(bool microsoft, const std::string& base, const std::string& calendar_id,
                      const std::string& event_id);

// ---- earlier exports --------------------------------------------------------------------------

// The ids the calendar answered it does not hold ("bfmiss"), when stored for it.
std::set<std::string> missing_export_ids(store::Db& db, const std::string& workspace_id, const std::string& calendar_id);
// Stamps the present ones with the calendar and remembers the absent ones; the rows stamped.
std::int64_t stamp_confirmed_exports(store::Db& db, const std::string& workspace_id, const std::string& calendar_id,
                                     const std::vector<ExportedIdRow>& rows, const std::set<std::string>& present,
                                     const std::set<std::string>& absent);
// The round's first phase: asks the bound calendar about up to 20 of them. Never fails.
void confirm_earlier_exports(commands::AppHandle& app, const std::string& workspace_id);

// ---- updates ----------------------------------------------------------------------------------

// Whether the notes need sending against those last sent.
bool notes_differ_from_sent(const std::optional<std::string>& notes, const std::optional<std::string>& prov_notes);
struct NotesDecision {
  enum Kind { Nothing, Guarded, Send } kind = Nothing;
  std::string text;  // the trimmed notes, for Send
};
NotesDecision notes_for_update(const std::optional<std::string>& notes, const std::optional<std::string>& prov_notes,
                               const std::optional<std::string>& description);

// Outlook series this push made repeat ("msseries", the 50 newest, each once).
void remember_outlook_series(store::Db& db, const std::string& workspace_id, const std::string& event_id);
// Once per Outlook link: repeating entries kept local before are queued again; the count.
std::int64_t requeue_outlook_series(store::Db& db, const std::string& workspace_id,
                                    const std::optional<std::string>& account_id, bool owner);

// ---- the round --------------------------------------------------------------------------------

// The changes sent, with the failure's text when one ended the round early.
sync::ExtcalPushOutcome extcal_push(commands::AppHandle& app, const std::string& workspace_id);

// Fills the sync round's push seam. Once at start-up.
void register_extcal_push(commands::StateRegistry& states);

// "Sync now" for one workspace: a push, then a pull; the changes of both. A failed push is
// logged and its count kept; a failed pull fails the command (the push's changes still
// tell the calendar). An unlinked workspace answers 0.
Result<std::uint64_t> extcal_sync_now(commands::AppHandle& app, const std::string& workspace_id);
// The asynchronous command `extcal_sync_now` {"workspaceId"}.
void register_extcal_push_commands(commands::Dispatcher& dispatcher);

}  // namespace zv::extcal

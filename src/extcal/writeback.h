// The user's consent to change or delete an imported event at its provider: one waiting row
// per entry in extcal_writeback (a snapshot of what was agreed and against which version),
// or a 'provider' tombstone for a delete. The push drains both; these commands only queue,
// narrow and take back.
//
// Functions that take a Db expect the caller to hold the DbState lock.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/json.h"
#include "extcal/fields.h"
#include "store/db.h"

namespace zv::extcal {

// An id of more than 32 characters as its first 6, "..." and its last 14 (characters, not
// bytes); a shorter one whole.
std::string short_event_id(std::string_view id);

// "title", "start", "end", "all_day" found in `names`, in that order, each once.
std::vector<std::string> consentable_fields(const std::vector<std::string>& names);

// The `base` argument: null or absent is none; an object with "title", "startUnix",
// "endUnix", "allDay", or an array of those four in that order. The reason when it is
// neither, for the invalid-argument text.
Result<std::optional<WritebackBase>> parse_writeback_base(const Json& base);

// The queue: true when a change was queued, false when refused (the reason in the log).
// The caller checked the action; the lock is taken here.
Result<bool> queue_writeback(commands::AppHandle& app, const std::string& entry_id, bool is_delete,
                             const std::vector<std::string>& fields, const std::optional<WritebackBase>& base);
// Takes the title, or the time group, out of a waiting change; true when it narrowed or
// removed it.
bool withdraw_writeback(store::Db& db, const std::string& entry_id, const std::vector<std::string>& fields);
// The local change the user consented to failed: its waiting update and its consented
// delete go (a 'local' tombstone never); true when anything went.
bool cancel_consented_writeback(store::Db& db, const std::string& entry_id);

// extcal_writeback_queue, extcal_writeback_withdraw, extcal_writeback_cancel.
void register_writeback_commands(commands::Dispatcher& dispatcher);

}  // namespace zv::extcal

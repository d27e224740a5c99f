// An invoice's life after the draft: finalising (number, snapshots, stamps on the expenses
// and time it bills), the paid mark, deleting a draft, and the return to draft of an
// invoice raised in an accounting package. Each change is one transaction of the account
// database; the time journal, a database of its own, is changed last inside it and undone
// again when the transaction cannot be released. The account database's lock is always
// taken before the timer lock, never the reverse.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "invoicing/invoices.h"
#include "store/db.h"
#include "store/db_state.h"

namespace zv::invoicing {

inline constexpr const char* kAlreadyFinalised = "This invoice is already finalised.";
inline constexpr const char* kNoFreeNumber = "Couldn't find a free invoice number - try again.";
inline constexpr const char* kNotFinalised = "not a finalised invoice";
inline constexpr const char* kFinalisedCantDelete = "Finalised invoices can't be deleted.";
inline constexpr const char* kNotRaisedInProvider = "This invoice wasn't raised in an accounting package.";
inline constexpr const char* kCouldNotReleaseTime = "Couldn't release this invoice's time - try again.";
inline constexpr int kRandomNumberTries = 20;
inline constexpr int kNumberConfirmTries = 5;

// The accounting package's record of an invoice raised there.
struct ProviderLink {
  std::string provider;
  std::string provider_invoice_id;
  std::optional<std::string> provider_number;
  std::optional<std::string> provider_status;
  std::optional<std::string> provider_deep_link;
  // The package numbered the invoice (not only blanks): the invoice carries that number.
  // Without one it is numbered here, as one finalised here is.
  bool numbered_by_package() const;
};

// The workspace first, then its direct children (archived too).
std::vector<std::string> child_workspace_ids(store::Db& db, const std::string& workspace_id);

// The caller holds the account database's lock. Any failure leaves the invoice a draft,
// its expenses and time unstamped and the counter where it was. `numbered_online`: the
// caller brought in the account's invoices from the server just before (kept on the
// invoice, for what a shared number is told to be).
Result<Invoice> finalise_invoice_core(store::Db& db, commands::AppHandle& app, const std::string& id,
                                      const std::optional<std::string>& client_name, bool stamp_sources,
                                      const std::optional<ProviderLink>& push, bool numbered_online = false);

// Signed in, pulls the account's changes from the server (the number chosen next then
// knows of every invoice the account's other computers have sent); whether it went
// through. A failure is logged: finalising goes on with what this computer holds.
bool bring_in_account_invoices(commands::AppHandle& app, store::DbState& state);
// Sends the outbox now, so that the invoice just finalised reaches the account's other
// computers before their next finalise; a failure is logged and left to the next round.
void send_finalised_invoice(commands::AppHandle& app, store::DbState& state);

// The cursor the numbering knows the server up to: every invoice record the server
// accepted at or before it was here when the number was chosen.
std::int64_t numbering_cursor(store::Db& db);
// After the push of an invoice numbered online: a read of the account's invoice records
// the server accepted after `since`. When one that reached the server before this one
// holds its number, this one takes the next free number (and is sent again), so that both
// computers decide alike; repeated while the new number meets the same. Without a
// session, with the read failing or with the invoice not on the server, the number stays
// and its check waits for a later push; seen unique, the check goes. Whether it was renumbered.
// A renumbered invoice is told once on this computer, with the number it ends with
// (renumbered_text, under kInvoicesAlertTitle).
bool confirm_issued_number(commands::AppHandle& app, store::DbState& state, const std::string& id, std::int64_t since);
inline constexpr const char* kInvoicesAlertTitle = "Invoices";
std::string renumbered_text(std::string_view issued_as, std::string_view now);
// The confirmation of every number finalised online whose push has landed since (their
// checks wait in `invoice_number_checks` until the server shows them unique).
void confirm_pending_numbers(commands::AppHandle& app, store::DbState& state);
// Runs those confirmations after every push that went through, whoever pushed.
void register_invoicing_sync_hooks(commands::StateRegistry& states);
// An invoice just finalised online: its number waits for its check, it is sent at once and
// the check is made when that push lands (else after a later one); `done` is read again.
Result<void> send_and_confirm(commands::AppHandle& app, store::DbState& state, const std::string& id, std::int64_t since,
                              Invoice& done);

// The command: online, the pull first, then the finalisation under the database lock,
// then the push and the confirmation of the number.
Result<Json> finalise_invoice_command(commands::AppHandle& app, store::DbState& state, const std::string& id,
                                      const std::optional<std::string>& client, bool stamp_sources);
// How an invoice comes to mark its time: issued here (the entries are checked first: an
// entry the lines counted that has changed since, or that another invoice marks, refuses
// the issue), issued on the account's other computer (what was counted is marked as it
// is found here), or marked again after a return to draft that could not be completed;
// `check` refuses as the issue would and marks nothing (before an invoice leaves for an
// accounting package, which cannot be taken back).
enum class MarkRoad { issue, issued_elsewhere, restore, check };
inline constexpr const char* kCountedTimeChanged =
    "An entry this invoice's time lines counted was changed after they were made - delete this draft and make it "
    "again, so that it bills the time as it is now.";
inline constexpr const char* kCountedTimeBilled =
    "Time this invoice's lines counted is already billed on {} - delete this draft and make it again.";
// The seconds an invoice marks are the seconds it bills: the entries its time lines counted,
// each as it was counted, whatever its date, and nothing else. A time line without that
// record (counted before lines kept it) marks, as it always did, the closed unmarked time of
// its categories in the period that had ended when the lines were counted. True when every
// entry the lines counted is here and marked; the caller holds the account database's lock.
Result<bool> mark_billed_time(store::Db& db, commands::AppHandle& app, const std::string& id, MarkRoad road);
// After a round: the time that invoices issued on the account's other computer counted is
// marked here too, as those invoices and this computer's entries meet (an entry this
// computer had not sent yet is one the other could not mark).
void mark_time_issued_elsewhere(commands::AppHandle& app);
inline constexpr std::int64_t kMarksAwaitedSeconds = 30 * 86400;

// Only for an invoice with a provider. Any failure leaves it as it was, stamps included.
Result<Invoice> return_invoice_to_draft(store::Db& db, commands::AppHandle& app, const std::string& id);

// Redraws of a random invoice number after the first (the clock's milliseconds); a seeded
// source in tests. None: the system's random source.
void set_invoice_number_draws(std::function<std::uint32_t()> draw);

void register_lifecycle_commands(commands::Dispatcher& d);

}  // namespace zv::invoicing

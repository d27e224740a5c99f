/*
 * Registers the accounting commands on a dispatcher and turns their results into JSON. The option
 * and contact commands share one path: the provider name is parsed, its connection is fetched
 * through the session, one call goes to the package, and the answer is serialised; ZV_TRY leaves
 * at the first failure. The raise, the count and the unlink are thin wrappers over the functions
 * of push.cpp, and the two that alter an invoice pass its new form through changed_invoice with
 * the app handle. Commands that talk to a package are registered as Async, those that need only
 * the local database as Sync.
 */
#include "commands/command.h"
#include "invoicing/accounting/accounting.h"
#include "invoicing/accounting/contacts.h"
#include "invoicing/accounting/options.h"
#include "invoicing/accounting/push.h"
#include "store/db_state.h"
#include "sync/session.h"

namespace zv::invoicing::accounting {

namespace {

Result<Json> options(sync::SyncSession& session, const std::string& provider) {
  const AcctProvider p = ZV_TRY(parse_acct_provider(provider));
  const AcctConnection c = ZV_TRY(fetch_acct_connection(session, p));
  return serialize_acct_options(ZV_TRY(list_mapping_choices(c)));
}

Result<Json> contacts(sync::SyncSession& session, const std::string& provider) {
  const AcctProvider p = ZV_TRY(parse_acct_provider(provider));
  const AcctConnection c = ZV_TRY(fetch_acct_connection(session, p));
  // Created as an array up front, so a package without contacts gives [] and not null.
  Json out = Json::array();
  for (const auto& contact : ZV_TRY(list_provider_contacts(c))) out.push_back(serialize_acct_contact(contact));
  return out;
}

Result<Json> create_contact(sync::SyncSession& session, const std::string& provider, const std::string& name,
                            const std::optional<std::string>& email) {
  const AcctProvider p = ZV_TRY(parse_acct_provider(provider));
  const AcctConnection c = ZV_TRY(fetch_acct_connection(session, p));
  std::optional<std::string> address;
  if (email) {
    std::string t = trimmed(*email);
    // A blank address counts as none: "  " trims to nothing and leaves address unset, and any
    // other text goes on without its outer spaces.
    if (!t.empty()) address = std::move(t);
  }
  // Measured in bytes after trimming, so outer spaces don't use up the limit but a letter outside
  // ASCII takes more than one.
  if (trimmed(name).size() > kLongestContactName)
    return fail(fmt::format("That name is too long for {}.", provider_name(p)));
  return serialize_acct_contact(ZV_TRY(create_provider_contact(c, name, address)));
}

}  // namespace

void register_accounting_module(commands::Dispatcher& d) {
  using namespace commands;
  using store::DbState;
  using sync::SyncSession;
  d.add(command("accounting_options", CommandKind::Async, params(State<SyncSession>("session"), Arg<std::string>("provider")),
                options));
  d.add(command("accounting_contacts", CommandKind::Async,
                params(State<SyncSession>("session"), Arg<std::string>("provider")), contacts));
  d.add(command("accounting_create_contact", CommandKind::Async,
                params(State<SyncSession>("session"), Arg<std::string>("provider"), Arg<std::string>("name"),
                       OptArg<std::string>("email")),
                create_contact));
  // stampSources may be left out; it then arrives as an empty optional, which
  // accounting_push_invoice reads as true.
  d.add(command("accounting_push_invoice", CommandKind::Async,
                params(State<DbState>("state"), State<SyncSession>("session"), Application{}, Arg<std::string>("id"),
                       Arg<std::string>("provider"), Arg<std::string>("contactId"), OptArg<bool>("stampSources")),
                [](DbState& state, SyncSession& session, AppHandle& app, const std::string& id,
                   const std::string& provider, const std::string& contact, std::optional<bool> stamp) -> Result<Json> {
                  return changed_invoice(app, serialize_invoice(ZV_TRY(accounting_push_invoice(state, session, app, id, provider, contact, stamp))));
                }));
  d.add(command("accounting_raised_count", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("provider")),
                [](DbState& state, const std::string& provider) -> Result<Json> {
                  return Json(ZV_TRY(accounting_raised_count(state, provider)));
                }));
  d.add(command("accounting_unlink_invoice", CommandKind::Sync,
                params(State<DbState>("state"), Application{}, Arg<std::string>("id")),
                [](DbState& state, AppHandle& app, const std::string& id) -> Result<Json> {
                  return changed_invoice(app, serialize_invoice(ZV_TRY(accounting_unlink_invoice(state, app, id))));
                }));
}

}  // namespace zv::invoicing::accounting

// The faces the providers' host serves: Google's sign-in, token and calendar hosts on one
// listener, Microsoft's identity platform and Graph on another, and the control face.
#pragma once
#include "oauth.h"

namespace zv::providers {

void register_google(ProviderStore& store);
void register_microsoft(ProviderStore& store);
// The control face's routes and its root page (face "pages", no token).
void register_control(ProviderStore& store);

// Helpers the faces share.
Reply redirect_to(const std::string& url);
// A whole number in 1..`most` (larger is clamped), or none when the text is not one.
std::optional<std::int64_t> parse_count(const std::string& text, std::int64_t most);
// The consent page's form, posting `consent` to `action`.
std::string consent_page(std::string_view provider_name, std::string_view action, const std::string& consent_id,
                         const std::vector<Account>& accounts, std::string_view client_id, std::string_view scope);
// The account an authorisation signs in: the hinted one when known, else the first added.
std::optional<Account> pick_account(ProviderStore& store, const std::string& provider,
                                    const std::optional<std::string>& hint);

}  // namespace zv::providers

namespace zv::providers {
// Google Calendar's events, their listing, instances and control routes.
void register_google_events(ProviderStore& store);
// Their page on the pages face (after register_control).
void register_google_pages(ProviderStore& store);
}  // namespace zv::providers

// Who may call what through the command bridge. The tables are the capability expanded
// over the permission catalogue (permissions.h); the authority answers, per call, which
// grants fit the caller's labels and origin, and the two check_* functions turn that
// into the bridge's and the opener's yes-or-refusal.
//
// Everything here is built once at start and only read afterwards, so the const
// functions may be called from any thread without a lock.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/access_tables.h"
#include "config/permissions.h"

namespace zv::config {

// Which kind of page made a call; a remote origin carries the page's address so that
// remote grants can test it.
struct CallOrigin {
  bool local = true;
  std::string url;

  static CallOrigin local_page() { return {}; }
  static CallOrigin remote_page(std::string url) { return {false, std::move(url)}; }
};

// True when the address is one the shell itself serves: exactly the program's origin,
// followed by nothing, a path, a query or a fragment.
bool is_local_page(std::string_view page_url);

class AccessAuthority {
 public:
  AccessAuthority(PermissionCatalogue catalogue, AccessTables tables);

  // The grants of `identifier` that fit the caller, in grant order; nullopt when none
  // does (or a denial names the identifier). The pointers stay valid as long as the
  // authority does.
  std::optional<std::vector<const AccessEntry*>> entries_for_call(std::string_view identifier,
                                                                 std::string_view window_label,
                                                                 std::string_view webview_label,
                                                                 const CallOrigin& origin) const;

  const AccessScope* global_scope(std::string_view module) const;
  const PermissionCatalogue& catalogue() const { return catalogue_; }
  const AccessTables& tables() const { return tables_; }

 private:
  PermissionCatalogue catalogue_;
  AccessTables tables_;
};

// The authority of this program: its capability expanded over its catalogue. Built on
// first use and kept for the whole run; a build failure ends the process, since no
// call could be decided without it.
const AccessAuthority& program_authority();

// The bridge's decision for one call from a page: nullopt when the call may go ahead,
// otherwise the text the page's call fails with.
std::optional<std::string> check_call(const AccessAuthority& authority, std::string_view identifier,
                                      std::string_view window_label, std::string_view webview_label,
                                      std::string_view page_url);

// The opener's address check: nullopt when `url` may be handed to the system's default
// handler, otherwise the refusal text. `with_program` is a request that names a program
// to open the address with; no allowed value names one, so such requests are refused.
std::optional<std::string> check_open_url(const AccessAuthority& authority, std::string_view url,
                                          bool with_program);

}  // namespace zv::config

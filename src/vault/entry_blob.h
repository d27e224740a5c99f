// One saved sign-in in plain form, as it is sealed into an entry, and the site a sign-in
// belongs to.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zv::vault {

// The plaintext of a vault entry. Holds a password: callers wipe it when done.
struct EntryBlob {
  std::string origin;
  std::string username;
  std::string password;
  std::string notes;
  std::string totp;
  bool operator==(const EntryBlob&) const = default;
  // Overwrites every field with zeros and empties it.
  void wipe();
};

// Strict: an object (or the array of its values) with the text fields above; `notes` and
// `totp` may be missing or null (empty); the reader's text otherwise.
Result<EntryBlob> read_entry_blob(std::string_view text);
// Compact JSON: origin, username, password, notes, totp. The caller wipes the result.
std::string write_entry_blob(const EntryBlob& blob);

// The site of an http or https address (scheme in lower case): the host lower-cased,
// shortened to its registrable domain by the Public Suffix List ("alice.github.io" and
// "bob.github.io" are two sites). A host that is itself a public suffix is its own site; an
// IP address and a single-label host are, with their port unless it is the scheme's own
// ("127.0.0.1:8080", "localhost:3000"). None for any other text or an empty host.
std::optional<std::string> site_of_url(std::string_view url);

// A sign-in's site as the Passwords screen names it, for texts that name one: the host of
// its origin in lower case, with a port other than the scheme's own ("bank.example.com",
// "localhost:8080"); a text without "http://" or "https://" is read as https, and one with
// no host stands as it is.
std::string shown_site(std::string_view origin);

}  // namespace zv::vault

// Mail sent or forwarded to the account's logging address: fetched from the server's
// mailbox by the sync round at most once a minute, filed onto the contacts whose address
// it names (or kept in a tray), and acknowledged once filed.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::messaging {

inline constexpr std::int64_t kMailPollSeconds = 60;
inline constexpr std::int64_t kMailDisabledSeconds = 600;

struct InboxEmail {
  std::string id;
  std::string from;  // "" when the message named no usable sender
  std::vector<std::string> to, cc;
  std::optional<std::string> subject, text, sent_at;
  Json attachments;  // null when absent
};

struct Inbox {
  std::vector<InboxEmail> emails;
  std::size_t skipped = 0;  // elements that could not be read as a message
};
// Reads the mailbox reply element by element: an element without a text id, with a known
// key twice or a known key of the wrong type is skipped.
Result<Inbox> read_inbox(std::string_view body);

struct MailCounts {
  std::uint32_t filed = 0;
  std::uint32_t trayed = 0;
};

// "2026-01-02T03:04:05Z" and its forms (t or a space, fractions, offsets) as Unix seconds.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// The contacts by their trimmed, lower-cased address, read once for a batch of messages
// under the same lock (a batch then costs one pass over the contacts, not one per message).
struct ContactIndex {
  struct Entry {
    std::int64_t rowid;
    std::string id;
    std::optional<std::string> workspace_id;
  };
  std::multimap<std::string, Entry> by_address;
};
Result<ContactIndex> read_contact_index(store::Db& db);

// Files one message onto every contact of one of its addresses, or into the tray. Row ids
// come from the message's id, so a message offered again adds nothing. Without an index the
// contacts are asked directly.
Result<MailCounts> match_mail_to_contacts(store::Db& db, const InboxEmail& m, const std::set<std::string>& own_addresses,
                                          const std::string& mailin_domain, std::int64_t now,
                                          const ContactIndex* index = nullptr);

// Tray rows naming the address (sender, or a whole element of the to or cc list) go onto
// the contact; logs and emits "contact-emails-changed" when any did.
void relink_contact_emails(commands::AppHandle& app, const std::string& contact_id, const std::string& email,
                           const std::string& workspace_id);

// One paced poll; none when it was not yet due. An error is "disabled" (the next poll waits
// 600 s), "auth401", "inbox HTTP {n}" or a transport or decoding text.
Result<MailCounts> poll_server_mail(commands::AppHandle& app, const std::string& token, const std::string& account_email,
                                    const Clock& clock);
// Tests and sign-out: the next poll may run at once.
void reset_mail_pacing();

// Fills the round's "mail-in" slot and the contacts' relink hook.
void register_mail_in(commands::StateRegistry& states);

}  // namespace zv::messaging

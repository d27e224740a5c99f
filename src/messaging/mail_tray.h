// The mail filed onto contacts and the tray of mail that matched none, as the screens read
// them, and the two ways a tray row leaves the tray from the screens.
#pragma once
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::messaging {

struct ContactEmail {
  std::string id;
  std::optional<std::string> workspace_id, contact_id, server_mail_id;
  std::string direction, from_addr;
  std::optional<std::string> to_addrs, cc_addrs, subject, body_text, attachments;
  std::optional<std::int64_t> sent_at;
  std::int64_t created_at = 0;
};

// The columns every listing selects, in the order read_contact_email_row reads them.
inline constexpr const char* kContactEmailColumns =
    "id, workspace_id, contact_id, server_mail_id, direction, from_addr, to_addrs, cc_addrs, subject, body_text, "
    "attachments, sent_at, created_at";

// A value of another storage type fails the read.
Result<ContactEmail> read_contact_email_row(store::Stmt& st);
Json serialize_contact_email(const ContactEmail& e);

Result<Json> mail_tray(commands::AppHandle& app);
Result<Json> mail_timeline(commands::AppHandle& app, const std::string& contact_id);
Result<Json> mail_tray_file(commands::AppHandle& app, const std::string& id, const std::string& contact_id);
Result<Json> mail_tray_discard(commands::AppHandle& app, const std::string& id);
Result<Json> mail_last_emailed(commands::AppHandle& app, const std::string& workspace_id);

}  // namespace zv::messaging

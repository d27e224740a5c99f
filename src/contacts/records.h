// The address book's and the pipeline's tables, their schema steps, and the records the
// front end receives and sends: contacts, deals and the workspace's client profile.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::contacts {

// Every read of whole contacts selects these columns in this order.
inline constexpr std::string_view kContactColumns =
    "id, workspace_id, name, role, company, email, phone, links, notes, created_by, updated_at, tags, dnd, "
    "first_name, last_name, created_at";
inline constexpr std::string_view kDealColumns =
    "id, workspace_id, title, contact_id, company, value_minor, currency, stage, stage_changed_at, next_step, "
    "next_step_date, source, notes, lost_reason, client_workspace_id, updated_at, assignee, value_cadence";

// Creates and migrates `contacts`, then creates `workspace_profile`. Safe to repeat.
Result<void> ensure_contacts_schema(store::Db& db);
// Creates `deals` and its index and adds the two later columns. Safe to repeat.
Result<void> ensure_deals_schema(store::Db& db);
// Fills both places of the account schema sequence.
void register_contacts_schema_steps();

// The column list with "c." in front of every name.
std::string aliased_contact_columns();

struct ContactRecord {
  std::string id, workspace_id, name;
  std::optional<std::string> role, company, email, phone, links, notes, created_by;
  std::int64_t updated_at = 0;
  std::optional<std::string> tags;
  bool dnd = false;
  std::optional<std::string> first_name, last_name;
  std::int64_t created_at = 0;
};

// Reads columns first..first+15 of a row selected with kContactColumns; a column of the
// wrong storage class fails with a text naming the column.
Result<ContactRecord> read_contact(store::Stmt& row, int first = 0);
Json contact_json(const ContactRecord& c);
Json contact_json(ContactRecord&& c);

struct Deal {
  std::string id, workspace_id, title;
  std::optional<std::string> contact_id, company;
  std::optional<std::int64_t> value_minor;
  std::optional<std::string> currency;
  std::string stage;
  std::int64_t stage_changed_at = 0;
  std::optional<std::string> next_step, next_step_date, source, notes, lost_reason, client_workspace_id;
  std::int64_t updated_at = 0;
  std::optional<std::string> assignee, value_cadence;
};

Result<Deal> read_deal(store::Stmt& row);
Json serialize_deal(const Deal& d);

struct WorkspaceProfile {
  std::string workspace_id;
  std::optional<std::string> address, phone, notes;
};
Json profile_json(const WorkspaceProfile& p);

// ---- what the front end sends ----------------------------------------------------------

struct ContactInput {
  std::optional<std::string> id;
  std::string workspace_id;
  std::optional<std::string> first_name, last_name, role, company, email, phone, links, notes, tags;
  std::optional<bool> dnd;
};

struct DealInput {
  std::optional<std::string> id;
  std::string workspace_id;
  std::string title;
  std::optional<std::string> contact_id, company;
  std::optional<std::int64_t> value_minor;
  std::optional<std::string> currency;
  std::string stage;
  std::optional<std::string> next_step, next_step_date, source, notes, lost_reason, client_workspace_id, assignee,
      value_cadence;
};

// Each accepts the record as an object (unknown keys ignored) or as the array of its values
// in declared order; failures read as the JSON reader words them.
Result<ContactInput> read_contact_input(const Json& v);
Result<DealInput> read_deal_input(const Json& v);
Result<WorkspaceProfile> read_profile_input(const Json& v);

// The longest text one field may carry.
inline constexpr std::size_t kMaxFieldBytes = 1 << 20;
inline constexpr const char* kTooMuchText = "Too much text to save.";

}  // namespace zv::contacts

/*
 * Carries contacts, deals and workspace profiles between command JSON, typed records and SQLite
 * rows, and creates their tables. Incoming JSON passes through one table-driven reader that checks
 * types and sizes, after which the input functions pick the values out by position. Rows are also
 * read by position, and the JSON functions then write the records under camel-case keys. The order
 * of a field table or a SELECT list must therefore change together with the indexes that read it.
 * The schema functions are handed to the store as steps and may run again on a database that
 * already has the tables.
 */
#include "contacts/records.h"

#include <span>
#include <vector>

#include <fmt/format.h>

#include "commands/command.h"
#include "store/account_db.h"
#include "store/row.h"

namespace zv::contacts {
namespace {

// This is only the base shape of the table. Because of IF NOT EXISTS, a column added here would
// never reach a database that already has the table; tags, dnd and the two name parts come from
// ALTER statements in ensure_contacts_schema for that reason.
constexpr const char* kContactsBatch =
    "CREATE TABLE IF NOT EXISTS contacts (\n            id           TEXT PRIMARY KEY,\n            user_id      "
    "TEXT NOT NULL DEFAULT 'local',\n            workspace_id TEXT NOT NULL,\n            name         TEXT NOT "
    "NULL,\n            role         TEXT,\n            company      TEXT,\n            email        TEXT,\n        "
    "    phone        TEXT,\n            links        TEXT,\n            notes        TEXT,\n            created_by "
    "  TEXT,\n            created_at   INTEGER NOT NULL DEFAULT 0,\n            updated_at   INTEGER NOT NULL "
    "DEFAULT 0\n        );\n        CREATE INDEX IF NOT EXISTS idx_contacts_ws ON contacts(workspace_id);";

// Splits at the first space: in "Anna Maria Berg" instr gives 5, so the first name is "Anna" and
// the last name "Maria Berg". A name without a space goes whole into first_name, with an empty
// last_name. Since first_name is then no longer null, a later run leaves the row alone.
constexpr const char* kNameSplit =
    "UPDATE contacts SET\n            first_name = CASE WHEN instr(name,' ') > 0 THEN substr(name, 1, "
    "instr(name,' ') - 1) ELSE name END,\n            last_name  = CASE WHEN instr(name,' ') > 0 THEN substr(name, "
    "instr(name,' ') + 1) ELSE '' END\n         WHERE first_name IS NULL";

// The workspace id is the primary key, so a workspace has at most one profile row.
constexpr const char* kProfileTable =
    "CREATE TABLE IF NOT EXISTS workspace_profile (\n            workspace_id TEXT PRIMARY KEY,\n            "
    "user_id      TEXT NOT NULL DEFAULT 'local',\n            address      TEXT,\n            phone        TEXT,\n "
    "           notes        TEXT,\n            updated_at   INTEGER NOT NULL DEFAULT 0\n        );";

// The table puts no constraint on the stage text, so an unknown stage has to be refused before the
// write. assignee and value_cadence are not in this batch; ensure_deals_schema adds them.
constexpr const char* kDealsBatch =
    "CREATE TABLE IF NOT EXISTS deals (\n"
    "    id                  TEXT PRIMARY KEY,\n"
    "    user_id             TEXT NOT NULL DEFAULT 'local',\n"
    "    workspace_id        TEXT NOT NULL,\n"
    "    title               TEXT NOT NULL,\n"
    "    contact_id          TEXT,\n"
    "    company             TEXT,\n"
    "    value_minor         INTEGER,\n"
    "    currency            TEXT,\n"
    "    stage               TEXT NOT NULL DEFAULT 'lead',\n"
    "    stage_changed_at    INTEGER NOT NULL DEFAULT 0,\n"
    "    next_step           TEXT,\n"
    "    next_step_date      TEXT,\n"
    "    source              TEXT,\n"
    "    notes               TEXT,\n"
    "    lost_reason         TEXT,\n"
    "    client_workspace_id TEXT,\n"
    "    created_by          TEXT,\n"
    "    created_at          INTEGER NOT NULL DEFAULT 0,\n"
    "    updated_at          INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_deals_ws ON deals(workspace_id);";

// An empty optional becomes a JSON null rather than a missing key, so the serialized objects have
// the same keys for every record.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// ---- record reader --------------------------------------------------------------------

enum class Kind { Text, OptText, OptBool, OptInt };
// An entry's position in its table counts twice: it is the index the input functions use, and the
// place of the value when the input is a JSON array.
struct Field {
  const char* key;
  Kind kind;
};

// The fields' values in declared order (null where absent), each checked for its type.
Result<std::vector<Json>> read_fields(const Json& v, std::string_view record, std::span<const Field> fields) {
  // Starting from nulls means that an absent optional key needs no handling of its own.
  std::vector<Json> out(fields.size(), nullptr);
  if (v.is_array()) {
    // An array must give every field, optional ones included, with null for no value. Four
    // elements for a deal give "invalid length 4, expected struct DealInput with 16 elements".
    if (v.size() < fields.size())
      return fail("invalid length {}, expected struct {} with {} elements", v.size(), record, fields.size());
    if (v.size() > fields.size()) return fail("invalid length {}, expected fewer elements in array", v.size());
    for (std::size_t i = 0; i < fields.size(); ++i) out[i] = v[i];
  } else if (v.is_object()) {
    // Only the declared keys are looked up, so unknown keys in the object are ignored without an
    // error.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (auto it = v.find(fields[i].key); it != v.end()) out[i] = *it;
  } else {
    return fail("invalid type: {}, expected struct {}", commands::detail::type_name(v), record);
  }
  // Checks run in declared order and stop at the first failure. A deal with no title and a
  // valueMinor of 1.5 is refused for the title, which is field 2, before the value at field 5 is
  // looked at.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Json& x = out[i];
    // Separates an absent key from an explicit null, since both are null in out. Required text
    // reports the first as a missing field and the second as an invalid type. In an array every
    // field counts as present.
    const bool present = !(v.is_object() && !v.contains(fields[i].key));
    switch (fields[i].kind) {
      case Kind::Text:
        if (!present) return fail("missing field `{}`", fields[i].key);
        if (!x.is_string()) return fail("invalid type: {}, expected a string", commands::detail::type_name(x));
        break;
      case Kind::OptText:
        if (!x.is_null() && !x.is_string())
          return fail("invalid type: {}, expected a string", commands::detail::type_name(x));
        break;
      case Kind::OptBool:
        if (!x.is_null() && !x.is_boolean())
          return fail("invalid type: {}, expected a boolean", commands::detail::type_name(x));
        break;
      case Kind::OptInt:
        if (!x.is_null()) {
          // The converted number is thrown away; this is purely a check. Without it the caller's
          // get<std::int64_t>() would quietly turn 1.5 into 1.
          auto n = commands::detail::convert<std::int64_t>(x);
          if (!n) return std::unexpected(n.error());
        }
        break;
    }
    // The limit is in bytes, not characters, and a string of exactly kMaxFieldBytes is accepted.
    // It applies to each field by itself, not to the record as a whole.
    if (x.is_string() && x.get_ref<const std::string&>().size() > kMaxFieldBytes) return fail(kTooMuchText);
  }
  return out;
}

// Gives none for whatever is not a string. After read_fields an optional text can only be a string
// or null, so no wrong type gets lost here.
std::optional<std::string> o_text(const Json& v) {
  return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

// read_contact_input addresses these by number, from id at 0 to dnd at 11. Moving an entry without
// changing the index there would mix up fields of the same type unnoticed.
constexpr Field kContactInputFields[] = {
    {"id", Kind::OptText},      {"workspaceId", Kind::Text}, {"firstName", Kind::OptText}, {"lastName", Kind::OptText},
    {"role", Kind::OptText},    {"company", Kind::OptText},  {"email", Kind::OptText},     {"phone", Kind::OptText},
    {"links", Kind::OptText},   {"notes", Kind::OptText},    {"tags", Kind::OptText},      {"dnd", Kind::OptBool},
};
// A new field belongs at the end, so that the indexes in read_deal_input stay right: valueMinor is
// 5, stage 7 and valueCadence 15. It also raises the length that array input must have.
constexpr Field kDealInputFields[] = {
    {"id", Kind::OptText},          {"workspaceId", Kind::Text},     {"title", Kind::Text},
    {"contactId", Kind::OptText},   {"company", Kind::OptText},      {"valueMinor", Kind::OptInt},
    {"currency", Kind::OptText},    {"stage", Kind::Text},           {"nextStep", Kind::OptText},
    {"nextStepDate", Kind::OptText}, {"source", Kind::OptText},      {"notes", Kind::OptText},
    {"lostReason", Kind::OptText},  {"clientWorkspaceId", Kind::OptText}, {"assignee", Kind::OptText},
    {"valueCadence", Kind::OptText},
};
constexpr Field kProfileFields[] = {
    {"workspaceId", Kind::Text}, {"address", Kind::OptText}, {"phone", Kind::OptText}, {"notes", Kind::OptText}};

}  // namespace

// Can run on each opening. The order matters: the table must exist before the ALTERs, and
// first_name and last_name before the name split. Queries gain from the name indexes only when
// they compare names with NOCASE as well.
Result<void> ensure_contacts_schema(store::Db& db) {
  ZV_CHECK(db.exec(kContactsBatch));
  // These fail on every opening after the first ("duplicate column name"): that is the
  // normal case, and the name split only touches rows that still lack a first name.
  (void)db.exec("ALTER TABLE contacts ADD COLUMN tags TEXT");
  (void)db.exec("ALTER TABLE contacts ADD COLUMN dnd INTEGER NOT NULL DEFAULT 0");
  (void)db.exec("ALTER TABLE contacts ADD COLUMN first_name TEXT");
  (void)db.exec("ALTER TABLE contacts ADD COLUMN last_name TEXT");
  (void)db.exec(kNameSplit);
  // The lists read contacts by name, one workspace's or everyone's: in index order they
  // need no sort of ten thousand whole rows.
  ZV_CHECK(db.exec("CREATE INDEX IF NOT EXISTS idx_contacts_ws_name ON contacts(workspace_id, name COLLATE NOCASE);"
                   "CREATE INDEX IF NOT EXISTS idx_contacts_name ON contacts(name COLLATE NOCASE);"));
  return db.exec(kProfileTable);
}

// The batch goes first because the two ALTERs need the table. Their results are dropped, since on
// a database that already has the columns they fail as a matter of course.
Result<void> ensure_deals_schema(store::Db& db) {
  ZV_CHECK(db.exec(kDealsBatch));
  (void)db.exec("ALTER TABLE deals ADD COLUMN assignee TEXT");
  (void)db.exec("ALTER TABLE deals ADD COLUMN value_cadence TEXT");
  return {};
}

// Only hands over the functions; no database is touched here.
void register_contacts_schema_steps() {
  store::register_schema_step(store::SchemaStep::ensure_contacts_schema, ensure_contacts_schema);
  store::register_schema_step(store::SchemaStep::ensure_deals_schema, ensure_deals_schema);
}

// Puts the alias "c." before each name, for queries that join contacts with other tables: "id,
// name" becomes "c.id, c.name". The order is kept, so read_contact can read the result.
std::string aliased_contact_columns() {
  std::string out;
  std::string_view rest = kContactColumns;
  while (!rest.empty()) {
    // Exactly a comma and one space separate the names. A comma without the space would leave the
    // name after it without an alias.
    const auto cut = rest.find(", ");
    if (!out.empty()) out += ", ";
    out += "c.";
    out += rest.substr(0, cut);
    // For the last name cut is npos: substr(0, npos) above took all that was left, and the empty
    // view ends the loop.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 2);
  }
  return out;
}

// f is the index of the first contact column, so a query may select other columns before it. The
// sixteen columns must follow in the order read here. The first one that cannot be read ends the
// function with its error, and no partial record is returned.
Result<ContactRecord> read_contact(store::Stmt& row, int f) {
  ContactRecord c;
  c.id = ZV_TRY(store::column<std::string>(row, f + 0));
  c.workspace_id = ZV_TRY(store::column<std::string>(row, f + 1));
  c.name = ZV_TRY(store::column<std::string>(row, f + 2));
  c.role = ZV_TRY(store::column<std::optional<std::string>>(row, f + 3));
  c.company = ZV_TRY(store::column<std::optional<std::string>>(row, f + 4));
  c.email = ZV_TRY(store::column<std::optional<std::string>>(row, f + 5));
  c.phone = ZV_TRY(store::column<std::optional<std::string>>(row, f + 6));
  c.links = ZV_TRY(store::column<std::optional<std::string>>(row, f + 7));
  c.notes = ZV_TRY(store::column<std::optional<std::string>>(row, f + 8));
  c.created_by = ZV_TRY(store::column<std::optional<std::string>>(row, f + 9));
  c.updated_at = ZV_TRY(store::column<std::int64_t>(row, f + 10));
  c.tags = ZV_TRY(store::column<std::optional<std::string>>(row, f + 11));
  // Stored as an integer; any value but 0 counts as true. The column's default of 0 makes rows
  // older than the column read as false.
  c.dnd = ZV_TRY(store::column<std::int64_t>(row, f + 12)) != 0;
  c.first_name = ZV_TRY(store::column<std::optional<std::string>>(row, f + 13));
  c.last_name = ZV_TRY(store::column<std::optional<std::string>>(row, f + 14));
  c.created_at = ZV_TRY(store::column<std::int64_t>(row, f + 15));
  return c;
}

// Empties the record's strings, so the caller must not use them afterwards.
Json contact_json(ContactRecord&& c) {
  // Lists build ten thousand of these: the strings move in, and the keys go in their
  // sorted order at the map's end, so no insertion has to search.
  const auto opt_move = [](std::optional<std::string>& v) { return v ? Json(std::move(*v)) : Json(nullptr); };
  Json j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  // The hint is right only while the keys arrive in ascending order. A key out of place would
  // still be sorted in correctly, at the cost of a search; a repeated key would be dropped without
  // notice.
  const auto put = [&o](const char* key, Json&& v) { o.emplace_hint(o.end(), key, std::move(v)); };
  put("company", opt_move(c.company));
  put("createdAt", c.created_at);
  put("createdBy", opt_move(c.created_by));
  put("dnd", c.dnd);
  put("email", opt_move(c.email));
  put("firstName", opt_move(c.first_name));
  put("id", std::move(c.id));
  put("lastName", opt_move(c.last_name));
  put("links", opt_move(c.links));
  put("name", std::move(c.name));
  put("notes", opt_move(c.notes));
  put("phone", opt_move(c.phone));
  put("role", opt_move(c.role));
  put("tags", opt_move(c.tags));
  put("updatedAt", c.updated_at);
  put("workspaceId", std::move(c.workspace_id));
  return j;
}

// Works on a copy, so the caller's record stays intact at the price of duplicating its strings.
Json contact_json(const ContactRecord& c) { return contact_json(ContactRecord(c)); }

// The deal's columns must start at 0, as there is no offset like the one in read_contact.
// updated_at sits at 15, ahead of the later columns assignee and value_cadence, so the SELECT list
// has to keep that order too.
Result<Deal> read_deal(store::Stmt& row) {
  Deal d;
  d.id = ZV_TRY(store::column<std::string>(row, 0));
  d.workspace_id = ZV_TRY(store::column<std::string>(row, 1));
  d.title = ZV_TRY(store::column<std::string>(row, 2));
  d.contact_id = ZV_TRY(store::column<std::optional<std::string>>(row, 3));
  d.company = ZV_TRY(store::column<std::optional<std::string>>(row, 4));
  d.value_minor = ZV_TRY(store::column<std::optional<std::int64_t>>(row, 5));
  d.currency = ZV_TRY(store::column<std::optional<std::string>>(row, 6));
  d.stage = ZV_TRY(store::column<std::string>(row, 7));
  d.stage_changed_at = ZV_TRY(store::column<std::int64_t>(row, 8));
  d.next_step = ZV_TRY(store::column<std::optional<std::string>>(row, 9));
  d.next_step_date = ZV_TRY(store::column<std::optional<std::string>>(row, 10));
  d.source = ZV_TRY(store::column<std::optional<std::string>>(row, 11));
  d.notes = ZV_TRY(store::column<std::optional<std::string>>(row, 12));
  d.lost_reason = ZV_TRY(store::column<std::optional<std::string>>(row, 13));
  d.client_workspace_id = ZV_TRY(store::column<std::optional<std::string>>(row, 14));
  d.updated_at = ZV_TRY(store::column<std::int64_t>(row, 15));
  d.assignee = ZV_TRY(store::column<std::optional<std::string>>(row, 16));
  d.value_cadence = ZV_TRY(store::column<std::optional<std::string>>(row, 17));
  return d;
}

// The creator and the creation time are not part of the output, as read_deal does not read them.
// The order of the lines has no effect on the result, because the keys are inserted without a
// hint.
Json serialize_deal(const Deal& d) {
  Json j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.emplace("id", d.id);
  o.emplace("workspaceId", d.workspace_id);
  o.emplace("title", d.title);
  o.emplace("contactId", opt(d.contact_id));
  o.emplace("company", opt(d.company));
  // Tests whether a value is there, not whether it is zero: a deal worth 0 is written as 0 and
  // only an unset value as null.
  o.emplace("valueMinor", d.value_minor ? Json(*d.value_minor) : Json(nullptr));
  o.emplace("currency", opt(d.currency));
  o.emplace("stage", d.stage);
  o.emplace("stageChangedAt", d.stage_changed_at);
  o.emplace("nextStep", opt(d.next_step));
  o.emplace("nextStepDate", opt(d.next_step_date));
  o.emplace("source", opt(d.source));
  o.emplace("notes", opt(d.notes));
  o.emplace("lostReason", opt(d.lost_reason));
  o.emplace("clientWorkspaceId", opt(d.client_workspace_id));
  o.emplace("updatedAt", d.updated_at);
  o.emplace("assignee", opt(d.assignee));
  o.emplace("valueCadence", opt(d.value_cadence));
  return j;
}

// Writes the same four keys that read_profile_input accepts, nulls included, so this output can be
// sent back as input.
Json profile_json(const WorkspaceProfile& p) {
  return Json{{"workspaceId", p.workspace_id}, {"address", opt(p.address)}, {"phone", opt(p.phone)},
              {"notes", opt(p.notes)}};
}

Result<ContactInput> read_contact_input(const Json& v) {
  auto f = ZV_TRY(read_fields(v, "ContactInput", kContactInputFields));
  ContactInput in;
  in.id = o_text(f[0]);
  in.workspace_id = f[1].get<std::string>();
  in.first_name = o_text(f[2]);
  in.last_name = o_text(f[3]);
  in.role = o_text(f[4]);
  in.company = o_text(f[5]);
  in.email = o_text(f[6]);
  in.phone = o_text(f[7]);
  in.links = o_text(f[8]);
  in.notes = o_text(f[9]);
  in.tags = o_text(f[10]);
  // A null leaves dnd as ContactInput initialises it, which keeps "not given" apart from an
  // explicit false.
  if (f[11].is_boolean()) in.dnd = f[11].get<bool>();
  return in;
}

// Checks only the form of the input. A blank title or an unknown stage passes here and has to be
// refused by the command that uses the result.
Result<DealInput> read_deal_input(const Json& v) {
  auto f = ZV_TRY(read_fields(v, "DealInput", kDealInputFields));
  DealInput in;
  in.id = o_text(f[0]);
  in.workspace_id = f[1].get<std::string>();
  in.title = f[2].get<std::string>();
  in.contact_id = o_text(f[3]);
  in.company = o_text(f[4]);
  if (!f[5].is_null()) in.value_minor = f[5].get<std::int64_t>();
  in.currency = o_text(f[6]);
  in.stage = f[7].get<std::string>();
  in.next_step = o_text(f[8]);
  in.next_step_date = o_text(f[9]);
  in.source = o_text(f[10]);
  in.notes = o_text(f[11]);
  in.lost_reason = o_text(f[12]);
  in.client_workspace_id = o_text(f[13]);
  in.assignee = o_text(f[14]);
  in.value_cadence = o_text(f[15]);
  return in;
}

Result<WorkspaceProfile> read_profile_input(const Json& v) {
  auto f = ZV_TRY(read_fields(v, "WorkspaceProfile", kProfileFields));
  // The values go in by position, so the struct must declare workspace id, address, phone and
  // notes in this order. The last three have the same type, and the compiler would not notice a
  // swap.
  return WorkspaceProfile{f[0].get<std::string>(), o_text(f[1]), o_text(f[2]), o_text(f[3])};
}

}  // namespace zv::contacts

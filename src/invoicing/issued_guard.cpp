#include "invoicing/issued_guard.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "invoicing/common.h"
#include "invoicing/invoices.h"
#include "sync/record_fields.h"
#include "sync/journal.h"
#include "sync/merge.h"
#include "sync/push.h"
#include "sync/recovery.h"
#include "sync/replaced.h"

namespace zv::invoicing {

namespace {

const Json& member(const Json& record, const char* name) {
  static const Json none;
  if (!record.is_object()) return none;
  auto it = record.find(name);
  return it == record.end() ? none : *it;
}

bool says_issued(const Json* record) {
  if (!record) return false;
  const Json& status = member(*record, "status");
  return status.is_string() && status.get_ref<const std::string&>() == kFinalised;
}

bool has_table(store::Db& db, const char* table) { return sync::main_table_exists(db, table); }

// What may change on an issued invoice: whether it is paid, and its accounting package's
// link. Bookkeeping of this computer goes with them.
constexpr std::string_view kIssuedMayChange[] = {"paid_at",          "provider",          "provider_invoice_id",
                                                 "provider_number",  "provider_status",   "provider_deep_link",
                                                 "pushed_at",        "provider_attempt",  "numbered_online"};

bool may_change_when_issued(std::string_view column) {
  return std::find(std::begin(kIssuedMayChange), std::end(kIssuedMayChange), column) != std::end(kIssuedMayChange);
}

std::optional<std::string> text_of(store::Db& db, const char* sql, std::string_view id) {
  auto v = db.query_value<std::string>(sql, id);
  if (!v || !*v) return std::nullopt;
  return **v;
}

bool exists(store::Db& db, const char* sql, std::string_view id) {
  auto v = db.query_value<std::int64_t>(sql, id);
  return v && *v;
}

// The invoice a record belongs to: its own id, or a line's invoice (as it comes, as it is
// here, or as it was when the line was deleted here).
std::optional<std::string> invoice_of(store::Db& db, std::string_view collection, std::string_view id,
                                      const Json* incoming) {
  if (collection == "invoices") return std::string(id);
  if (incoming)
    if (const Json& inv = member(*incoming, "invoice_id"); inv.is_string()) return inv.get<std::string>();
  if (auto here = text_of(db, "SELECT invoice_id FROM main.invoice_lines WHERE id = ?1", id)) return here;
  if (has_table(db, "invoice_lines_gone"))
    return text_of(db, "SELECT invoice_id FROM main.invoice_lines_gone WHERE line_id = ?1", id);
  return std::nullopt;
}

std::optional<std::string> status_here(store::Db& db, std::string_view invoice) {
  return text_of(db, "SELECT status FROM main.invoices WHERE id = ?1", invoice);
}

bool row_waits(store::Db& db, std::string_view invoice) {
  return exists(db, "SELECT 1 FROM main.sync_outbox WHERE collection = 'invoices' AND id = ?1", invoice);
}

// The draft was deleted here, and its deletion waits to go.
bool deletion_waits(store::Db& db, std::string_view invoice) {
  return exists(db, "SELECT 1 FROM main.sync_outbox WHERE collection = 'invoices' AND id = ?1 AND deleted <> 0",
                invoice) &&
         !exists(db, "SELECT 1 FROM main.invoices WHERE id = ?1", invoice);
}

// The push called this computer's version of the invoice's row stale, and the copy that
// shows why has not come yet.
bool row_claimed_stale(store::Db& db, std::string_view invoice) {
  return has_table(db, "sync_replaced") &&
         exists(db,
                "SELECT 1 FROM main.sync_replaced WHERE collection = 'invoices' AND id = ?1 AND theirs IS NULL",
                invoice);
}

// The versions of the draft's row and lines this computer's user was offered to keep with
// "Keep mine" (their own edits, replaced by a later copy): what they hold is an edit of the
// draft like one still waiting.
struct OfferedVersion {
  std::string collection, id;
  Json mine;  // null: a deletion
  std::optional<std::int64_t> stamp;
};

std::vector<OfferedVersion> offered_versions(store::Db& db, std::string_view invoice) {
  std::vector<OfferedVersion> out;
  if (!has_table(db, "sync_replaced") || !has_table(db, "invoice_lines")) return out;
  const bool gone = has_table(db, "invoice_lines_gone");
  auto st = db.prepare_cached(fmt::format(
      "SELECT collection, id, mine, stamp FROM main.sync_replaced WHERE theirs IS NOT NULL AND ((collection = "
      "'invoices' AND id = ?1) OR (collection = 'invoice_lines' AND (id IN (SELECT id FROM main.invoice_lines WHERE "
      "invoice_id = ?1){}))) ORDER BY replaced_at, collection, id",
      gone ? " OR id IN (SELECT line_id FROM main.invoice_lines_gone WHERE invoice_id = ?1)" : ""));
  if (!st || !st->bind(1, invoice)) return out;
  while (auto more = st->step()) {
    if (!*more) break;
    Json mine = Json::parse(st->text(2), nullptr, false);
    if (mine.is_discarded()) continue;
    out.push_back({st->text(0), st->text(1), std::move(mine), st->is_null(3) ? std::nullopt : std::optional(st->int64(3))});
  }
  st->reset();
  return out;
}

struct WaitingLine {
  std::string id;
  bool deleted = false;
};

// The invoice's line changes waiting here, deletions included.
std::vector<WaitingLine> waiting_lines(store::Db& db, std::string_view invoice) {
  std::vector<WaitingLine> out;
  if (!has_table(db, "invoice_lines")) return out;
  const bool gone = has_table(db, "invoice_lines_gone");
  auto st = db.prepare_cached(fmt::format(
      "SELECT o.id, o.deleted FROM main.sync_outbox o WHERE o.collection = 'invoice_lines' AND (o.id IN (SELECT id "
      "FROM main.invoice_lines WHERE invoice_id = ?1){}) ORDER BY o.change_seq, o.id",
      gone ? " OR (o.deleted <> 0 AND o.id IN (SELECT line_id FROM main.invoice_lines_gone WHERE invoice_id = ?1))"
           : ""));
  if (!st || !st->bind(1, invoice)) return out;
  while (auto more = st->step()) {
    if (!*more) break;
    out.push_back({st->text(0), st->int64(1) != 0});
  }
  st->reset();
  return out;
}

// When this computer returned the invoice to draft (ms), when it did.
std::optional<std::int64_t> returned_here_at(store::Db& db, std::string_view invoice) {
  if (!has_table(db, "invoice_returns")) return std::nullopt;
  auto v = db.query_value<std::int64_t>("SELECT at_ms FROM main.invoice_returns WHERE invoice_id = ?1", invoice);
  if (!v || !*v) return std::nullopt;
  return **v;
}

bool issued_here(store::Db& db, std::string_view invoice) {
  return status_here(db, invoice) == std::optional<std::string>(kFinalised);
}

std::optional<Json> row_here(store::Db& db, const char* table, std::string_view id) {
  auto here = sync::read_synced_record(db, table, "id", id);
  if (!here || !*here) return std::nullopt;
  return std::move(**here);
}

// A number an invoice finalised elsewhere takes by a pull: only its own computer's
// renumber, which moves it off a number another invoice held first and onto one no
// invoice here holds. This computer renumbers the invoices it issued itself, never by a pull.
bool renumbered_by_its_computer(store::Db& db, std::string_view id, const Json& here, const Json& incoming) {
  const Json& was = member(here, "number");
  const Json& now = member(incoming, "number");
  if (!was.is_string() || !now.is_string() || now.get_ref<const std::string&>().empty()) return false;
  if (exists(db, "SELECT 1 FROM main.invoice_pdfs WHERE invoice_id = ?1", id)) return false;
  auto held = [&](const Json& number) {
    auto v = db.query_value<std::int64_t>(
        "SELECT 1 FROM main.invoices WHERE number = ?1 AND id <> ?2 AND status = 'finalised'",
        number.get_ref<const std::string&>(), id);
    return v && *v;
  };
  return held(was) && !held(now);
}

// The one statement every road asks of an issued invoice: its number, issue day, period,
// lines, amounts, currency, tax and client stand as issued. What happens to it after may
// change (paid, its accounting package's link and this computer's bookkeeping), one raised
// in a package may come back as a draft (by the pull of that return), and one finalised
// elsewhere may take its own computer's renumber (by the pull). `incoming`: the version a
// road would write of the invoice's row or of one of its lines, null for a deletion. None
// when it keeps what was issued (or the invoice is no issued one here); else what it
// changes, in words for the log and the user. `stamp`: when the version was made (ms).
std::optional<std::string> changes_issued(store::Db& db, InvoiceRoad road, std::string_view collection,
                                          std::string_view id, const Json* incoming,
                                          std::optional<std::int64_t> stamp = std::nullopt) {
  const bool pull = road == InvoiceRoad::pull;
  if (collection == "invoices") {
    if (!issued_here(db, id)) return std::nullopt;
    if (!incoming) return std::string("it deletes the invoice");
    const auto here = row_here(db, "invoices", id);
    if (!here) return std::nullopt;
    const bool raised = member(*here, "provider").is_string();
    if (!says_issued(incoming)) {
      if (pull && raised) return std::nullopt;
      return std::string("it makes the invoice a draft again");
    }
    // Returned to draft in its package and issued again there: a new issue, not a change of this one.
    if (pull && raised && member(*incoming, "provider_invoice_id") != member(*here, "provider_invoice_id"))
      return std::nullopt;
    for (const auto& [column, value] : incoming->items()) {
      if (may_change_when_issued(column) || !here->contains(column)) continue;
      if (member(*here, column.c_str()) == value) continue;
      if (column == "number" && pull && renumbered_by_its_computer(db, id, *here, *incoming)) continue;
      return fmt::format("it changes its {}", column);
    }
    return std::nullopt;
  }
  if (collection != "invoice_lines") return std::nullopt;
  const auto line = row_here(db, "invoice_lines", id);
  // A line moved from one invoice to another changes both.
  for (const Json* version : {incoming, line ? &*line : nullptr}) {
    if (!version) continue;
    const Json& invoice = member(*version, "invoice_id");
    if (!invoice.is_string() || !issued_here(db, invoice.get_ref<const std::string&>())) continue;
    // One raised in a package may have gone back to draft there and been edited and raised
    // again: a pull brings its lines before the row that says so.
    if (pull && exists(db, "SELECT 1 FROM main.invoices WHERE id = ?1 AND provider IS NOT NULL",
                       invoice.get_ref<const std::string&>()))
      continue;
    if (!incoming) return std::string("it deletes one of its lines");
    if (!line) {
      // A line the issued invoice had and this computer has not brought in yet: only the
      // pull brings those, made before the issue (when the invoice names its moment).
      auto issued_at = db.query_value<std::int64_t>("SELECT issue_date FROM main.invoices WHERE id = ?1",
                                                    invoice.get_ref<const std::string&>());
      if (pull && issued_at && (!*issued_at || (stamp && *stamp < (**issued_at + 1) * 1000))) return std::nullopt;
      return std::string("it adds a line");
    }
    for (const auto& [column, value] : incoming->items())
      if (line->contains(column) && member(*line, column.c_str()) != value)
        return fmt::format("it changes a line's {}", column);
  }
  return std::nullopt;
}

// The draft's row as it waits here has been seen by a pull begun after it was journalled:
// had the invoice been issued elsewhere first, that pull brought the issued copy and the
// edit was set aside. Only an edit made from a draft can meet an issue it never saw: a
// record made here the server has never held, or an issued one returned to draft here, goes
// at once.
bool draft_row_may_go(store::Db& db, std::string_view invoice) {
  if (!row_waits(db, invoice)) return true;
  if (const auto base = sync::record_base(db, "invoices", invoice);
      base.kept && (!base.base || says_issued(&*base.base)))
    return true;
  if (!has_table(db, "invoice_pulls_seen")) return false;
  return exists(db,
                "SELECT 1 FROM main.invoice_pulls_seen s JOIN main.sync_outbox o ON o.collection = 'invoices' AND "
                "o.id = s.invoice_id WHERE s.invoice_id = ?1 AND s.seen_seq IS o.change_seq AND s.seen_stamp IS "
                "o.stamp_ms",
                invoice);
}

InvoiceVerdict on_pull(store::Db& db, std::string_view collection, std::string_view id, const Json* incoming,
                       std::optional<std::int64_t> stamp) {
  if (collection == "invoices") {
    // Only an invoice raised in a package goes back to draft: a draft over one issued here
    // otherwise is an edit made where its issue was not known yet, and the issue stands.
    if (incoming && !says_issued(incoming) && status_here(db, id) == std::optional<std::string>(kFinalised) &&
        !exists(db, "SELECT 1 FROM main.invoices WHERE id = ?1 AND provider IS NOT NULL", id))
      return InvoiceVerdict::keep_here;
    if (changes_issued(db, InvoiceRoad::pull, collection, id, incoming, stamp)) {
      // A change of this computer's waits to go (its own renumber, say): the copy is one
      // from before it, and that change goes over it, later than the copy.
      if (says_issued(incoming) && row_waits(db, id)) return InvoiceVerdict::keep_here;
      return InvoiceVerdict::refuse;
    }
    if (!says_issued(incoming)) return InvoiceVerdict::write;
    // A deletion of the draft is an edit of it too.
    if (deletion_waits(db, id)) return InvoiceVerdict::set_aside;
    if (status_here(db, id) != std::optional<std::string>("draft")) return InvoiceVerdict::write;
    // Issued there before it was returned to draft here: the return is what happened last.
    if (auto returned = returned_here_at(db, id); returned && (!stamp || *stamp < *returned))
      return InvoiceVerdict::keep_here;
    if (row_waits(db, id) || row_claimed_stale(db, id) || !waiting_lines(db, id).empty() ||
        !offered_versions(db, id).empty())
      return InvoiceVerdict::set_aside;
    return InvoiceVerdict::write;
  }
  // A line left from the draft (one it changed or deleted, found again by a pull from the
  // start) while the invoice issued here has gone out: the line is the server's, the
  // change kept apart.
  const auto invoice = invoice_of(db, collection, id, incoming);
  if (incoming && invoice && issued_here(db, *invoice) && !row_waits(db, *invoice) &&
      exists(db, "SELECT 1 FROM main.sync_outbox WHERE collection = 'invoice_lines' AND id = ?1", id))
    return InvoiceVerdict::set_aside;
  return changes_issued(db, InvoiceRoad::pull, collection, id, incoming, stamp) ? InvoiceVerdict::refuse
                                                                         : InvoiceVerdict::write;
}

}  // namespace

InvoiceVerdict invoice_may_become(store::Db& db, InvoiceRoad road, std::string_view collection, std::string_view id,
                                  const Json* incoming, std::optional<std::int64_t> stamp) {
  if (collection != "invoices" && collection != "invoice_lines") return InvoiceVerdict::write;
  if (road == InvoiceRoad::pull) return on_pull(db, collection, id, incoming, stamp);
  if (road == InvoiceRoad::push) {
    // The server keeps the later stamp, and a draft edit made before its invoice was issued
    // elsewhere may well be the later: the draft's row goes only once a pull has shown
    // whether the invoice is still a draft there. A draft's line goes out only once the
    // server has taken its invoice's row (every edit of a draft journals its row): were the
    // row stale (issued there), the line would stand on the issued invoice. A row answered
    // stale holds its lines until the copy that shows why.
    const auto invoice = invoice_of(db, collection, id, nullptr);
    if (!invoice) return InvoiceVerdict::write;
    if (!deletion_waits(db, *invoice) && status_here(db, *invoice) != std::optional<std::string>("draft"))
      return InvoiceVerdict::write;
    if (collection == "invoices") return draft_row_may_go(db, *invoice) ? InvoiceVerdict::write : InvoiceVerdict::wait;
    return row_waits(db, *invoice) || row_claimed_stale(db, *invoice) ? InvoiceVerdict::wait : InvoiceVerdict::write;
  }
  // Written here: an issued invoice takes only what may change on it.
  return changes_issued(db, road, collection, id, incoming) ? InvoiceVerdict::refuse : InvoiceVerdict::write;
}

Result<void> create_issued_guard_tables(store::Db& db) {
  ZV_CHECK(db.exec(
      "CREATE TABLE IF NOT EXISTS invoice_lines_gone (line_id TEXT PRIMARY KEY, invoice_id TEXT NOT NULL);\n"
      "CREATE TABLE IF NOT EXISTS invoice_returns (invoice_id TEXT PRIMARY KEY, at_ms INTEGER NOT NULL);\n"
      "CREATE TABLE IF NOT EXISTS invoice_copies_told (collection TEXT NOT NULL, id TEXT NOT NULL, payload TEXT NOT "
      "NULL, PRIMARY KEY (collection, id));\n"
      "CREATE TABLE IF NOT EXISTS invoice_pulls_seen (invoice_id TEXT PRIMARY KEY, began_seq INTEGER, began_stamp "
      "INTEGER, seen_seq INTEGER, seen_stamp INTEGER);\n"
      "CREATE TRIGGER IF NOT EXISTS trg_invoice_lines_gone AFTER DELETE ON invoice_lines BEGIN\n"
      "  INSERT OR REPLACE INTO invoice_lines_gone (line_id, invoice_id) VALUES (OLD.id, OLD.invoice_id);\n"
      "END;"));
  // Only a deletion still waiting to go needs its invoice.
  if (has_table(db, "sync_outbox"))
    ZV_CHECK(db.exec(
        "DELETE FROM invoice_lines_gone WHERE line_id NOT IN (SELECT id FROM sync_outbox WHERE collection = "
        "'invoice_lines' AND deleted <> 0)"));
  return {};
}

namespace {

// Each invoice row waiting here, as the pull beginning finds it (its change number and
// stamp name the change: a row sent and journalled again starts its number afresh).
void pull_begins(store::Db& db) {
  if (!has_table(db, "invoice_pulls_seen") || !has_table(db, "sync_outbox")) return;
  (void)db.exec(
      "DELETE FROM main.invoice_pulls_seen WHERE invoice_id NOT IN (SELECT id FROM main.sync_outbox WHERE "
      "collection = 'invoices');\n"
      "INSERT INTO main.invoice_pulls_seen (invoice_id, began_seq, began_stamp) SELECT id, change_seq, stamp_ms FROM "
      "main.sync_outbox WHERE collection = 'invoices' ON CONFLICT(invoice_id) DO UPDATE SET began_seq = "
      "excluded.began_seq, began_stamp = excluded.began_stamp;");
}

// The pull has read every page: what it found waiting as it began has met what the server
// holds. True when a draft's row held for it may go now.
bool pull_done(store::Db& db) {
  if (!has_table(db, "invoice_pulls_seen") || !has_table(db, "sync_outbox")) return false;
  constexpr const char* kFreed =
      " FROM main.invoice_pulls_seen s JOIN main.sync_outbox o ON o.collection = 'invoices' AND o.id = s.invoice_id "
      "WHERE o.change_seq IS s.began_seq AND o.stamp_ms IS s.began_stamp AND (s.seen_seq IS NOT s.began_seq OR "
      "s.seen_stamp IS NOT s.began_stamp)";
  auto freed = db.query_value<std::int64_t>(fmt::format(
      "SELECT COUNT(*){} AND s.invoice_id IN (SELECT id FROM main.invoices WHERE status = 'draft')", kFreed));
  (void)db.exec(fmt::format("UPDATE main.invoice_pulls_seen SET seen_seq = began_seq, seen_stamp = began_stamp "
                            "WHERE invoice_id IN (SELECT s.invoice_id{})",
                            kFreed));
  return freed && *freed && **freed > 0;
}

}  // namespace

Result<void> note_return_to_draft(store::Db& db, std::string_view id) {
  // As the journal stamped the change (the time a copy of it on the server carries).
  return db.execute(
      "INSERT OR REPLACE INTO invoice_returns (invoice_id, at_ms) VALUES (?1, COALESCE((SELECT stamp_ms FROM "
      "main.sync_outbox WHERE collection = 'invoices' AND id = ?1), ?2))",
      id, invoicing_clock().now_ms());
}

namespace {

// The set-aside edit of an invoice, named by its workspace.
sync::IssuedOverDraft draft_in(store::Db& db, const std::string& invoice_id, std::string workspace_id) {
  sync::IssuedOverDraft draft{invoice_id, {}, {}, {}, {}};
  draft.workspace_id = std::move(workspace_id);
  draft.workspace_name = draft.workspace_id;
  if (has_table(db, "workspaces"))
    if (auto name = text_of(db, "SELECT name FROM main.workspaces WHERE id = ?1 AND typeof(name) = 'text'",
                            draft.workspace_id);
        name && !name->empty())
      draft.workspace_name = *name;
  return draft;
}

sync::IssuedOverDraft draft_of(store::Db& db, const std::string& invoice_id) {
  return draft_in(db, invoice_id, text_of(db, "SELECT ws_id FROM main.invoices WHERE id = ?1", invoice_id).value_or(""));
}

std::optional<std::string> workspace_of(const sync::IssuedOverDraft& d) {
  return d.workspace_id.empty() ? std::nullopt : std::optional<std::string>(d.workspace_id);
}

// An invoice finalised elsewhere is issued: its number is out and its time billed, on the
// lines it had there. A draft edit of it made here (its row, waiting or called stale on its
// push, and any of its lines, deletions too) must not undo that on every computer, nor
// stand under the issued total: the issued copy is taken, the draft's records leave the
// invoice and the outbox, and `kept` gets them as they stood, for the user to find.
void set_aside_draft(store::Db& db, const sync::SyncedTable& table, const sync::PullChange& c,
                     std::vector<sync::IssuedOverDraft>& kept) {
  const auto lines_table = sync::synced_table_for_collection("invoice_lines");
  const auto lines = lines_table ? waiting_lines(db, c.id) : std::vector<WaitingLine>{};
  sync::IssuedOverDraft draft = draft_of(db, c.id);
  // A draft deleted here has left no row to name its workspace: the issued copy does.
  if (const Json& w = member(c.payload, "ws_id"); draft.workspace_id.empty() && w.is_string())
    draft = draft_in(db, c.id, w.get<std::string>());
  if (const Json& n = member(c.payload, "number"); n.is_string()) draft.number = n.get<std::string>();
  const auto ws = workspace_of(draft);
  if (row_waits(db, c.id)) {
    if (auto r = sync::unsent_record(db, table, c.id, deletion_waits(db, c.id), ws)) draft.records.push_back(std::move(*r));
  } else if (auto claim = sync::stale_claim(db, "invoices", c.id); claim && claim->mine.is_object()) {
    // Its push came back stale: the version sent is the edit, and it is kept, not offered.
    draft.records.push_back({"invoices", c.id, false, ws, claim->mine, std::nullopt, claim->stamp});
  }
  for (const auto& l : lines)
    if (auto r = sync::unsent_record(db, *lines_table, l.id, l.deleted, ws)) draft.records.push_back(std::move(*r));
  // A version offered with "Keep mine" is an edit made before the issue too: kept with the
  // others, and offered no more.
  for (auto& v : offered_versions(db, c.id)) {
    const bool deleted = !v.mine.is_object();
    const bool held = std::any_of(draft.records.begin(), draft.records.end(), [&](const sync::UnsentRecord& r) {
      return r.collection == v.collection && r.id == v.id && r.deleted == deleted &&
             (deleted || (r.payload && *r.payload == v.mine));
    });
    if (!held) {
      sync::UnsentRecord r{v.collection, v.id, deleted, ws, deleted ? std::nullopt : std::optional<Json>(v.mine),
                           std::nullopt, v.stamp};
      if (auto base = sync::record_base(db, v.collection, v.id); base.base) r.base = std::move(base.base);
      draft.records.push_back(std::move(r));
    }
    sync::forget_replaced(db, v.collection, v.id);
  }
  sync::forget_replaced(db, "invoices", c.id);

  if (auto wrote = sync::apply_remote_row(db, table.table, table.key, c.payload); !wrote) {
    // Not dropped: set aside and listed like any copy that cannot be written, and what this
    // computer had waiting stays held behind it.
    logf("sync: set aside {}:{} \u2014 {}", c.collection, c.id, wrote.error().message);
    (void)sync::remember_set_aside(db, c, wrote.error().message);
    return;
  }
  (void)db.execute("DELETE FROM main.sync_outbox WHERE collection = 'invoices' AND id = ?1", c.id);
  for (const auto& l : lines) {
    (void)db.execute("DELETE FROM main.sync_outbox WHERE collection = 'invoice_lines' AND id = ?1", l.id);
    if (!l.deleted) (void)db.execute("DELETE FROM main.invoice_lines WHERE id = ?1", l.id);
  }
  // A line the draft changed or deleted was the server's: only a pull from the start brings
  // its issued copy back. So is the issued subtotal's, when what is left does not make it.
  draft.lines_short = !lines.empty();
  if (const Json& subtotal = member(c.payload, "subtotal_minor"); subtotal.is_number_integer() && lines_table) {
    auto left = db.query_value<std::int64_t>(
        "SELECT COALESCE(SUM(amount_minor), 0) FROM main.invoice_lines WHERE invoice_id = ?1", c.id);
    if (left && *left && **left != subtotal.get<std::int64_t>()) draft.lines_short = true;
  }
  logf("sync: took {}:{} as finalised elsewhere - the draft edit made here ({} records) is kept apart", c.collection,
       c.id, draft.records.size());
  kept.push_back(std::move(draft));
}

void set_aside_line(store::Db& db, const sync::SyncedTable& table, const sync::PullChange& c,
                    std::vector<sync::IssuedOverDraft>& kept) {
  const auto invoice = invoice_of(db, c.collection, c.id, &c.payload).value_or("");
  sync::IssuedOverDraft draft = draft_of(db, invoice);
  draft.number = text_of(db, "SELECT number FROM main.invoices WHERE id = ?1", invoice).value_or("");
  auto waits = db.query_value<std::int64_t>(
      "SELECT deleted FROM main.sync_outbox WHERE collection = 'invoice_lines' AND id = ?1", c.id);
  if (waits && *waits)
    if (auto r = sync::unsent_record(db, table, c.id, **waits != 0, workspace_of(draft)))
      draft.records.push_back(std::move(*r));
  if (auto wrote = sync::apply_remote_row(db, table.table, table.key, c.payload); !wrote) {
    // Not dropped: set aside and listed like any copy that cannot be written, and what this
    // computer had waiting stays held behind it.
    logf("sync: set aside {}:{} \u2014 {}", c.collection, c.id, wrote.error().message);
    (void)sync::remember_set_aside(db, c, wrote.error().message);
    return;
  }
  (void)db.execute("DELETE FROM main.sync_outbox WHERE collection = 'invoice_lines' AND id = ?1", c.id);
  logf("sync: took {}:{} as a line of issued invoice {} - the draft's change of it waiting here is kept apart",
       c.collection, c.id, invoice);
  kept.push_back(std::move(draft));
}

// A pulled copy that would change what was issued is not written: it is set aside, listed
// with the records the server sent that this computer does not take, and told once (the
// same copy pulled again is not news).
void refuse_copy(store::Db& db, const sync::PullChange& c, std::vector<sync::GuardNotice>* told) {
  const Json* incoming = c.deleted || !c.payload.is_object() ? nullptr : &c.payload;
  // Named by the issued invoice it would change (a line moved away: the one it leaves).
  auto invoice = invoice_of(db, c.collection, c.id, nullptr);
  if (!invoice || !issued_here(db, *invoice)) invoice = invoice_of(db, c.collection, c.id, incoming);
  if (!invoice) invoice = std::string(c.id);
  const auto what =
      changes_issued(db, InvoiceRoad::pull, c.collection, c.id, incoming, c.updated_at).value_or("it changes it");
  const std::string number = text_of(db, "SELECT number FROM main.invoices WHERE id = ?1", *invoice).value_or("");
  const std::string why = fmt::format("{} was issued, and this copy would change it: {}", number.empty() ? "The invoice" : number, what);
  sync::note_set_aside("sync: ", c.collection, c.id, why);
  if (auto put = sync::remember_set_aside(db, c, why); !put)
    logf("sync: set-aside {}:{} not kept - {}", c.collection, c.id, put.error().message);
  // Listed in the invoice's workspace.
  (void)db.execute(
      "UPDATE main.sync_set_aside SET workspace_id = (SELECT ws_id FROM main.invoices WHERE id = ?3) WHERE "
      "collection = ?1 AND id = ?2",
      c.collection, c.id, *invoice);
  const std::string sent = c.deleted ? std::string("deleted") : c.payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto seen = db.query_value<std::int64_t>(
      "SELECT 1 FROM main.invoice_copies_told WHERE collection = ?1 AND id = ?2 AND payload = ?3", c.collection, c.id,
      sent);
  if (seen && *seen) return;
  (void)db.execute("INSERT OR REPLACE INTO main.invoice_copies_told (collection, id, payload) VALUES (?1, ?2, ?3)",
                   c.collection, c.id, sent);
  if (!told) return;
  // The invoice's row and its lines changed in one go are one thing to tell.
  const auto draft = draft_of(db, *invoice);
  sync::GuardNotice notice{draft.workspace_name, refused_copy_text(number)};
  if (std::none_of(told->begin(), told->end(), [&](const sync::GuardNotice& n) { return n.text == notice.text; }))
    told->push_back(std::move(notice));
}

bool pulled(store::Db& db, const sync::SyncedTable& table, const sync::PullChange& c,
            std::vector<sync::IssuedOverDraft>& kept, std::vector<sync::GuardNotice>* told) {
  const Json* incoming = c.deleted || !c.payload.is_object() ? nullptr : &c.payload;
  switch (invoice_may_become(db, InvoiceRoad::pull, c.collection, c.id, incoming, c.updated_at)) {
    case InvoiceVerdict::keep_here:
      if (status_here(db, c.id) == std::optional<std::string>(kFinalised)) {
        // The server holds the draft now: the issued invoice goes back to it, as the later change.
        const std::int64_t at = std::max(invoicing_clock().now_ms(), c.updated_at.value_or(0) + 1);
        (void)db.execute(
            "INSERT INTO main.sync_outbox(collection, id, updated_at, deleted, workspace_id, stamp_ms, change_seq) "
            "VALUES('invoices', ?1, datetime('now'), 0, NULL, ?2, 1) ON CONFLICT(collection, id) DO UPDATE SET "
            "updated_at = excluded.updated_at, deleted = 0, stamp_ms = excluded.stamp_ms, "
            "change_seq = COALESCE(change_seq, 0) + 1",
            c.id, at);
        if (says_issued(&c.payload))
          logf("sync: kept issued {}:{} - this computer's change of it waits to go, over the copy pulled",
               c.collection, c.id);
        else
          logf("sync: kept issued {}:{} - the draft pulled was made where its issue was not known; sent again",
               c.collection, c.id);
        return true;
      }
      logf("sync: kept local {}:{} - returned to draft here after that copy was issued", c.collection, c.id);
      return true;
    case InvoiceVerdict::refuse:
      refuse_copy(db, c, told);
      return true;
    case InvoiceVerdict::set_aside:
      if (c.collection == "invoices") set_aside_draft(db, table, c, kept);
      else set_aside_line(db, table, c, kept);
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string refused_copy_text(std::string_view number) {
  return fmt::format("{} stays as it was issued: a copy from the server that changed it was not taken. The copy is "
                     "listed in Settings \u203a Kept changes.",
                     number.empty() ? std::string_view("An issued invoice") : number);
}

namespace {

// A draft's subtotal, tax and total are its lines', whatever a road wrote to the draft or
// to one of its lines: a line and its invoice met apart (merged, kept with "Keep mine", put
// back) must not leave a total the lines do not make.
void figures_follow_lines(store::Db& db, std::string_view collection, std::string_view id) {
  const auto invoice = invoice_of(db, collection, id, nullptr);
  if (!invoice || !has_table(db, "invoice_lines")) return;
  InvoiceInput in;
  std::int64_t subtotal = 0, tax = 0, total = 0;
  {
    auto st = db.prepare_cached(
        "SELECT currency, tax_label, tax_rate_bps, subtotal_minor, tax_amount_minor, total_minor FROM main.invoices "
        "WHERE id = ?1 AND status IS NOT 'finalised'");
    if (!st || !st->bind(1, *invoice)) return;
    auto row = st->step();
    if (!row || !*row) {
      st->reset();
      return;
    }
    in.currency = st->text(0);
    in.tax_label = st->opt_text(1);
    in.tax_rate_bps = st->int64(2);
    subtotal = st->int64(3);
    tax = st->int64(4);
    total = st->int64(5);
    st->reset();
  }
  {
    auto st = db.prepare_cached("SELECT amount_minor, taxable FROM main.invoice_lines WHERE invoice_id = ?1");
    if (!st || !st->bind(1, *invoice)) return;
    while (auto more = st->step()) {
      if (!*more) break;
      InvoiceLineInput l;
      l.amount_minor = st->int64(0);
      l.taxable = st->int64(1) != 0;
      in.lines.push_back(std::move(l));
    }
    st->reset();
  }
  const auto t = invoice_totals(in);
  if (!t) {
    logf("invoicing: the figures of draft {} not read from its lines - {}", *invoice, t.error().message);
    return;
  }
  if (t->subtotal == subtotal && t->tax == tax && t->total == total) return;
  if (auto put = db.execute("UPDATE main.invoices SET subtotal_minor = ?2, tax_amount_minor = ?3, total_minor = ?4 "
                            "WHERE id = ?1 AND status IS NOT 'finalised'",
                            *invoice, t->subtotal, t->tax, t->total);
      !put) {
    logf("invoicing: the figures of draft {} not made its lines' - {}", *invoice, put.error().message);
    return;
  }
  logf("invoicing: draft {} totals {} again, as its lines make it (it read {})", *invoice, t->total, total);
  // Applying a pull writes nothing to the journal: when a change of the draft waits to go,
  // its row goes with it, so that the server too holds figures its lines make.
  auto applying = db.query_value<std::int64_t>("SELECT applying FROM main.sync_ctl WHERE id = 1");
  const bool journalled = !applying || !*applying || **applying == 0;
  if (journalled || row_waits(db, *invoice) || waiting_lines(db, *invoice).empty()) return;
  (void)db.execute(
      "INSERT INTO main.sync_outbox(collection, id, updated_at, deleted, workspace_id, stamp_ms, change_seq) "
      "VALUES('invoices', ?1, datetime('now'), 0, NULL, (SELECT MAX(stamp_ms) FROM main.sync_outbox WHERE collection "
      "= 'invoice_lines' AND id IN (SELECT id FROM main.invoice_lines WHERE invoice_id = ?1)), 1)",
      *invoice);
}

// A draft's line and its row are one edit: "Keep mine" on one of them keeps this computer's
// versions of the others offered with it too, so that the draft never stands half kept.
void keep_the_rest_of_the_draft(store::Db& db, const sync::Meeting& m) {
  static thread_local bool keeping = false;
  if (keeping) return;
  const auto invoice = invoice_of(db, m.collection, m.id, m.mine);
  if (!invoice || issued_here(db, *invoice)) return;
  keeping = true;
  for (const auto& v : offered_versions(db, *invoice)) {
    if (v.collection == m.collection && v.id == m.id) continue;
    if (auto kept = sync::keep_mine(db, v.collection, v.id, invoicing_clock().now_ms()); !kept)
      logf("invoicing: {}:{} not kept with the rest of its draft - {}", v.collection, v.id, kept.error().message);
  }
  keeping = false;
}

bool meets(store::Db& db, const sync::Meeting& m) {
  if (m.road == "pull") {
    if (!m.pulled || !m.kept) return false;
    const auto table = sync::synced_table_for_collection(m.collection);
    return table && pulled(db, *table, *m.pulled, *m.kept, m.told);
  }
  if (m.road == "push")
    return invoice_may_become(db, InvoiceRoad::push, m.collection, m.id, nullptr) == InvoiceVerdict::wait;
  // Keep mine, Put back and the offer write this computer's version again by the user's word.
  if (invoice_may_become(db, InvoiceRoad::keep_mine, m.collection, m.id, m.mine) != InvoiceVerdict::refuse) {
    if (m.road == "keep mine") keep_the_rest_of_the_draft(db, m);
    return false;
  }
  if (m.refusal) *m.refusal = kIssuedStaysText;
  return true;
}

}  // namespace

void register_invoice_guard() {
  sync::register_merge_guard("invoices", meets, {pull_begins, pull_done, figures_follow_lines});
  sync::register_merge_guard("invoice_lines", meets, {nullptr, nullptr, figures_follow_lines});
}

}  // namespace zv::invoicing

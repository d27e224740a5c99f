// The file store group. Access comes from the memberships table: owners and admins may
// write, members as their "files" permission says ("none", "read", "rw"; "rw" when unset),
// reporting-only members see nothing. A file is listed only once its bytes arrived; each
// version's bytes are a blob under files/blobs/, written to files/incoming/ first.
#include "files/files.h"

#include <httplib.h>

#include <fstream>
#include <thread>

#include "core/standin.h"
#include "teams/team_rules.h"
#include "teams/teams.h"

namespace zv::standin {
namespace files {

namespace {

namespace fs = std::filesystem;

// In cfm_files, version 0 means no bytes have arrived yet, and a NULL trashed_at means the file is
// not in the trash itself. In cfm_versions, current marks the version being served and stored
// marks one whose bytes arrived; both start at 0. A token row carries its own copy of blob and
// size, so an address stays tied to the bytes it was issued for. Times are in milliseconds.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS cfm_folders(
  id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, parent_id TEXT, name TEXT NOT NULL,
  is_root INTEGER NOT NULL DEFAULT 0, owner_id TEXT NOT NULL, trashed_at INTEGER, updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS cfm_files(
  id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, folder_id TEXT NOT NULL, name TEXT NOT NULL,
  owner_id TEXT NOT NULL, version INTEGER NOT NULL DEFAULT 0, lock_owner TEXT, lock_expires INTEGER, lock_account TEXT,
  trashed_at INTEGER, updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS cfm_versions(
  file_id TEXT NOT NULL, version INTEGER NOT NULL, blob TEXT NOT NULL, size INTEGER NOT NULL,
  content_type TEXT NOT NULL, current INTEGER NOT NULL DEFAULT 0, stored INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(file_id, version));
CREATE TABLE IF NOT EXISTS cfm_tokens(
  token TEXT PRIMARY KEY, kind TEXT NOT NULL, file_id TEXT NOT NULL, version INTEGER NOT NULL,
  blob TEXT NOT NULL, size INTEGER NOT NULL, expires_ms INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS cfm_stars(account_id TEXT NOT NULL, file_id TEXT NOT NULL, PRIMARY KEY(account_id, file_id));
CREATE TABLE IF NOT EXISTS cfm_recent(account_id TEXT NOT NULL, file_id TEXT NOT NULL, at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS cfm_settings(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
)SQL";

enum class Level { none, read, write };

// Read from the table on each call, so a change through the control face counts from the next use
// without a restart. The fallback applies while the key has no row.
std::int64_t setting(store::Db& db, const char* key, std::int64_t fallback) {
  return must(db.query_value<std::int64_t>("SELECT value FROM cfm_settings WHERE key = ?1", std::string(key)))
      .value_or(fallback);
}

// Only the role "member" is governed by the "files" permission; owners and admins write whatever
// it says. {"files":"read"} gives read, an unknown text such as {"files":"full"} gives none, and a
// value that is not a string is passed over, leaving the default "rw".
Level level_of(store::Db& db, const std::string& account, const std::string& ws) {
  auto m = teams::access(db, account, ws);
  if (!m) return Level::none;
  if (m->role == "owner" || m->role == "admin") return Level::write;
  if (m->role != "member") return Level::none;
  std::string p = "rw";
  if (m->permissions.is_object() && m->permissions.contains("files") && m->permissions["files"].is_string())
    p = m->permissions["files"].get<std::string>();
  return p == "rw" ? Level::write : p == "read" ? Level::read : Level::none;
}

// Looks at the permission alone and not at the role. The copy route asks it about the workspace
// the file comes from.
bool no_copy(store::Db& db, const std::string& account, const std::string& ws) {
  auto m = teams::access(db, account, ws);
  return m && m->permissions.is_object() && m->permissions.value("filesNoCopy", false) == true;
}

// Throws the reply rather than returning a result, so the handler code after the call runs only
// with the wanted access. The two error codes tell an account that sees nothing from one that may
// only read.
void need(store::Db& db, const std::string& account, const std::string& ws, Level wanted) {
  const Level have = level_of(db, account, ws);
  if (have == Level::none) throw ReplyNow{Reply::error(403, "no_files_access")};
  if (wanted == Level::write && have != Level::write) throw ReplyNow{Reply::error(403, "no_write_access")};
}

// The limit counts bytes, so a character that takes two bytes in UTF-8 counts twice. Names are
// kept in the database and do not become paths on disk, where blobs go by their own ids. Nothing
// here or in the schema refuses a second item of the same name in one folder.
void valid_name(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw ReplyNow{Reply::error(400, "invalid_name")};
}

std::string new_id() { return random_token(16); }

struct FolderRow {
  std::string id, workspace_id, name;
  std::optional<std::string> parent_id;
  bool root = false;
  std::optional<std::int64_t> trashed_at;
  std::int64_t updated_at = 0;
};

// Finds the folder whether or not it is in the trash; callers decide what a set trashed_at means
// for them.
std::optional<FolderRow> folder(store::Db& db, const std::string& id) {
  auto st = must(db.prepare_cached(
      "SELECT id, workspace_id, parent_id, name, is_root, trashed_at, updated_at FROM cfm_folders WHERE id = ?1"));
  must(st.bind_all(id));
  if (!must(st.step())) return std::nullopt;
  // The columns are not in field order: parent_id is column 2 and name is column 3, while the
  // struct has name first. Changing the SELECT or the struct means matching these indexes again.
  FolderRow f{st.text(0), st.text(1), st.text(3), st.opt_text(2), st.int64(4) != 0, std::nullopt, st.int64(6)};
  if (!st.is_null(5)) f.trashed_at = st.int64(5);
  return f;
}

struct FileRow {
  std::string id, workspace_id, folder_id, name;
  std::int64_t version = 0;
  std::optional<std::string> lock_owner;
  std::optional<std::int64_t> lock_expires, trashed_at;
  std::int64_t updated_at = 0;
  std::string lock_account;
};

// Returns trashed and still pending files too. A NULL lock_account is read as an empty string, the
// same value a control-face lock stores, so lock_live() must be asked before lock_account means
// anything.
std::optional<FileRow> file(store::Db& db, const std::string& id) {
  auto st = must(db.prepare_cached("SELECT id, workspace_id, folder_id, name, version, lock_owner, lock_expires, "
                                   "trashed_at, updated_at, COALESCE(lock_account, '') FROM cfm_files WHERE id = ?1"));
  must(st.bind_all(id));
  if (!must(st.step())) return std::nullopt;
  FileRow f{st.text(0), st.text(1), st.text(2), st.text(3), st.int64(4), st.opt_text(5), std::nullopt, std::nullopt,
            st.int64(8), st.text(9)};
  if (!st.is_null(6)) f.lock_expires = st.int64(6);
  if (!st.is_null(7)) f.trashed_at = st.int64(7);
  return f;
}

// 0 until a first upload has arrived, because no version is current before then.
std::int64_t current_size(store::Db& db, const std::string& id) {
  return must(db.query_value<std::int64_t>("SELECT size FROM cfm_versions WHERE file_id = ?1 AND current = 1", id))
      .value_or(0);
}

// Declared ahead of its definition because file_json below needs it.
bool lock_live(ServerContext& ctx, const FileRow& f);

// For a trashed folder updatedAt shows when it went into the trash, not when it last changed. A
// root has no parent, so its parentId is null.
Json folder_json(const FolderRow& f) {
  return Json{{"id", f.id}, {"name", f.name}, {"workspaceId", f.workspace_id}, {"parentId", f.parent_id ? Json(*f.parent_id) : Json(nullptr)},
              {"updatedAt", iso_time(f.trashed_at.value_or(f.updated_at))}};
}

// The result depends on who asks: the star is the given account's own, and lockedBy appears only
// for somebody else's lock. An empty account, as the control face passes, matches no star but
// still gets lockedBy for a lock taken by an account.
Json file_json(ServerContext& ctx, const FileRow& f, const std::string& account) {
  // Decides whether lock_owner and lock_expires may be dereferenced below. That holds because the
  // two lock routes set both columns together and unlock clears both; code that set the expiry
  // alone would break it.
  const bool locked = lock_live(ctx, f);
  const bool starred = must(ctx.db().query_value<std::int64_t>(
                                "SELECT 1 FROM cfm_stars WHERE account_id = ?1 AND file_id = ?2", account, f.id))
                           .has_value();
  Json out{{"id", f.id},
           {"name", f.name},
           {"workspaceId", f.workspace_id},
           {"folderId", f.folder_id},
           {"size", current_size(ctx.db(), f.id)},
           {"updatedAt", iso_time(f.trashed_at.value_or(f.updated_at))},
           {"version", f.version},
           {"starred", starred},
           {"lockOwner", locked ? Json(*f.lock_owner) : Json(nullptr)},
           {"lockExpiresAt", locked ? Json(iso_time(*f.lock_expires)) : Json(nullptr)}};
  // A member held up by another account's lock is told whom to ask: its name, else its
  // address. Nobody is named for one's own lock or for a device lock of the control face.
  if (locked && !f.lock_account.empty() && f.lock_account != account) {
    std::string who = teams::display_name(ctx.db(), f.lock_account).value_or(teams::email_of(ctx, f.lock_account));
    // With neither a name nor an address to show, the field is left out rather than sent empty.
    if (!who.empty()) out["lockedBy"] = who;
  }
  return out;
}

// Both folders sit under the same data folder, which lets a finished upload be put in place by a
// rename instead of a copy.
fs::path blobs_dir(ServerContext& ctx) { return ctx.data_dir() / "files" / "blobs"; }
fs::path incoming_dir(ServerContext& ctx) { return ctx.data_dir() / "files" / "incoming"; }

// Sums all stored versions, not just the current one: a file uploaded at 100 bytes and then
// replaced by 150 counts as 250. Uploads still pending count nothing.
std::int64_t stored_bytes(store::Db& db, const std::string& ws) {
  return must(db.query_value<std::int64_t>(
                  "SELECT COALESCE(SUM(v.size), 0) FROM cfm_versions v JOIN cfm_files f ON f.id = v.file_id "
                  "WHERE f.workspace_id = ?1 AND v.stored = 1",
                  ws))
      .value_or(0);
}

// Every version of every file in the account's own workspaces, trash included: what its
// quota holds.
std::int64_t usage(store::Db& db, const std::string& account) {
  std::int64_t total = 0;
  for (const auto& ws : teams::owned_workspaces(db, account)) total += stored_bytes(db, ws);
  return total;
}

// The meter's count: the bytes of every workspace whose files the account reaches, so a
// member sees what the team's folders hold as the owner does.
std::int64_t usage_seen_by(store::Db& db, const std::string& account) {
  std::vector<std::string> reached;
  {
    // The ids are collected first so that this cached statement is released before level_of and
    // stored_bytes run queries of their own on the same database.
    auto st = must(db.prepare_cached("SELECT workspace_id FROM team_members WHERE account_id = ?1"));
    must(st.bind_all(account));
    while (must(st.step())) reached.push_back(st.text(0));
  }
  std::int64_t total = 0;
  // Membership alone is not enough: a workspace whose files the account may not see adds nothing
  // to its meter.
  for (const auto& ws : reached)
    if (level_of(db, account, ws) != Level::none) total += stored_bytes(db, ws);
  return total;
}

// Empty when the workspace has no owner row, which check_quota takes as having no limit.
std::string owner_of(store::Db& db, const std::string& ws) {
  auto st = must(db.prepare_cached("SELECT account_id FROM team_members WHERE workspace_id = ?1 AND role = 'owner'"));
  must(st.bind_all(ws));
  return must(st.step()) ? st.text(0) : std::string();
}

// Charges the workspace's owner, whoever uploads, and counts all the workspaces that owner has.
// The default limit is 10 GiB.
void check_quota(ServerContext& ctx, const std::string& ws, std::int64_t adding) {
  const std::string owner = owner_of(ctx.db(), ws);
  if (owner.empty()) return;
  // Reaching the limit exactly is allowed. With a quota of 1000 and 900 in use, adding 100 passes
  // and adding 101 is refused with 413.
  if (usage(ctx.db(), owner) + adding > setting(ctx.db(), "quotaBytes", 10LL << 30))
    throw ReplyNow{Reply::error(413, "quota_exceeded")};
}

// Expired locks are not cleared from the row; they merely stop counting, here and wherever this is
// asked. At the very millisecond of lock_expires the lock is already over.
bool lock_live(ServerContext& ctx, const FileRow& f) { return f.lock_expires && *f.lock_expires > ctx.now_ms(); }

// A change without a holder is refused under a live lock of another account (or of a
// device the control face named); the lock request names its holder.
void not_locked_by_other(ServerContext& ctx, const FileRow& f, const std::string& account) {
  // Compares accounts and not holders, so an account may change a file that it locked from another
  // device. A control-face lock has an empty lock_account, which equals no account's id, and so it
  // stops everyone.
  if (lock_live(ctx, f) && f.lock_account != account) throw ReplyNow{Reply::error(409, "file_locked")};
}

std::string storage_url(ServerContext& ctx, const std::string& token) { return ctx.origins().storage + "/blob/" + token; }

// The storage routes match only lower-case hex after /blob/, so a token in any other alphabet
// could not be reached. Since blob and size are copied into the row, a download address goes on
// serving the same bytes after a newer version becomes current.
std::string issue_token(ServerContext& ctx, const std::string& kind, const std::string& file_id, std::int64_t version,
                        const std::string& blob, std::int64_t size) {
  const std::string token = random_token(24);
  // The lifetime is fixed at issue: changing urlLifetimeMs later does not move addresses already
  // handed out. The default of 15 * 60 * 1000 is 900000 ms, a quarter of an hour.
  must(ctx.db().execute(
      "INSERT INTO cfm_tokens(token, kind, file_id, version, blob, size, expires_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      token, kind, file_id, version, blob, size, ctx.now_ms() + setting(ctx.db(), "urlLifetimeMs", 15 * 60 * 1000)));
  return token;
}

// A pending version with its PUT address.
std::string pending_version(ServerContext& ctx, const std::string& file_id, std::int64_t size,
                            const std::string& content_type) {
  // Pending versions take part in the count, so two uploads open at once get different numbers:
  // with version 1 stored and 2 pending, the next is 3. A new file starts at 0 + 1 = 1.
  const std::int64_t version =
      must(ctx.db().query_value<std::int64_t>("SELECT COALESCE(MAX(version), 0) + 1 FROM cfm_versions WHERE file_id = ?1",
                                              file_id))
          .value_or(1);
  const std::string blob = new_id();
  // current and stored keep their default 0, so the version is neither served nor counted against
  // the quota until its PUT succeeds.
  must(ctx.db().execute("INSERT INTO cfm_versions(file_id, version, blob, size, content_type) VALUES(?1, ?2, ?3, ?4, ?5)",
                        file_id, version, blob, size, content_type));
  return storage_url(ctx, issue_token(ctx, "put", file_id, version, blob, size));
}

// Adds a row per use and does not look for an earlier one; the recent route groups the rows by
// file when it reads them.
void touch_recent(store::Db& db, const std::string& account, const std::string& file_id, std::int64_t now) {
  must(db.execute("INSERT INTO cfm_recent(account_id, file_id, at) VALUES(?1, ?2, ?3)", account, file_id, now));
}

// Erases a file for good, with all its versions, stars, recent entries and addresses. Access, lock
// and trash checks are left to the caller.
void remove_file_rows(ServerContext& ctx, const std::string& id) {
  // The blob names must be read before the deletes below, since cfm_versions is the table that
  // links a file to its blobs on disk.
  auto st = must(ctx.db().prepare_cached("SELECT blob FROM cfm_versions WHERE file_id = ?1"));
  must(st.bind_all(id));
  std::vector<std::string> blobs;
  while (must(st.step())) blobs.push_back(st.text(0));
  for (const auto& b : blobs) {
    std::error_code ec;
    // The error is dropped on purpose of the code path: a pending version has a row but no blob
    // yet, and that must not stop the removal.
    fs::remove(blobs_dir(ctx) / b, ec);
  }
  for (const char* sql : {"DELETE FROM cfm_versions WHERE file_id = ?1", "DELETE FROM cfm_files WHERE id = ?1",
                          "DELETE FROM cfm_stars WHERE file_id = ?1", "DELETE FROM cfm_recent WHERE file_id = ?1",
                          "DELETE FROM cfm_tokens WHERE file_id = ?1"})
    must(ctx.db().execute(sql, id));
}

// The folder and everything below it, depth first.
void collect_tree(store::Db& db, const std::string& folder_id, std::vector<std::string>& folders,
                  std::vector<std::string>& files) {
  // Parents go into the list before their subfolders. Items are taken whether or not they carry a
  // trash mark of their own. The recursion ends because the folder move refuses to make cycles.
  folders.push_back(folder_id);
  std::vector<std::string> subs;
  {
    // Read to the end and released before recursing, because the nested call prepares the very
    // same cached SQL.
    auto st = must(db.prepare_cached("SELECT id FROM cfm_folders WHERE parent_id = ?1"));
    must(st.bind_all(folder_id));
    while (must(st.step())) subs.push_back(st.text(0));
  }
  {
    auto st = must(db.prepare_cached("SELECT id FROM cfm_files WHERE folder_id = ?1"));
    must(st.bind_all(folder_id));
    while (must(st.step())) files.push_back(st.text(0));
  }
  for (const auto& s : subs) collect_tree(db, s, folders, files);
}

// Gives the id of the workspace's root folder, making it on first use. A later call with another
// name returns the existing root and does not rename it.
std::string ensure_root(ServerContext& ctx, const std::string& ws, const std::string& account, const std::string& name) {
  // The account that first names an unknown workspace becomes its owner. The access checks read
  // memberships, so without this row even that account would be refused.
  if (!teams::workspace_known(ctx.db(), ws)) teams::put_member(ctx.db(), {ws, account, "owner", nullptr});
  if (auto id = must(ctx.db().query_value<std::string>(
          "SELECT id FROM cfm_folders WHERE workspace_id = ?1 AND is_root = 1", ws)))
    return *id;
  const std::string id = new_id();
  must(ctx.db().execute("INSERT INTO cfm_folders(id, workspace_id, parent_id, name, is_root, owner_id, updated_at) "
                        "VALUES(?1, ?2, NULL, ?3, 1, ?4, ?5)",
                        id, ws, name.empty() ? std::string("Files") : name, account, ctx.now_ms()));
  return id;
}

}  // namespace

// A scripted status answers before the address is looked at, so the address stays unspent.
static bool answer_fault(const std::optional<Fault>& f, httplib::Response& res) {
  // A fault that carries only a cut returns false here: the handler then goes on, spends or looks
  // up the address as usual, and makes the cut itself.
  if (!f || !f->status) return false;
  res.status = *f->status;
  // A body the handler did not read leaves nothing else on the connection to trust.
  res.set_header("Connection", "close");
  if (f->body) res.set_content(*f->body, f->content_type);
  return true;
}

// Moves file bytes outside the dispatcher. The handlers run on the server's own threads, so they
// take the context's mutex around database work and let it go while bytes move; otherwise one slow
// transfer would hold up all other requests.
void serve_storage(httplib::Server& server, ServerContext& ctx) {
  // No cap on the body here, because it is streamed to disk; the size promised when the address
  // was issued is checked after the transfer.
  server.set_payload_max_length(std::numeric_limits<std::size_t>::max());
  // Slows a transfer to bytesPerSecond by sleeping after a piece: 65536 bytes at a rate of 1000000
  // give 65536 microseconds. A rate of 0 means no slowing. The rate is read again for each piece,
  // so a new setting also reaches a transfer already under way.
  auto throttle = [&ctx](std::size_t bytes) {
    std::int64_t rate;
    {
      std::lock_guard l(ctx.mutex());
      rate = setting(ctx.db(), "bytesPerSecond", 0);
    }
    // Sleeps after the block above has released the mutex, so other requests can use the database
    // meanwhile.
    if (rate > 0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(bytes) * 1'000'000 / rate));
  };
  // Works in three steps: check and spend the address under the mutex, stream the body to the
  // incoming folder without it, then take the mutex again to make the version current. Until the
  // last step the file goes on being served as before.
  server.Put(R"(/blob/([0-9a-f]+))", [&ctx, throttle](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& read) {
    // The route text is the same one register_files passes to add_storage_route; the two have to
    // stay equal.
    const auto fault = ctx.storage_fault("PUT /blob/{token}", req);
    if (answer_fault(fault, res)) return;
    const std::string token = req.matches[1].str();
    std::string file_id, blob;
    std::int64_t version = 0, size = 0;
    {
      std::lock_guard l(ctx.mutex());
      auto st = must(ctx.db().prepare_cached(
          "SELECT file_id, version, blob, size, expires_ms, used FROM cfm_tokens WHERE token = ?1 AND kind = 'put'"));
      must(st.bind_all(token));
      if (!must(st.step())) {
        res.status = 404;
        res.set_content(R"({"error":"not_found"})", "application/json");
        return;
      }
      file_id = st.text(0);
      version = st.int64(1);
      blob = st.text(2);
      size = st.int64(3);
      const bool expired = st.int64(4) < ctx.now_ms(), used = st.int64(5) != 0;
      // The values were copied out above; resetting ends the read of cfm_tokens before the same
      // table is updated.
      st.reset();
      if (expired || used) {
        res.status = 403;
        // An address that is both spent and past its time is reported as expired.
        res.set_content(Json{{"error", expired ? "expired" : "used"}}.dump(), "application/json");
        return;
      }
      // Spent under the same lock as the check, so two PUTs to one address cannot both get
      // through. It is spent before the bytes come, which means an upload that is cut or has the
      // wrong size needs a new address.
      must(ctx.db().execute("UPDATE cfm_tokens SET used = 1 WHERE token = ?1", token));
    }
    std::error_code ec;
    fs::create_directories(incoming_dir(ctx), ec);
    fs::create_directories(blobs_dir(ctx), ec);
    // Named after the blob id, which is new for each pending version, so uploads running side by
    // side do not write to the same file.
    const fs::path part = incoming_dir(ctx) / blob;
    std::int64_t got = 0;
    {
      // The inner block closes the stream, and with it flushes the last bytes, before the file is
      // renamed below.
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      // A cut stops taking bytes halfway and drops the connection.
      const bool cut = fault && fault->cut;
      read([&](const char* data, std::size_t n) {
        // The piece that would pass the halfway mark is refused whole. For a size of 1000 in
        // pieces of 300, the first is written and the second, which would make 600, stops the
        // read. Returning false is how the handler tells httplib to take no more.
        if (cut && got + static_cast<std::int64_t>(n) > size / 2) return false;
        out.write(data, static_cast<std::streamsize>(n));
        got += static_cast<std::int64_t>(n);
        throttle(n);
        return true;
      });
      if (cut) {
        out.close();
        fs::remove(part, ec);
        res.status = 500;
        res.set_header("Connection", "close");
        return;
      }
    }
    // Compares with the size given when the address was issued, which is also the size the quota
    // check used. On a mismatch the version stays pending and the file keeps the version it had.
    if (got != size) {
      fs::remove(part, ec);
      res.status = 400;
      res.set_content(R"({"error":"size_mismatch"})", "application/json");
      return;
    }
    // The bytes move before the rows change. The other way round, a download could be issued for a
    // blob that is not in its folder yet.
    fs::rename(part, blobs_dir(ctx) / blob, ec);
    std::lock_guard l(ctx.mutex());
    // One statement moves the mark: the arriving version gets current 1 and the others 0, while
    // stored keeps earlier arrivals. If version 2 arrives beside a stored version 1, current
    // becomes 0 and 1, and stored 1 and 1. The latest arrival is served, whatever its number.
    must(ctx.db().execute("UPDATE cfm_versions SET current = (version = ?2), stored = stored OR (version = ?2) WHERE file_id = ?1",
                          file_id, version));
    must(ctx.db().execute("UPDATE cfm_files SET version = ?2, updated_at = ?3 WHERE id = ?1", file_id, version, ctx.now_ms()));
    res.status = 200;
  });
  // Unlike an upload address, a download address is not spent by use: it can be fetched again
  // until it expires.
  server.Get(R"(/blob/([0-9a-f]+))", [&ctx, throttle](const httplib::Request& req, httplib::Response& res) {
    const auto fault = ctx.storage_fault("GET /blob/{token}", req);
    if (answer_fault(fault, res)) return;
    const bool cut = fault && fault->cut;
    const std::string token = req.matches[1].str();
    fs::path path;
    std::int64_t size = 0;
    {
      std::lock_guard l(ctx.mutex());
      auto st = must(ctx.db().prepare_cached("SELECT blob, size, expires_ms FROM cfm_tokens WHERE token = ?1 AND kind = 'get'"));
      must(st.bind_all(token));
      if (!must(st.step())) {
        res.status = 404;
        return;
      }
      if (st.int64(2) < ctx.now_ms()) {
        res.status = 403;
        res.set_content(R"({"error":"expired"})", "application/json");
        return;
      }
      path = blobs_dir(ctx) / st.text(0);
      size = st.int64(1);
    }
    // Shared with the content provider, which httplib calls after this handler has returned.
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*in) {
      res.status = 404;
      return;
    }
    // A cut promises the whole body, sends half of it and drops the connection.
    const std::size_t stop_at = cut ? static_cast<std::size_t>(size) / 2 : static_cast<std::size_t>(size);
    if (cut) res.set_header("Connection", "close");
    res.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                             [in, throttle, stop_at](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Returning false drops the connection. In a full transfer httplib
                               // stops asking once the whole length is sent, so this is reached
                               // only for a cut.
                               if (offset >= stop_at) return false;
                               length = std::min(length, stop_at - offset);
                               std::vector<char> buf(std::min<std::size_t>(length, 256 * 1024));
                               // Positions from the offset httplib asks for rather than relying on
                               // where the last read ended.
                               in->seekg(static_cast<std::streamoff>(offset));
                               in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                               const auto n = static_cast<std::size_t>(in->gcount());
                               // The file on disk is shorter than the recorded size, so the
                               // promised length cannot be met and the transfer is broken off.
                               if (n == 0) return false;
                               throttle(n);
                               return sink.write(buf.data(), n);
                             });
  });
}

}  // namespace files

namespace {

namespace fs = std::filesystem;
using files::FileRow;
using files::FolderRow;
using files::Level;

// Needs a request with a session. The control handlers have no use for it: those that need an
// account take it from the body.
std::string account_of(Request& req) { return req.session->identity_id; }

// Despite its name it also returns folders in the trash, which restore and purge rely on. Handlers
// that must not work inside the trash ask in_trash as well.
FolderRow live_folder(ServerContext& ctx, const std::string& id) {
  auto f = files::folder(ctx.db(), id);
  if (!f) throw ReplyNow{Reply::error(404, "not_found")};
  return *f;
}

// Gives 404 only for an unknown id. Files in the trash or still waiting for their bytes are
// returned, and the caller tests trashed_at or version where that matters.
FileRow any_file(ServerContext& ctx, const std::string& id) {
  auto f = files::file(ctx.db(), id);
  if (!f) throw ReplyNow{Reply::error(404, "not_found")};
  return *f;
}

// Whether the folder or one above it is in the trash.
bool in_trash(store::Db& db, std::optional<std::string> id) {
  // Trashing marks a single folder, so what lies below it is found to be in the trash by walking
  // up. With root/A/B and A trashed, B has no mark of its own but the next step reaches A and
  // answers true. A folder that no longer exists counts as trashed, and passing the root without a
  // mark answers false. The guard bounds the walk.
  for (int guard = 0; id && guard < 10000; ++guard) {
    auto f = files::folder(db, *id);
    if (!f) return true;
    if (f->trashed_at) return true;
    id = f->parent_id;
  }
  return false;
}

// Records whose bytes never came, once their address has expired.
void sweep_pending(ServerContext& ctx) {
  // The >= mirrors the PUT handler, which calls an address expired when its time is below now, so
  // a record is not swept while its address would still be accepted. A file with an earlier stored
  // version has a version above 0 and is left alone.
  auto st = must(ctx.db().prepare(
      "SELECT id FROM cfm_files f WHERE version = 0 AND NOT EXISTS (SELECT 1 FROM cfm_tokens t WHERE t.file_id = f.id "
      "AND t.kind = 'put' AND t.expires_ms >= ?1)"));
  must(st.bind_all(ctx.now_ms()));
  std::vector<std::string> gone;
  while (must(st.step())) gone.push_back(st.text(0));
  // Assigning an empty statement releases the finished query before the rows it read are deleted.
  st = store::Stmt();
  for (const auto& id : gone) files::remove_file_rows(ctx, id);
}

// Runs a query whose first column is a file id and keeps its order. Rows of workspaces the account
// cannot see are dropped here, which is why callers may pass queries that are not limited to one
// workspace.
Json files_where(ServerContext& ctx, const std::string& account, const std::string& sql, const std::string& arg) {
  Json out = Json::array();
  std::vector<std::string> ids;
  {
    auto st = must(ctx.db().prepare(sql));
    // Binding depends on the text: a query without ?1 takes no argument, and arg is then ignored.
    if (sql.find("?1") != std::string::npos) must(st.bind_all(arg));
    while (must(st.step())) ids.push_back(st.text(0));
  }
  for (const auto& id : ids) {
    auto f = files::file(ctx.db(), id);
    if (f && files::level_of(ctx.db(), account, f->workspace_id) != Level::none)
      out.push_back(files::file_json(ctx, *f, account));
  }
  return out;
}

// The folder counterpart of files_where, with the same rules for the query, the argument and the
// access filter.
Json folders_where(ServerContext& ctx, const std::string& account, const std::string& sql, const std::string& arg) {
  Json out = Json::array();
  std::vector<std::string> ids;
  {
    auto st = must(ctx.db().prepare(sql));
    if (sql.find("?1") != std::string::npos) must(st.bind_all(arg));
    while (must(st.step())) ids.push_back(st.text(0));
  }
  for (const auto& id : ids) {
    auto f = files::folder(ctx.db(), id);
    if (f && files::level_of(ctx.db(), account, f->workspace_id) != Level::none) out.push_back(files::folder_json(*f));
  }
  return out;
}

// The record starts at version 0, which keeps it out of the listings. An upload's PUT or the seed
// route raises the version later.
std::string new_file(ServerContext& ctx, const std::string& ws, const std::string& folder_id, const std::string& name,
                     const std::string& account) {
  const std::string id = files::new_id();
  must(ctx.db().execute("INSERT INTO cfm_files(id, workspace_id, folder_id, name, owner_id, updated_at) "
                        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                        id, ws, folder_id, name, account, ctx.now_ms()));
  return id;
}

// 0 is a valid size. A negative number, a fraction such as 1.5 or a number sent as a string is
// refused before any record is made.
std::int64_t size_arg(const Json& body) {
  if (!body.contains("size") || !body["size"].is_number_integer() || body["size"].get<std::int64_t>() < 0)
    throw InvalidBody{"\"size\" must be a whole number of bytes"};
  return body["size"].get<std::int64_t>();
}

}  // namespace

void register_files(ServerContext& ctx) {
  ctx.add_storage_route("PUT /blob/{token}");
  ctx.add_storage_route("GET /blob/{token}");
  ctx.schema(files::kSchema, {"cfm_folders", "cfm_files", "cfm_versions", "cfm_tokens", "cfm_stars", "cfm_recent",
                              "cfm_settings"});
  std::error_code ec;
  // Parts left by uploads that an earlier run did not finish are of no use, since their addresses
  // were spent. This runs while the groups register, before the listeners open, so no upload is in
  // progress; the PUT handler makes the folder again.
  fs::remove_all(files::incoming_dir(ctx), ec);
  // Empties only the workspaces the account owns; files it put into other people's workspaces stay
  // there. It depends on the membership rows still being present, as owned_workspaces finds the
  // workspaces through them.
  ctx.on_account_delete([&ctx](store::Db& db, const std::string& account) {
    for (const auto& ws : teams::owned_workspaces(db, account)) {
      std::vector<std::string> ids;
      auto st = must(db.prepare("SELECT id FROM cfm_files WHERE workspace_id = ?1"));
      must(st.bind_all(ws));
      while (must(st.step())) ids.push_back(st.text(0));
      st = store::Stmt();
      for (const auto& id : ids) files::remove_file_rows(ctx, id);
      // Folders go in one statement because nothing on disk belongs to them, while files had to be
      // removed one by one for their blobs.
      must(db.execute("DELETE FROM cfm_folders WHERE workspace_id = ?1", ws));
    }
    must(db.execute("DELETE FROM cfm_stars WHERE account_id = ?1", account));
    must(db.execute("DELETE FROM cfm_recent WHERE account_id = ?1", account));
  });

  // ---- reading -------------------------------------------------------------------------------
  ctx.api("GET /v1/cfm/list", [&ctx](Request& req) {
    const std::string account = account_of(req);
    // Listing is the moment when abandoned uploads are cleared away; no timer does it.
    sweep_pending(ctx);
    const auto ws = req.query("workspaceId");
    const auto parent = req.query("parentId");
    // Without a parent the answer is the root folders themselves, with an empty file list. The
    // client then lists a root's contents by passing its id as parentId. Without a workspace
    // either, the roots of all workspaces the account can see are returned.
    if (!parent) {
      if (ws) files::need(ctx.db(), account, *ws, Level::read);
      return Reply::json(200, {{"folders", ws ? folders_where(ctx, account,
                                                              "SELECT id FROM cfm_folders WHERE is_root = 1 AND "
                                                              "workspace_id = ?1", *ws)
                                              : folders_where(ctx, account,
                                                              "SELECT id FROM cfm_folders WHERE is_root = 1 ORDER BY rowid",
                                                              "")},
                               {"files", Json::array()}});
    }
    const auto f = live_folder(ctx, *parent);
    if (ws && *ws != f.workspace_id) throw ReplyNow{Reply::error(404, "not_found")};
    files::need(ctx.db(), account, f.workspace_id, Level::read);
    // Also refuses a folder that has no trash mark but lies below one that does, so the contents
    // of a trashed folder cannot be listed through a subfolder's id.
    if (in_trash(ctx.db(), f.id)) throw ReplyNow{Reply::error(404, "not_found")};
    return Reply::json(
        200, {{"folders", folders_where(ctx, account,
                                        "SELECT id FROM cfm_folders WHERE parent_id = ?1 AND trashed_at IS NULL ORDER BY name",
                                        f.id)},
              {"files", files_where(ctx, account,
                                    "SELECT id FROM cfm_files WHERE folder_id = ?1 AND trashed_at IS NULL AND version > 0 "
                                    "ORDER BY name",
                                    f.id)}});
  });
  // Narrows a query to one workspace when the request names it, after checking access. The base
  // must already have a WHERE clause, since " AND workspace_id = ?1" is put on its end. Without a
  // workspace the query has no ?1 and the empty argument goes unused.
  auto scoped = [&ctx](Request& req, const std::string& base) {
    const auto ws = req.query("workspaceId");
    if (ws) files::need(ctx.db(), account_of(req), *ws, Level::read);
    return std::make_pair(ws ? base + " AND workspace_id = ?1" : base, ws.value_or(""));
  };
  ctx.api("GET /v1/cfm/starred", [&ctx](Request& req) {
    const std::string account = account_of(req);
    const auto ws = req.query("workspaceId");
    if (ws) files::need(ctx.db(), account, *ws, Level::read);
    Json out = Json::array();
    // The stars of the account come oldest first, and files_where has already dropped those in
    // workspaces it can no longer see.
    for (auto& f : files_where(ctx, account, "SELECT file_id FROM cfm_stars WHERE account_id = ?1 ORDER BY rowid", account)) {
      if (ws && f["workspaceId"] != *ws) continue;
      auto row = files::file(ctx.db(), f["id"].get<std::string>());
      // The row was found a moment ago by files_where, so it can be dereferenced. Trashing keeps
      // the star row, and a restored file shows up here again.
      if (row->trashed_at || row->version == 0 || in_trash(ctx.db(), row->folder_id)) continue;
      out.push_back(f);
    }
    return Reply::json(200, {{"files", out}});
  });
  // Lists what carries a trash mark of its own. The contents of a trashed folder do not appear
  // beside it, because only the folder was marked.
  ctx.api("GET /v1/cfm/trash", [&ctx, scoped](Request& req) {
    const auto [fsql, farg] = scoped(req, "SELECT id FROM cfm_folders WHERE trashed_at IS NOT NULL");
    const auto [lsql, larg] = scoped(req, "SELECT id FROM cfm_files WHERE trashed_at IS NOT NULL AND version > 0");
    return Reply::json(200, {{"folders", folders_where(ctx, account_of(req), fsql, farg)},
                             {"files", files_where(ctx, account_of(req), lsql, larg)}});
  });
  ctx.api("GET /v1/cfm/recent", [&ctx](Request& req) {
    const std::string account = account_of(req);
    const auto ws = req.query("workspaceId");
    if (ws) files::need(ctx.db(), account, *ws, Level::read);
    std::vector<std::string> ids;
    {
      // Repeated uses fold into one entry placed by its newest row: using A, B and then A again
      // gives A, B. Ordering by rowid rather than by time keeps two uses within one millisecond in
      // order.
      auto st = must(ctx.db().prepare(
          "SELECT file_id FROM cfm_recent WHERE account_id = ?1 GROUP BY file_id ORDER BY MAX(rowid) DESC LIMIT 50"));
      must(st.bind_all(account));
      while (must(st.step())) ids.push_back(st.text(0));
    }
    Json out = Json::array();
    for (const auto& id : ids) {
      auto f = files::file(ctx.db(), id);
      // Filtering comes after the limit of 50, so the answer can be shorter than that even when
      // older entries would qualify.
      if (!f || f->trashed_at || f->version == 0 || (ws && f->workspace_id != *ws)) continue;
      // The entry may date from a time when the account still had access to the workspace.
      if (files::level_of(ctx.db(), account, f->workspace_id) == Level::none) continue;
      out.push_back(files::file_json(ctx, *f, account));
    }
    return Reply::json(200, {{"files", out}});
  });
  ctx.api("GET /v1/cfm/usage", [&ctx](Request& req) {
    return Reply::json(200, {{"bytesStored", files::usage_seen_by(ctx.db(), account_of(req))}});
  });

  // ---- folders -------------------------------------------------------------------------------
  ctx.api("POST /v1/cfm/folders/ensure-root", [&ctx](Request& req) {
    Json body = req.object();
    const std::string ws = need_string(body, "workspaceId");
    // Comes before the access check, because for an unknown workspace this call makes the account
    // its owner; checked first, that account would get 403.
    const std::string id = files::ensure_root(ctx, ws, account_of(req), need_string(body, "name"));
    files::need(ctx.db(), account_of(req), ws, Level::read);
    return Reply::json(200, {{"folder", files::folder_json(live_folder(ctx, id))}});
  });
  ctx.api("POST /v1/cfm/folders", [&ctx](Request& req) {
    Json body = req.object();
    const std::string ws = need_string(body, "workspaceId");
    const std::string name = need_string(body, "name");
    files::need(ctx.db(), account_of(req), ws, Level::write);
    files::valid_name(name);
    std::string parent;
    // Without a parentId the folder goes into the workspace's root, which is made if need be. A
    // given parent has to belong to the same workspace.
    if (auto p = opt_string(body, "parentId")) {
      const auto f = live_folder(ctx, *p);
      if (f.workspace_id != ws) throw ReplyNow{Reply::error(404, "not_found")};
      parent = f.id;
    } else {
      parent = files::ensure_root(ctx, ws, account_of(req), "Files");
    }
    const std::string id = files::new_id();
    must(ctx.db().execute("INSERT INTO cfm_folders(id, workspace_id, parent_id, name, owner_id, updated_at) "
                          "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                          id, ws, parent, name, account_of(req), ctx.now_ms()));
    return Reply::json(200, {{"folder", files::folder_json(live_folder(ctx, id))}});
  });
  ctx.api("PATCH /v1/cfm/folders/{id}", [&ctx](Request& req) {
    Json body = req.object();
    auto f = live_folder(ctx, req.params.at("id"));
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::write);
    // One request either renames or moves. When both fields are sent, the name wins and parentId
    // is not looked at.
    if (body.contains("name")) {
      const std::string name = need_string(body, "name");
      files::valid_name(name);
      must(ctx.db().execute("UPDATE cfm_folders SET name = ?2, updated_at = ?3 WHERE id = ?1", f.id, name, ctx.now_ms()));
    } else {
      const std::string target = need_string(body, "parentId");
      const auto t = live_folder(ctx, target);
      // The root keeps its place, since it is where restored items go when their own folder is
      // gone or in the trash. Moves between workspaces are refused because the contents' rows hold
      // the old workspace id.
      if (t.workspace_id != f.workspace_id || f.root) throw ReplyNow{Reply::error(403, "forbidden")};
      // Walks from the target up to the root, looking for the folder being moved. With B inside A,
      // moving A into B starts at B, reaches A and gives 409. Moving a folder into itself is
      // caught at the first step. The walk itself and collect_tree both depend on there being no
      // cycles.
      for (std::optional<std::string> up = t.id; up; up = files::folder(ctx.db(), *up)->parent_id)
        if (*up == f.id) throw ReplyNow{Reply::error(409, "cycle")};
      must(ctx.db().execute("UPDATE cfm_folders SET parent_id = ?2, updated_at = ?3 WHERE id = ?1", f.id, t.id,
                            ctx.now_ms()));
    }
    return Reply::json(200, {{"folder", files::folder_json(live_folder(ctx, f.id))}});
  });
  // Marks this one folder and leaves its contents untouched, so restoring it brings everything
  // back as it was, including items that were trashed separately before.
  ctx.api("DELETE /v1/cfm/folders/{id}", [&ctx](Request& req) {
    auto f = live_folder(ctx, req.params.at("id"));
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::write);
    if (f.root) throw ReplyNow{Reply::error(403, "forbidden")};
    must(ctx.db().execute("UPDATE cfm_folders SET trashed_at = ?2 WHERE id = ?1", f.id, ctx.now_ms()));
    return Reply::json(200, {{"ok", true}});
  });
  ctx.api("POST /v1/cfm/folders/{id}/restore", [&ctx](Request& req) {
    auto f = live_folder(ctx, req.params.at("id"));
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::write);
    std::string parent = f.parent_id.value_or("");
    // Asks about the parent and not the folder, which is itself still marked. If A and then its
    // subfolder B were trashed, restoring B alone puts it under the root, as it would otherwise
    // stay hidden inside A.
    if (!f.root && (parent.empty() || in_trash(ctx.db(), parent)))
      parent = files::ensure_root(ctx, f.workspace_id, account_of(req), "Files");
    // NULLIF turns the empty string back into NULL, so a root folder keeps having no parent.
    must(ctx.db().execute("UPDATE cfm_folders SET trashed_at = NULL, parent_id = NULLIF(?2, '') WHERE id = ?1", f.id,
                          parent));
    return Reply::json(200, {{"folder", files::folder_json(live_folder(ctx, f.id))}});
  });
  ctx.api("DELETE /v1/cfm/folders/{id}/purge", [&ctx](Request& req) {
    auto f = live_folder(ctx, req.params.at("id"));
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::write);
    // The folder needs a mark of its own; lying below a trashed folder is not enough.
    if (!f.trashed_at) throw ReplyNow{Reply::error(409, "not_in_trash")};
    std::vector<std::string> folders, file_ids;
    files::collect_tree(ctx.db(), f.id, folders, file_ids);
    // All locks are checked before anything is removed, so one file locked by somebody else leaves
    // the whole tree intact.
    for (const auto& id : file_ids) {
      auto row = files::file(ctx.db(), id);
      if (row) files::not_locked_by_other(ctx, *row, account_of(req));
    }
    for (const auto& id : file_ids) files::remove_file_rows(ctx, id);
    for (const auto& id : folders) must(ctx.db().execute("DELETE FROM cfm_folders WHERE id = ?1", id));
    return Reply::json(200, {{"ok", true}});
  });

  // ---- files ---------------------------------------------------------------------------------
  ctx.api("POST /v1/cfm/files", [&ctx](Request& req) {
    Json body = req.object();
    const std::string ws = need_string(body, "workspaceId");
    const std::string folder_id = need_string(body, "folderId");
    const std::string name = need_string(body, "name");
    const std::int64_t size = size_arg(body);
    const std::string type = need_string(body, "contentType");
    files::need(ctx.db(), account_of(req), ws, Level::write);
    files::valid_name(name);
    const auto f = live_folder(ctx, folder_id);
    if (f.workspace_id != ws || in_trash(ctx.db(), f.id)) throw ReplyNow{Reply::error(404, "not_found")};
    files::check_quota(ctx, ws, size);
    const std::string id = new_file(ctx, ws, f.id, name, account_of(req));
    const std::string url = files::pending_version(ctx, id, size, type);
    // The recent list skips files at version 0, so the entry shows up there only once the bytes
    // have come.
    files::touch_recent(ctx.db(), account_of(req), id, ctx.now_ms());
    return Reply::json(200, {{"uploadUrl", url}, {"file", files::file_json(ctx, any_file(ctx, id), account_of(req))}});
  });
  // Opens an upload beside the version being served. For a file at version 1 the reply still says
  // 1, and the number changes when the PUT succeeds. The lock is checked here, when the address is
  // issued, and the PUT handler does not ask about it again.
  ctx.api("POST /v1/cfm/files/{id}/version", [&ctx](Request& req) {
    Json body = req.object();
    const std::int64_t size = size_arg(body);
    const std::string type = need_string(body, "contentType");
    auto f = any_file(ctx, req.params.at("id"));
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::write);
    files::not_locked_by_other(ctx, f, account_of(req));
    // The full new size is charged, because older versions stay stored: replacing 100 bytes with
    // 150 needs room for 150, not 50.
    files::check_quota(ctx, f.workspace_id, size);
    const std::string url = files::pending_version(ctx, f.id, size, type);
    return Reply::json(200, {{"uploadUrl", url}, {"file", files::file_json(ctx, f, account_of(req))}});
  });
  // Answers with an address for the bytes that are current now; a version that arrives later does
  // not change what the address serves. Issuing it already counts as a recent use, fetched or not.
  ctx.api("GET /v1/cfm/files/{id}/download", [&ctx](Request& req) {
    auto f = any_file(ctx, req.params.at("id"));
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::read);
    if (f.version == 0) throw ReplyNow{Reply::error(404, "not_found")};
    auto blob = must(ctx.db().query_value<std::string>("SELECT blob FROM cfm_versions WHERE file_id = ?1 AND current = 1", f.id));
    const std::int64_t size = files::current_size(ctx.db(), f.id);
    const std::string token = files::issue_token(ctx, "get", f.id, f.version, blob.value_or(""), size);
    files::touch_recent(ctx.db(), account_of(req), f.id, ctx.now_ms());
    return Reply::json(200, {{"downloadUrl", files::storage_url(ctx, token)}, {"size", size}, {"name", f.name}});
  });
  ctx.api("PATCH /v1/cfm/files/{id}", [&ctx](Request& req) {
    Json body = req.object();
    auto f = any_file(ctx, req.params.at("id"));
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::write);
    files::not_locked_by_other(ctx, f, account_of(req));
    // As with folders, a request that carries both a name and a folder is taken as a rename.
    if (body.contains("name")) {
      const std::string name = need_string(body, "name");
      files::valid_name(name);
      must(ctx.db().execute("UPDATE cfm_files SET name = ?2, updated_at = ?3 WHERE id = ?1", f.id, name, ctx.now_ms()));
    } else {
      const auto t = live_folder(ctx, need_string(body, "folderId"));
      if (t.workspace_id != f.workspace_id) throw ReplyNow{Reply::error(403, "forbidden")};
      must(ctx.db().execute("UPDATE cfm_files SET folder_id = ?2, updated_at = ?3 WHERE id = ?1", f.id, t.id, ctx.now_ms()));
    }
    return Reply::json(200, {{"file", files::file_json(ctx, any_file(ctx, f.id), account_of(req))}});
  });
  ctx.api("DELETE /v1/cfm/files/{id}", [&ctx](Request& req) {
    auto f = any_file(ctx, req.params.at("id"));
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::write);
    if (f.version == 0) {  // a record whose bytes never came: gone at once
      files::remove_file_rows(ctx, f.id);
      return Reply::json(200, {{"ok", true}});
    }
    // Checked after the pending case, so a record without bytes can be dropped even under a lock.
    files::not_locked_by_other(ctx, f, account_of(req));
    must(ctx.db().execute("UPDATE cfm_files SET trashed_at = ?2 WHERE id = ?1", f.id, ctx.now_ms()));
    return Reply::json(200, {{"ok", true}});
  });
  ctx.api("DELETE /v1/cfm/files/{id}/purge", [&ctx](Request& req) {
    auto f = any_file(ctx, req.params.at("id"));
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::write);
    // The lock is tested before the trash mark. Both refusals are 409, and a file that is locked
    // and not in the trash answers "file_locked".
    files::not_locked_by_other(ctx, f, account_of(req));
    if (!f.trashed_at) throw ReplyNow{Reply::error(409, "not_in_trash")};
    files::remove_file_rows(ctx, f.id);
    return Reply::json(200, {{"ok", true}});
  });
  ctx.api("PATCH /v1/cfm/files/{id}/star", [&ctx](Request& req) {
    Json body = req.object();
    const bool starred = need_bool(body, "starred");
    auto f = any_file(ctx, req.params.at("id"));
    // Reading is enough, as a star belongs to the account and changes nothing that others see.
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::read);
    if (starred) {
      // The primary key covers account and file, so starring twice leaves one row and is not an
      // error.
      must(ctx.db().execute("INSERT OR IGNORE INTO cfm_stars(account_id, file_id) VALUES(?1, ?2)", account_of(req), f.id));
    } else {
      must(ctx.db().execute("DELETE FROM cfm_stars WHERE account_id = ?1 AND file_id = ?2", account_of(req), f.id));
    }
    return Reply::json(200, {{"file", files::file_json(ctx, f, account_of(req))}});
  });
  // Takes a lock for a named holder, or extends it when the same holder asks again.
  ctx.api("POST /v1/cfm/files/{id}/lock", [&ctx](Request& req) {
    Json body = req.object();
    const std::string holder = need_string(body, "holder");
    auto f = any_file(ctx, req.params.at("id"));
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::write);
    // Compares holders, unlike the checks on changes, which compare accounts. A second device of
    // the same account is therefore refused the lock while the first one's is live.
    if (files::lock_live(ctx, f) && f.lock_owner != holder) throw ReplyNow{Reply::error(409, "file_locked")};
    // Minutes become milliseconds: the default 30 gives 1800000. The time runs from now, so a
    // renewal does not add to what was left.
    const std::int64_t until = ctx.now_ms() + files::setting(ctx.db(), "lockMinutes", 30) * 60'000;
    must(ctx.db().execute("UPDATE cfm_files SET lock_owner = ?2, lock_expires = ?3, lock_account = ?4 WHERE id = ?1", f.id,
                          holder, until, account_of(req)));
    return Reply::json(200, {{"file", files::file_json(ctx, any_file(ctx, f.id), account_of(req))}});
  });
  ctx.api("POST /v1/cfm/files/{id}/unlock", [&ctx](Request& req) {
    Json body = req.object();
    const std::string holder = need_string(body, "holder");
    auto f = any_file(ctx, req.params.at("id"));
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::write);
    // Only a live lock can refuse. Unlocking a file that has no lock, or whose lock has run out,
    // succeeds for whoever may write.
    if (files::lock_live(ctx, f) && f.lock_owner != holder) throw ReplyNow{Reply::error(409, "not_lock_holder")};
    must(ctx.db().execute("UPDATE cfm_files SET lock_owner = NULL, lock_expires = NULL, lock_account = NULL WHERE id = ?1",
                          f.id));
    return Reply::json(200, {{"ok", true}});
  });
  ctx.api("POST /v1/cfm/files/{id}/restore", [&ctx](Request& req) {
    auto f = any_file(ctx, req.params.at("id"));
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::write);
    std::string folder = f.folder_id;
    // The file's own mark is cleared below, but it would remain hidden if its folder, or one above
    // it, were still in the trash; it then moves to the root.
    if (in_trash(ctx.db(), folder)) folder = files::ensure_root(ctx, f.workspace_id, account_of(req), "Files");
    must(ctx.db().execute("UPDATE cfm_files SET trashed_at = NULL, folder_id = ?2 WHERE id = ?1", f.id, folder));
    return Reply::json(200, {{"file", files::file_json(ctx, any_file(ctx, f.id), account_of(req))}});
  });
  // No bytes are copied here. The caller gets one address to read from and one to write to, and
  // the new file stays pending until the bytes are sent to dstUrl.
  ctx.api("POST /v1/cfm/files/{id}/copy", [&ctx](Request& req) {
    Json body = req.object();
    const std::string ws = need_string(body, "workspaceId");
    const std::string folder_id = need_string(body, "folderId");
    auto f = any_file(ctx, req.params.at("id"));
    // The two workspaces are judged separately: reading suffices at the source, unless its
    // permissions forbid copies, and writing is needed at the target.
    files::need(ctx.db(), account_of(req), f.workspace_id, Level::read);
    if (files::no_copy(ctx.db(), account_of(req), f.workspace_id)) throw ReplyNow{Reply::error(403, "forbidden")};
    files::need(ctx.db(), account_of(req), ws, Level::write);
    const auto t = live_folder(ctx, folder_id);
    if (t.workspace_id != ws || f.version == 0) throw ReplyNow{Reply::error(404, "not_found")};
    const std::int64_t size = files::current_size(ctx.db(), f.id);
    files::check_quota(ctx, ws, size);
    auto blob = must(ctx.db().query_value<std::string>("SELECT blob FROM cfm_versions WHERE file_id = ?1 AND current = 1", f.id));
    auto type = must(ctx.db().query_value<std::string>("SELECT content_type FROM cfm_versions WHERE file_id = ?1 AND current = 1", f.id));
    // The same size goes into both addresses, so what is read from srcUrl has the length that the
    // PUT to dstUrl expects.
    const std::string src = files::storage_url(ctx, files::issue_token(ctx, "get", f.id, f.version, blob.value_or(""), size));
    const std::string id = new_file(ctx, ws, t.id, f.name, account_of(req));
    const std::string dst = files::pending_version(ctx, id, size, type.value_or("application/octet-stream"));
    return Reply::json(200, {{"srcUrl", src}, {"dstUrl", dst}, {"file", files::file_json(ctx, any_file(ctx, id), account_of(req))}});
  });

  // ---- control face --------------------------------------------------------------------------
  ctx.control("POST /control/files/seed", [&ctx](Request& req) {
    Json body = req.object();
    const std::string account = need_string(body, "accountId");
    const std::string ws = need_string(body, "workspaceId");
    std::string parent = opt_string(body, "parentId").value_or("");
    if (parent.empty()) parent = files::ensure_root(ctx, ws, account, "Files");
    if (!body.contains("items") || !body["items"].is_array()) throw InvalidBody{"\"items\" must be a list"};
    Json made = Json::array();
    fs::create_directories(files::blobs_dir(ctx));
    for (const auto& item : body["items"]) {
      const std::string name = need_string(item, "name");
      if (item.value("folder", false)) {
        const std::string id = files::new_id();
        must(ctx.db().execute("INSERT INTO cfm_folders(id, workspace_id, parent_id, name, owner_id, updated_at) "
                              "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                              id, ws, parent, name, account, ctx.now_ms()));
        made.push_back({{"id", id}, {"name", name}, {"folder", true}});
        continue;
      }
      std::string content = item.value("content", std::string());
      // A size without content stands for that many filler bytes: 5 gives "xxxxx". When both are
      // given, the content decides.
      if (item.contains("size") && !item.contains("content")) content.assign(item["size"].get<std::size_t>(), 'x');
      const std::string id = new_file(ctx, ws, parent, name, account);
      const std::string blob = files::new_id();
      // The temporary stream is closed at the end of this statement, so the bytes are written out
      // before the rows below name the blob.
      std::ofstream(files::blobs_dir(ctx) / blob, std::ios::binary) << content;
      // Sets by hand what a successful PUT would have left: version 1, both current and stored,
      // with the real length. The file row is raised to version 1 right after, or it would count
      // as pending and be swept.
      must(ctx.db().execute("INSERT INTO cfm_versions(file_id, version, blob, size, content_type, current, stored) "
                            "VALUES(?1, 1, ?2, ?3, 'application/octet-stream', 1, 1)",
                            id, blob, static_cast<std::int64_t>(content.size())));
      must(ctx.db().execute("UPDATE cfm_files SET version = 1 WHERE id = ?1", id));
      made.push_back({{"id", id}, {"name", name}, {"folder", false}});
    }
    // Looked up again because a request that names its own parent has not asked for the root
    // before.
    return Reply::json(200, {{"items", made}, {"rootId", files::ensure_root(ctx, ws, account, "Files")}});
  });
  ctx.control("PUT /control/files/settings", [&ctx](Request& req) {
    Json body = req.object();
    // Only these four keys are taken and others are ignored. A key missing from the body keeps its
    // earlier value, or the default if it was never set.
    for (const char* key : {"quotaBytes", "lockMinutes", "urlLifetimeMs", "bytesPerSecond"})
      if (body.contains(key))
        must(ctx.db().execute("INSERT INTO cfm_settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                              "excluded.value",
                              std::string(key), need_int(body, key)));
    return Reply::json(200, {{"ok", true}});
  });
  ctx.control("POST /control/files/{id}/lock", [&ctx](Request& req) {
    Json body = req.object();
    auto f = any_file(ctx, req.params.at("id"));
    // With 0 minutes the expiry equals now, which lock_live treats as over, so a test can leave an
    // expired lock on a file. The limit in lockMinutes is not used here.
    const std::int64_t minutes = body.contains("minutes") ? need_int(body, "minutes") : 30;
    must(ctx.db().execute("UPDATE cfm_files SET lock_owner = ?2, lock_expires = ?3, lock_account = '' WHERE id = ?1", f.id,
                          need_string(body, "holder"), ctx.now_ms() + minutes * 60'000));
    return Reply::json(200, {{"ok", true}});
  });
  // Writes the membership directly, so a test can give an account any role and permissions, which
  // level_of reads on the next request.
  ctx.control("PUT /control/files/access", [&ctx](Request& req) {
    Json body = req.object();
    teams::put_member(ctx.db(), {need_string(body, "workspaceId"), need_string(body, "accountId"),
                                 need_string(body, "role"), body.value("permissions", Json(nullptr))});
    return Reply::json(200, {{"ok", true}});
  });
  // Shows the raw state of a workspace in order of creation, with trashed items and pending
  // uploads included. A missing workspaceId is read as an empty id.
  ctx.control("GET /control/files/tree", [&ctx](Request& req) {
    const std::string ws = req.query("workspaceId").value_or("");
    Json folders = Json::array(), list = Json::array();
    {
      auto st = must(ctx.db().prepare("SELECT id FROM cfm_folders WHERE workspace_id = ?1 ORDER BY rowid"));
      must(st.bind_all(ws));
      while (must(st.step())) {
        auto f = *files::folder(ctx.db(), st.text(0));
        Json j = files::folder_json(f);
        // Tells only of the folder's own mark; a folder below a trashed one shows false.
        j["trashed"] = f.trashed_at.has_value();
        j["root"] = f.root;
        folders.push_back(j);
      }
    }
    {
      auto st = must(ctx.db().prepare("SELECT id FROM cfm_files WHERE workspace_id = ?1 ORDER BY rowid"));
      must(st.bind_all(ws));
      while (must(st.step())) {
        auto f = *files::file(ctx.db(), st.text(0));
        Json j = files::file_json(ctx, f, "");
        j["trashed"] = f.trashed_at.has_value();
        j["pending"] = f.version == 0;
        // Counts pending versions as well, so it can be higher than the number of versions whose
        // bytes are stored.
        j["versions"] = must(ctx.db().query_value<std::int64_t>("SELECT COUNT(*) FROM cfm_versions WHERE file_id = ?1", f.id))
                            .value_or(0);
        list.push_back(j);
      }
    }
    return Reply::json(200, {{"folders", folders}, {"files", list}});
  });
  // Returns the bytes being served now, without an address or an access check and read whole into
  // memory. A file that is unknown or still pending has no current version and gives 404.
  ctx.control("GET /control/files/{id}/content", [&ctx](Request& req) {
    auto blob = must(ctx.db().query_value<std::string>("SELECT blob FROM cfm_versions WHERE file_id = ?1 AND current = 1",
                                                       req.params.at("id")));
    if (!blob) return Reply::error(404, "not_found");
    std::ifstream in(files::blobs_dir(ctx) / *blob, std::ios::binary);
    Reply r;
    r.status = 200;
    r.content_type = "application/octet-stream";
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
  });
}

}  // namespace zv::standin

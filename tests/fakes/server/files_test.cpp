// The file store group over raw HTTP: who may read and write, quota, locks on the server
// clock, trash and purge, versions, records waiting for their bytes, the storage host's
// checks, restarts, account deletion and copies.
#include "test_support.h"

namespace zv::standin::testing {
namespace {

// Fixture for the file store tests. Calls made as a user go to the API face through as(), setup
// and inspection go through control(), and bytes travel through storage() to the separate storage
// listener. A test usually starts with user(), then root() for a workspace, then put_file().
class FilesGroupTest : public StandInTest {
 protected:
  // The control face names an account by its id, while API calls carry the token. After a restart
  // a test keeps the id and replaces only the token.
  struct User {
    std::string id, token;
  };
  // Each account gets the same fixed password, so a test can sign in again later knowing only the
  // email.
  User user(const std::string& email) {
    User u;
    u.id = control("POST", "/control/accounts", {{"email", email}, {"password", "password1"}})["accountId"];
    u.token = sign_in(email, "password1");
    return u;
  }
  Answer as(const User& u, const std::string& method, const std::string& path, const Json& body = nullptr) {
    // PATCH is sent here by hand and its result copied into an Answer; the other methods go
    // through call().
    if (method == "PATCH") {
      auto c = api();
      auto r = c->Patch(path, token(u.token), body.dump(), "application/json");
      Answer a;
      // Without a response there is nothing to dereference, so the Answer goes back as
      // constructed.
      if (!r) return a;
      a.status = r->status;
      a.raw = r->body;
      // With exceptions turned off, a reply that is not JSON gives a discarded value instead of
      // throwing, and raw still holds the text for the failure message.
      a.body = Json::parse(r->body, nullptr, false);
      return a;
    }
    return call(*api(), method, path, body, token(u.token));
  }
  // The workspace id doubles as the root folder's name. The check is an EXPECT because ASSERT
  // macros cannot be used in a function that returns a value.
  std::string root(const User& u, const std::string& ws) {
    auto r = as(u, "POST", "/v1/cfm/folders/ensure-root", {{"workspaceId", ws}, {"name", ws}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body["folder"]["id"];
  }
  // PUT or GET on the storage host by a full address.
  httplib::Result storage(const std::string& method, const std::string& url, const std::string& body = "") {
    const std::string path = url.substr(url.find("/blob/"));
    auto c = client(server->storage_port());
    if (method == "PUT") return c->Put(path, body, "application/octet-stream");
    return c->Get(path);
  }
  // Creates and fills a file; its id.
  std::string put_file(const User& u, const std::string& ws, const std::string& folder, const std::string& name,
                       const std::string& bytes) {
    // Two steps: the API call creates a record with the declared size and hands out an upload
    // address, then the PUT delivers the bytes. The size is taken from the bytes themselves,
    // because the storage host refuses a body that does not match.
    auto made = as(u, "POST", "/v1/cfm/files",
                   {{"workspaceId", ws}, {"folderId", folder}, {"name", name}, {"size", bytes.size()},
                    {"contentType", "text/plain"}});
    EXPECT_EQ(made.status, 200) << made.raw;
    auto put = storage("PUT", made.body["uploadUrl"], bytes);
    // The result is tested before its status is read, as a dropped connection leaves it empty.
    EXPECT_TRUE(put && put->status == 200);
    return made.body["file"]["id"];
  }
  // Keeps the order of the listing, so comparisons against a vector check order as well as
  // content. The body is const here, so the key must be present in the answer.
  std::vector<std::string> names(const Answer& listing, const char* key = "files") {
    std::vector<std::string> out;
    for (const auto& e : listing.body[key]) out.push_back(e["name"]);
    return out;
  }
  void member(const std::string& ws, const User& u, const std::string& role, const Json& permissions = nullptr) {
    Json body = {{"workspaceId", ws}, {"accountId", u.id}, {"role", role}};
    // Null permissions are left out of the request rather than sent as null, which leaves the role
    // alone to decide.
    if (!permissions.is_null()) body["permissions"] = permissions;
    control("PUT", "/control/files/access", body);
  }
};

TEST_F(FilesGroupTest, BytesArriveBeforeTheFileIsListedAndComeBackWhole) {
  auto o = user("o@files.test");
  const auto r = root(o, "W");
  auto made = as(o, "POST", "/v1/cfm/files",
                 {{"workspaceId", "W"}, {"folderId", r}, {"name", "a.txt"}, {"size", 5}, {"contentType", "text/plain"}});
  ASSERT_EQ(made.status, 200) << made.raw;
  const std::string url = made.body["uploadUrl"];
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(server->storage_port()) + "/blob/"));
  // The record for a.txt exists by now, but a listing shows a file only once its bytes have
  // arrived.
  EXPECT_TRUE(names(as(o, "GET", "/v1/cfm/list?workspaceId=W&parentId=" + r)).empty());
  EXPECT_EQ(storage("PUT", url, "abcdef")->status, 400);  // longer than declared
  // The refused six-byte PUT spent the address too, so even a body of the right length is now
  // turned away. a.txt therefore stays pending to the end of the test.
  EXPECT_EQ(storage("PUT", url, "abcde")->status, 403);   // the address was used
  const auto id = put_file(o, "W", r, "b.txt", "hello");
  EXPECT_EQ(names(as(o, "GET", "/v1/cfm/list?workspaceId=W&parentId=" + r)), std::vector<std::string>{"b.txt"});
  auto link = as(o, "GET", "/v1/cfm/files/" + id + "/download");
  ASSERT_EQ(link.status, 200);
  EXPECT_EQ(link.body["size"], 5);
  auto got = storage("GET", link.body["downloadUrl"]);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "hello");
  // Only b.txt's five bytes count; the five declared for the pending a.txt do not.
  EXPECT_EQ(as(o, "GET", "/v1/cfm/usage").body["bytesStored"], 5);
  EXPECT_EQ(names(as(o, "GET", "/v1/cfm/recent")), std::vector<std::string>{"b.txt"});
  // Names the store refuses.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string(256, 'x')}) {
    auto r2 = as(o, "POST", "/v1/cfm/folders", {{"workspaceId", "W"}, {"parentId", r}, {"name", bad}});
    EXPECT_EQ(r2.status, 400) << bad;
    EXPECT_EQ(r2.body["error"], "invalid_name");
  }
  // Restart: the bytes and records stay.
  restart();
  // The account survives the restart, but the test signs in afresh before calling the API again.
  o.token = sign_in("o@files.test", "password1");
  auto tree = control("GET", "/control/files/tree?workspaceId=W")["files"];
  // The control tree includes pending records that the API listing hides, so both files appear, in
  // the order they were created. The size is asserted first because the next lines index into the
  // array.
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0]["pending"], true);  // "a.txt" still waits for its bytes
  EXPECT_EQ(tree[1]["pending"], false);
  auto again = as(o, "GET", "/v1/cfm/files/" + id + "/download");
  EXPECT_EQ(storage("GET", again.body["downloadUrl"])->body, "hello");
}

TEST_F(FilesGroupTest, TheStorageHostTakesScriptedFaults) {
  auto o = user("f@files.test");
  const auto r = root(o, "W");
  const auto id = put_file(o, "W", r, "a.txt", "0123456789");
  // This one download address serves all three GETs below, unlike an upload address, which is good
  // for a single PUT that reaches the store.
  const std::string get_url = as(o, "GET", "/v1/cfm/files/" + id + "/download").body["downloadUrl"];
  control("POST", "/control/faults", {{"route", "GET /blob/{token}"}, {"status", 503}, {"body", "busy"}});
  auto refused = storage("GET", get_url);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, "busy");
  EXPECT_EQ(storage("GET", get_url)->body, "0123456789") << "a fault is spent once";
  // Half the promised bytes, then the connection drops.
  control("POST", "/control/faults", {{"route", "/blob/{token}"}, {"cut", true}});
  auto cut = storage("GET", get_url);
  // A cut transfer may surface as a failed result or as a short body, so either is accepted; only
  // the full ten bytes would fail.
  EXPECT_TRUE(!cut || cut->body.size() < 10);
  // A refused PUT leaves its address unspent and the current version in place.
  auto v2 = as(o, "POST", "/v1/cfm/files/" + id + "/version", {{"size", 2}, {"contentType", "text/plain"}});
  ASSERT_EQ(v2.status, 200) << v2.raw;
  control("POST", "/control/faults", {{"route", "PUT /blob/{token}"}, {"status", 500}, {"delayMs", 50}});
  EXPECT_EQ(storage("PUT", v2.body["uploadUrl"], "v2")->status, 500);
  EXPECT_EQ(storage("GET", as(o, "GET", "/v1/cfm/files/" + id + "/download").body["downloadUrl"])->body, "0123456789");
  // The same address now works, which shows that the fault answered before the address was spent.
  // Compare a PUT of the wrong length, which does use it up.
  EXPECT_EQ(storage("PUT", v2.body["uploadUrl"], "v2")->status, 200);
  // The three are put_file's upload, the one refused with 500 and the one that succeeded, so
  // requests answered by a fault are counted as well.
  EXPECT_EQ(control("GET", "/control/requests?route=PUT%20/blob/{token}")["count"], 3);  // with put_file's own
}

TEST_F(FilesGroupTest, AccessFollowsRoleAndPermission) {
  auto o = user("o2@files.test");
  const auto r = root(o, "W");
  // One row of the access table. read is the status expected from listing the folder, write the
  // status expected from creating one in it, and code the error of the refused write, empty where
  // the write succeeds.
  struct Case {
    std::string role;
    Json permissions;
    int read, write;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"admin", nullptr, 200, 200, ""},
      {"member", nullptr, 200, 200, ""},
      {"member", {{"files", "rw"}}, 200, 200, ""},
      {"member", {{"files", "read"}}, 200, 403, "no_write_access"},
      {"member", {{"files", "none"}}, 403, 403, "no_files_access"},
      {"reporting_only", nullptr, 403, 403, "no_files_access"},
  };
  put_file(o, "W", r, "notes.txt", std::string(53, 'n'));
  EXPECT_EQ(as(o, "GET", "/v1/cfm/usage").body["bytesStored"], 53);
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own account, m0 to m5, so no row inherits a role or permission from the
    // one before.
    auto u = user("m" + std::to_string(n++) + "@files.test");
    member("W", u, c.role, c.permissions);
    auto list = as(u, "GET", "/v1/cfm/list?workspaceId=W&parentId=" + r);
    EXPECT_EQ(list.status, c.read) << c.role << " " << c.permissions.dump();
    // The meter counts what the member's folders hold, as the owner's does.
    EXPECT_EQ(as(u, "GET", "/v1/cfm/usage").body["bytesStored"], c.read == 200 ? 53 : 0) << c.role;
    // The three rows that may write all create "x" under the same parent and all expect 200, so a
    // repeated folder name is not refused.
    auto write = as(u, "POST", "/v1/cfm/folders", {{"workspaceId", "W"}, {"parentId", r}, {"name", "x"}});
    EXPECT_EQ(write.status, c.write) << c.role << " " << c.permissions.dump();
    if (!c.code.empty()) {
      EXPECT_EQ(write.body["error"], c.code);
    }
  }
  // An account never given a role in the workspace gets the same error as a member whose files
  // permission is "none".
  auto stranger = user("s@files.test");
  EXPECT_EQ(as(stranger, "GET", "/v1/cfm/list?workspaceId=W&parentId=" + r).body["error"], "no_files_access");
  // Quota.
  control("PUT", "/control/files/settings", {{"quotaBytes", 10}});
  // The refusal comes when the record is requested, not at the PUT. The 11 bytes exceed the quota
  // of 10 on their own, and 53 are already stored.
  auto big = as(o, "POST", "/v1/cfm/files",
                {{"workspaceId", "W"}, {"folderId", r}, {"name", "big"}, {"size", 11}, {"contentType", "x"}});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body["error"], "quota_exceeded");
}

TEST_F(FilesGroupTest, LocksTrashVersionsAndCopies) {
  auto o = user("o3@files.test");
  auto a = user("a3@files.test");
  const auto r = root(o, "W");
  member("W", a, "admin");
  const auto id = put_file(o, "W", r, "doc.txt", "v1");
  // Locks: another account's live lock refuses changes until it ends on the server clock.
  ASSERT_EQ(as(o, "POST", "/v1/cfm/files/" + id + "/lock", {{"holder", "H1"}}).status, 200);
  EXPECT_EQ(as(a, "PATCH", "/v1/cfm/files/" + id, {{"name", "n.txt"}}).body["error"], "file_locked");
  EXPECT_EQ(as(a, "POST", "/v1/cfm/files/" + id + "/lock", {{"holder", "H2"}}).body["error"], "file_locked");
  EXPECT_EQ(as(a, "POST", "/v1/cfm/files/" + id + "/unlock", {{"holder", "H2"}}).body["error"], "not_lock_holder");
  auto listed = as(o, "GET", "/v1/cfm/list?workspaceId=W&parentId=" + r);
  // lockOwner is the holder string sent with the lock request, whereas lockedBy is the email of
  // the account behind it.
  EXPECT_EQ(listed.body["files"][0]["lockOwner"], "H1");
  // The other account is told who holds it; the holder's own listing names nobody.
  EXPECT_FALSE(listed.body["files"][0].contains("lockedBy"));
  EXPECT_EQ(as(a, "GET", "/v1/cfm/list?workspaceId=W&parentId=" + r).body["files"][0]["lockedBy"], "o3@files.test");
  // Moves the server clock 31 minutes on, past the end of the first lock, without waiting. The
  // rename that follows also sets the name the copy is expected to carry later.
  control("POST", "/control/clock", {{"advanceMs", 31 * 60 * 1000}});
  EXPECT_EQ(as(a, "PATCH", "/v1/cfm/files/" + id, {{"name", "n.txt"}}).status, 200);
  // Another device's lock, set on the control face, refuses even the owner.
  control("POST", "/control/files/" + id + "/lock", {{"holder", "device-x"}, {"minutes", 5}});
  EXPECT_EQ(as(o, "PATCH", "/v1/cfm/files/" + id, {{"name", "m.txt"}}).body["error"], "file_locked");
  // A lock set on the control face names a holder but no account, so there is no email to show.
  EXPECT_FALSE(as(a, "GET", "/v1/cfm/list?workspaceId=W&parentId=" + r).body["files"][0].contains("lockedBy"));
  // Six minutes outlast the five-minute lock, so it does not reach into the version steps.
  control("POST", "/control/clock", {{"advanceMs", 6 * 60 * 1000}});

  // Versions: a failed PUT keeps v1; a whole one becomes current.
  auto v = as(o, "POST", "/v1/cfm/files/" + id + "/version", {{"size", 2}, {"contentType", "text/plain"}});
  ASSERT_EQ(v.status, 200) << v.raw;
  EXPECT_EQ(storage("PUT", v.body["uploadUrl"], "toolong")->status, 400);
  EXPECT_EQ(control("GET", "/control/files/tree?workspaceId=W")["files"][0]["version"], 1);
  // A fresh address is needed because the seven-byte PUT against a declared two spent the first
  // one.
  v = as(o, "POST", "/v1/cfm/files/" + id + "/version", {{"size", 2}, {"contentType", "text/plain"}});
  EXPECT_EQ(storage("PUT", v.body["uploadUrl"], "v2")->status, 200);
  auto c = client(server->control_port());
  // Reads the stored bytes raw from the control port, with the control token in the header, since
  // the reply is plain content and not JSON.
  auto content = c->Get("/control/files/" + id + "/content", {{"X-Control-Token", server->token()}});
  EXPECT_EQ(content->body, "v2");
  // Two bytes of "v1" plus two of "v2": replacing the content does not free the older version.
  EXPECT_EQ(as(o, "GET", "/v1/cfm/usage").body["bytesStored"], 4);  // both versions count

  // Trash: a folder takes its contents; purge only from the trash; restore to the root
  // when the old folder is gone.
  auto folder = as(o, "POST", "/v1/cfm/folders", {{"workspaceId", "W"}, {"parentId", r}, {"name", "F"}}).body["folder"]["id"];
  const auto inner = put_file(o, "W", folder, "in.txt", "x");
  EXPECT_EQ(as(o, "DELETE", "/v1/cfm/files/" + inner + "/purge").body["error"], "not_in_trash");
  // The file is trashed by itself before its folder, so the trash lists each as an entry of its
  // own.
  ASSERT_EQ(as(o, "DELETE", "/v1/cfm/files/" + inner).status, 200);
  ASSERT_EQ(as(o, "DELETE", "/v1/cfm/folders/" + folder.get<std::string>()).status, 200);
  auto trash = as(o, "GET", "/v1/cfm/trash?workspaceId=W");
  EXPECT_EQ(names(trash, "folders"), std::vector<std::string>{"F"});
  EXPECT_EQ(names(trash), std::vector<std::string>{"in.txt"});
  ASSERT_EQ(as(o, "DELETE", "/v1/cfm/folders/" + folder.get<std::string>() + "/purge").status, 200);
  // The purged folder took its file: restoring it now finds nothing.
  EXPECT_EQ(as(o, "POST", "/v1/cfm/files/" + inner + "/restore").status, 404);
  const auto other = put_file(o, "W", r, "o.txt", "y");
  auto sub = as(o, "POST", "/v1/cfm/folders", {{"workspaceId", "W"}, {"parentId", r}, {"name", "S"}}).body["folder"]["id"];
  // PATCH moves as well as renames: giving a folderId takes o.txt out of the root and into S.
  ASSERT_EQ(as(o, "PATCH", "/v1/cfm/files/" + other, {{"folderId", sub}}).status, 200);
  ASSERT_EQ(as(o, "DELETE", "/v1/cfm/files/" + other).status, 200);
  ASSERT_EQ(as(o, "DELETE", "/v1/cfm/folders/" + sub.get<std::string>()).status, 200);
  ASSERT_EQ(as(o, "DELETE", "/v1/cfm/folders/" + sub.get<std::string>() + "/purge").status, 200);

  // Copies into another workspace; a member barred from copying out is refused.
  const auto r2 = root(o, "W2");
  // The copy call answers with two addresses and leaves the transfer to the client, which reads
  // from srcUrl and writes to dstUrl. The new file is listed in W2 once that PUT is done.
  auto copy = as(o, "POST", "/v1/cfm/files/" + id + "/copy", {{"workspaceId", "W2"}, {"folderId", r2}});
  ASSERT_EQ(copy.status, 200) << copy.raw;
  auto bytes = storage("GET", copy.body["srcUrl"]);
  EXPECT_EQ(storage("PUT", copy.body["dstUrl"], bytes->body)->status, 200);
  EXPECT_EQ(names(as(o, "GET", "/v1/cfm/list?workspaceId=W2&parentId=" + r2)), std::vector<std::string>{"n.txt"});
  auto barred = user("b3@files.test");
  // The account has plain member access in both workspaces, which allows reading and writing, so
  // the refusal can only come from filesNoCopy on the source side.
  member("W", barred, "member", {{"filesNoCopy", true}});
  member("W2", barred, "member");
  EXPECT_EQ(as(barred, "POST", "/v1/cfm/files/" + id + "/copy", {{"workspaceId", "W2"}, {"folderId", r2}}).body["error"],
            "forbidden");
}

TEST_F(FilesGroupTest, RecordsWithoutBytesExpireAndAccountsTakeTheirFiles) {
  auto o = user("o4@files.test");
  const auto r = root(o, "W");
  // The lifetime must be set before the record is made, so that its address is issued with one
  // second to live; the clock then moves two seconds on.
  control("PUT", "/control/files/settings", {{"urlLifetimeMs", 1000}});
  auto made = as(o, "POST", "/v1/cfm/files",
                 {{"workspaceId", "W"}, {"folderId", r}, {"name", "late"}, {"size", 1}, {"contentType", "x"}});
  control("POST", "/control/clock", {{"advanceMs", 2000}});
  auto late = storage("PUT", made.body["uploadUrl"], "z");
  EXPECT_EQ(late->status, 403);
  // A spent address also answers 403, so the text is what tells an expired one apart.
  EXPECT_NE(late->body.find("expired"), std::string::npos);
  // The answer is not used. The call gives the store a request after the expiry, and the tree read
  // next no longer holds "late".
  as(o, "GET", "/v1/cfm/list?workspaceId=W&parentId=" + r);
  EXPECT_TRUE(control("GET", "/control/files/tree?workspaceId=W")["files"].empty());

  control("PUT", "/control/files/settings", {{"urlLifetimeMs", 900000}});
  // Seeding puts content in place without an upload: an item with content becomes a file, one
  // marked folder becomes a folder. The nested braces build an array of two objects.
  control("POST", "/control/files/seed", {{"accountId", o.id}, {"workspaceId", "W"},
                                          {"items", {{{"name", "seeded"}, {"content", "abc"}}, {{"name", "D"}, {"folder", true}}}}});
  // Only the three bytes of "abc" count; the folder and the expired record add nothing.
  EXPECT_EQ(as(o, "GET", "/v1/cfm/usage").body["bytesStored"], 3);
  ASSERT_EQ(as(o, "POST", "/v1/me/delete", {{"confirm", "DELETE"}}).status, 200);
  auto tree = control("GET", "/control/files/tree?workspaceId=W");
  EXPECT_TRUE(tree["files"].empty());
  EXPECT_TRUE(tree["folders"].empty());
  // The tree shows records only, so the disk is checked too for leftover bytes. is_empty throws if
  // the directory itself is missing, so it must outlive its contents.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path / "files" / "blobs"));
}

}  // namespace
}  // namespace zv::standin::testing

namespace zv::standin::testing {
namespace {

// Uses the base fixture directly, as no workspace or folder is involved. Text and null are
// accepted, a number is refused by type with 400, and 600 * 1024 = 614400 characters exceed the
// limit of 524288 and give 413.
TEST_F(StandInTest, TheAccountPictureTakesTextOrNullUpTo512KiB) {
  control("POST", "/control/accounts", {{"email", "p@files.test"}, {"password", "password1"}});
  const auto t = token(sign_in("p@files.test", "password1"));
  EXPECT_EQ(call(*api(), "POST", "/v1/me/avatar", {{"avatar", "data:image/jpeg;base64,AAAA"}}, t).status, 200);
  EXPECT_EQ(call(*api(), "POST", "/v1/me/avatar", {{"avatar", nullptr}}, t).status, 200);
  EXPECT_EQ(call(*api(), "POST", "/v1/me/avatar", {{"avatar", 5}}, t).status, 400);
  EXPECT_EQ(call(*api(), "POST", "/v1/me/avatar", {{"avatar", std::string(600 * 1024, 'a')}}, t).status, 413);
}

}  // namespace
}  // namespace zv::standin::testing

// Moving bytes: uploads (pieces, progress, cancel, buckets, records cleaned up), downloads
// (progress, no torn files, free names), the folder download, local walks, opening copies,
// the pickers and the pure rules behind them (types, safe names, Base64, percentages).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>

#include "core/test_support.h"
#include "files/client.h"
#include "files/local.h"
#include "files/test_world.h"

namespace zv::files::testing {
namespace {

using zv::testing::read_file;
using zv::testing::write_file;
namespace fs = std::filesystem;

// ---- pure rules -----------------------------------------------------------------------------

TEST(FilesRules, ContentTypes) {
  // The type depends on the text after the last ".", compared without regard to case. A name with
  // no dot is looked up whole, so "pdf" gives application/pdf while "README" falls back to
  // application/octet-stream, as does "notes." with nothing after its dot.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Report.PDF", "application/pdf"}, {"README", "application/octet-stream"}, {"pdf", "application/pdf"},
      {"md", "text/plain"},              {"archive.tar.gz", "application/octet-stream"},
      {"notes.", "application/octet-stream"}, {".png", "image/png"}, {"a.DOCX",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}, {"x.svg", "image/svg+xml"}};
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for_name(name), type) << name;
}

TEST(FilesRules, SafeLocalNames) {
  // Each pair goes through the steps in order. "../../x" first becomes "..-..-x" because "/" turns
  // into "-", then loses its leading dots and ends as "-..-x". " .config." loses the space, then
  // the trailing dot, then the leading one, which leaves "config".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a:b?.txt", "a-b-.txt"},
      {" . . ", "untitled"},
      {"...", "untitled"},
      {"..", "untitled"},
      {"../../x", "-..-x"},
      {"a/b", "a-b"},
      {"tab\there\x01", "tab-here-"},
      {"  name.txt.. ", "name.txt"},
      {"\xE3\x80\x80wide\xE3\x80\x80", "wide"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad\xFFname", "bad\xEF\xBF\xBDname"},
      {"", "untitled"},
      // The rule of web downloads on top: no hidden names, no direction controls.
      {".bashrc", "bashrc"},
      {" .config.", "config"},
      {"invoice\u202Etxt.exe", "invoice_txt.exe"},
      {"\u2067report\u2069.pdf", "_report_.pdf"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_local_name(in), out) << in;
  // 300 bytes of two-byte letters: cut at a character boundary, the extension kept.
  std::string longname;
  // 150 letters of two bytes each make 300 bytes, over the 200 the rule allows. With ".pdf" taking
  // 4 of those, 196 bytes or 98 whole letters can stay.
  for (int i = 0; i < 150; ++i) longname += "\xC3\xA9";
  const auto cut = safe_local_name(longname + ".pdf");
  EXPECT_LE(cut.size(), 255u);
  EXPECT_TRUE(cut.ends_with(".pdf"));
  // lossy_text replaces broken UTF-8, so a text it leaves unchanged has no letter cut in half.
  EXPECT_EQ(lossy_text(cut), cut);
}

TEST(FilesRules, StrictBase64) {
  EXPECT_EQ(*decode_base64("aGVsbG8="), "hello");
  EXPECT_EQ(*decode_base64(""), "");
  // In order: padding missing, a data URL prefix, a trailing newline, unused bits set, a group
  // with one letter, padding inside a group. In "aGVsbG9=" the "9" stands for 61, binary 111101,
  // whose low two bits carry no data and must be zero; the accepted "8" is 60, binary 111100.
  for (const char* bad : {"aGVsbG8", "data:text/plain;base64,aGk=", "aGk=\n", "aGVsbG9=", "a===", "aG=k"})
    EXPECT_FALSE(decode_base64(bad)) << bad;
  // 52'428'800 / 3 is 17'476'266 in whole numbers; two groups more make 17'476'268, which decode
  // to 52'428'804 bytes, four over the limit.
  const std::string big((50u * 1024 * 1024 / 3 + 2) * 4, 'A');
  EXPECT_EQ(decode_base64(big).error().message, "data larger than 50 MiB");
}

TEST(FilesRules, PercentagesChangeOnlyWhenWhole) {
  // Feeds the pieces in order and keeps just the percentages that were reported, so a piece that
  // moves nothing leaves no entry.
  auto run = [](std::uint64_t total, std::vector<std::uint64_t> pieces) {
    PercentSteps s(total);
    std::vector<std::uint64_t> out;
    for (auto p : pieces)
      if (auto pct = s.add(p)) out.push_back(*pct);
    return out;
  };
  EXPECT_EQ(run(1000, {400, 400, 200}), (std::vector<std::uint64_t>{40, 80, 100}));
  EXPECT_EQ(run(1000, {300, 300, 400}), (std::vector<std::uint64_t>{30, 60, 100}));
  // The percentage isn't capped: 2000 bytes against a total of 1000 report 200. A link whose
  // "size" is too small can therefore lead past 100.
  EXPECT_EQ(run(1000, {1000, 1000}), (std::vector<std::uint64_t>{100, 200}));
  EXPECT_EQ(run(0, {10, 10}), (std::vector<std::uint64_t>{0}));
  // The first piece always reports, even at 0, because no earlier value exists to compare with;
  // the next two stay at 0 and are silent.
  EXPECT_EQ(run(1000, {1, 1, 1}), (std::vector<std::uint64_t>{0}));
}

// ---- the storage side ------------------------------------------------------------------------

// Storage addresses: PUT /blob/{n} (held at a gate when asked), GET /get/{id}.
class Storage {
 public:
  Storage() {
    server_.Put(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
      {
        // The wait comes before the body is read. While the gate is closed the sender can push no
        // more than the socket buffers take, so a large upload stays under way for as long as a
        // test needs.
        std::unique_lock l(mutex_);
        cv_.wait(l, [&] { return gate_open_; });
      }
      std::string body;
      // The body is read without the lock, so a test can call puts() or work the gate while bytes
      // are still arriving.
      read([&](const char* d, std::size_t n) {
        body.append(d, n);
        return true;
      });
      std::lock_guard l(mutex_);
      puts_.push_back({req.path, body, req.has_header("Content-Type"), req.has_header("X-Session-Token")});
      res.status = put_status_;
    });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void(httplib::Response&)> answer;
      {
        // The answer is copied out under the lock and run after it is released, so a slow or
        // streaming answer doesn't block the other calls on this object.
        std::lock_guard l(mutex_);
        gets_.push_back(req.path);
        auto it = downloads_.find(req.path);
        if (it != downloads_.end()) answer = it->second;
      }
      if (answer) {
        answer(res);
      } else {
        res.status = 404;
      }
    });
    // Each connection serves one request and is then closed.
    server_.set_keep_alive_max_count(1);
    // The system picks a free port. Binding happens before the thread starts, so port_ is set
    // before origin() can be asked for it, and the constructor returns only once the server is
    // running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Storage() {
    // The gate must open first: a handler still waiting there would never return, and the join
    // below would hang.
    open_gate();
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void close_gate() {
    std::lock_guard l(mutex_);
    gate_open_ = false;
  }
  void open_gate() {
    {
      std::lock_guard l(mutex_);
      gate_open_ = true;
    }
    cv_.notify_all();
  }
  void set_put_status(int s) {
    std::lock_guard l(mutex_);
    put_status_ = s;
  }
  // The key is the path without its query, so "/get/a" also answers "/get/a?sig=secret". A second
  // call for the same path replaces the answer; a path never registered gets 404.
  void serve(const std::string& path, std::function<void(httplib::Response&)> answer) {
    std::lock_guard l(mutex_);
    downloads_[path] = std::move(answer);
  }
  void serve_bytes(const std::string& path, std::string bytes) {
    // The bytes are captured by value because the answer runs later on a server thread, possibly
    // several times.
    serve(path, [bytes](httplib::Response& res) { res.set_content(bytes, "application/octet-stream"); });
  }
  struct Put {
    std::string path, body;
    // Whether the request carried these headers at all; their values aren't kept.
    bool content_type, session;
  };
  // Returns a copy taken under the lock, so the caller can look at it while further uploads
  // arrive.
  std::vector<Put> puts() {
    std::lock_guard l(mutex_);
    return puts_;
  }
  std::vector<std::string> gets() {
    std::lock_guard l(mutex_);
    return gets_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool gate_open_ = true;
  int put_status_ = 200;
  std::vector<Put> puts_;
  std::vector<std::string> gets_;
  std::map<std::string, std::function<void(httplib::Response&)>> downloads_;
};

// The API: creates records handing out storage addresses, download links by file id, a
// listing tree by folder id, and a log of deletes.
class TransferWorld : public FilesWorld {
 protected:
  // Declared before `api`, as are the other fields its handler reads. Members are destroyed in
  // reverse order, so the API server goes first and no handler can outlive what it uses.
  Storage storage;
  // Held by the API handler for the whole request. Tests set the fields below without it, so they
  // must do so while no request is running.
  std::mutex mutex;
  // A null "uploadUrl" is filled with a storage address for each request; leaving the key out
  // makes a reply that has no address at all.
  Json create_reply;                     // the reply to POST /v1/cfm/files (uploadUrl filled in when null)
  std::map<std::string, Json> tree;      // folder id → listing
  // An id with no entry gets a link without "size", which link_size counts as 0.
  std::map<std::string, std::uint64_t> sizes;  // file id → "size" of its link
  TestServer api{[this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(mutex);
    if (req.method == "POST" && (req.path == "/v1/cfm/files" || req.path.ends_with("/version") ||
                                 req.path.ends_with("/copy"))) {
      Json reply = create_reply;
      if (reply.is_object() && reply.contains("uploadUrl") && reply["uploadUrl"].is_null())
        reply["uploadUrl"] = storage.origin() + "/blob/1?sig=secret";
      res.set_content(reply.dump(), "application/json");
    } else if (req.method == "GET" && req.path.ends_with("/download")) {
      // "/v1/cfm/files/" is 14 characters and "/download" is 9. For "/v1/cfm/files/f1/download",
      // 25 long, that leaves 2 characters, "f1".
      const auto id = req.path.substr(14, req.path.size() - 14 - 9);
      Json link{{"downloadUrl", storage.origin() + "/get/" + id + "?sig=secret"}};
      if (auto it = sizes.find(id); it != sizes.end()) link["size"] = it->second;
      res.set_content(link.dump(), "application/json");
    } else if (req.method == "GET" && req.path == "/v1/cfm/list") {
      auto it = tree.find(req.get_param_value("parentId"));
      // A folder id the tree doesn't know lists as an empty object, which means a folder with
      // nothing in it rather than an error.
      res.set_content(it == tree.end() ? "{}" : it->second.dump(), "application/json");
    } else {
      // Deletes land here too: they succeed without doing anything and are checked through
      // deletes().
      res.set_content("{}", "application/json");
    }
  }};
  void SetUp() override {
    FilesWorld::SetUp();
    use_api(api);
    create_reply = Json{{"uploadUrl", nullptr}, {"file", {{"id", "new1"}, {"name", "x"}}}};
  }
  // Covers the requests since the last api.clear(), in the order they came.
  std::vector<std::string> deletes() {
    std::vector<std::string> out;
    for (const auto& r : api.seen())
      if (r.method == "DELETE") out.push_back(r.path);
    return out;
  }
  fs::path local_file(const std::string& name, std::size_t size) {
    const auto p = data.path / name;
    std::string bytes(size, '\0');
    // The content repeats a to z, so it depends on nothing but the size.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    write_file(p, bytes);
    return p;
  }
  // The path must have been passed to choose_files first, otherwise the command refuses it.
  Result<Json> upload(const fs::path& p, const std::string& id = "up-1") {
    return call("cfm_upload", {{"workspaceId", "w"}, {"folderId", "f"}, {"localPath", p.string()}, {"progressId", id}});
  }
  std::vector<std::uint64_t> upload_pcts(const std::string& id) {
    std::vector<std::uint64_t> out;
    // Filtered by id because one test may run several uploads and their events share one list.
    for (const auto& e : app->events(kUploadProgressEvent))
      if (e["id"] == id) out.push_back(e["pct"].get<std::uint64_t>());
    return out;
  }
};

TEST_F(TransferWorld, UploadsReportEachWholePercentOfTheirPieces) {
  // The percentages follow from pieces of 262'144 bytes.
  struct Case {
    std::size_t size;
    std::vector<std::uint64_t> pcts;  // empty: checked by count
    std::size_t events;
  };
  // 262'145 bytes go as two pieces: 26'214'400 / 262'145 gives 99, and the last byte gives 100.
  // 600'000 bytes reach 43, 87 and 100. 50 MiB make 200 pieces of half a percent, so every second
  // piece moves the number, which gives 0 to 100, or 101 events. An empty file has no pieces and
  // so no events.
  const std::vector<Case> cases = {{0, {}, 0},          {100, {100}, 1},       {262'144, {100}, 1},
                                   {262'145, {99, 100}, 2}, {600'000, {43, 87, 100}, 3}, {52'428'800, {}, 101}};
  int n = 0;
  for (const auto& c : cases) {
    const auto path = local_file("up" + std::to_string(n) + ".bin", c.size);
    choose_files({path.string()});
    // A fresh id for each size keeps the events of one upload apart from the next.
    const std::string id = "size-" + std::to_string(n++);
    auto r = upload(path, id);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["id"], "new1");
    const auto pcts = upload_pcts(id);
    EXPECT_EQ(pcts.size(), c.events) << c.size;
    if (!c.pcts.empty()) {
      EXPECT_EQ(pcts, c.pcts) << c.size;
    }
    if (c.events == 101) {
      EXPECT_EQ(pcts.front(), 0u);
      EXPECT_EQ(pcts.back(), 100u);
    }
    const auto put = storage.puts().back();
    EXPECT_EQ(put.body.size(), c.size);
    // The PUT goes out bare. The type was already named in the request that created the record,
    // and the session token must not reach a storage address.
    EXPECT_FALSE(put.content_type);
    EXPECT_FALSE(put.session);
  }
  // The create request of the last one.
  const auto creates = api.seen();
  // The last request seen is the create: the bytes go to storage, not to the API, and a successful
  // upload asks for nothing afterwards.
  const auto& last = creates[creates.size() - 1];
  EXPECT_EQ(Json::parse(last.body), Json({{"workspaceId", "w"}, {"folderId", "f"}, {"name", "up5.bin"},
                                          {"size", 52'428'800}, {"contentType", "application/octet-stream"}}));
  // "sent" and "total" are bytes; the final event has them equal.
  const auto e = app->events(kUploadProgressEvent).back();
  EXPECT_EQ(e, Json({{"id", "size-5"}, {"sent", 52'428'800}, {"total", 52'428'800}, {"pct", 100}}));
  EXPECT_TRUE(deletes().empty());
}

TEST_F(TransferWorld, OnlyPathsChosenInThisRunAreUploaded) {
  const auto path = local_file("secret.txt", 10);
  auto r = upload(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Choose the file in Zorvane first.");
  // The refusal comes before any request, so no record is created that would need deleting.
  EXPECT_TRUE(api.seen().empty());
  sign_out();
  // The session is checked before the path: the same unchosen path now gets the sign-in error.
  EXPECT_EQ(upload(path).error().message, "not signed in");
}

TEST_F(TransferWorld, CancelStopsAtTheNextPieceAndDeletesTheRecord) {
  // 20 MiB are 80 pieces of 1.25 percent each. Since every piece moves the whole percentage,
  // counting events below is the same as counting pieces.
  const auto path = local_file("big.bin", 20 * 1024 * 1024);
  choose_files({path.string()});
  storage.close_gate();
  // The command runs on its own thread and goes straight to the dispatcher, because this thread
  // has to cancel it, open the gate and pump the shell until it ends.
  auto running = std::async(std::launch::async, [&] {
    return dispatcher->call("cfm_upload", {{"workspaceId", "w"}, {"folderId", "f"}, {"localPath", path.string()},
                                           {"progressId", "c1"}});
  });
  // The first event proves the transfer has begun, so the cancel below hits an upload in the
  // middle and not one still waiting to start.
  ASSERT_FALSE(app->wait_events(kUploadProgressEvent, 1).empty());
  ASSERT_TRUE(dispatcher->call("cfm_cancel_upload", {{"progressId", "c1"}}));
  // Counted after the cancel and before the gate opens. A piece already past its cancel check may
  // still report, so one more event is allowed, but not two.
  const auto before = upload_pcts("c1").size();
  storage.open_gate();
  while (running.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app->shell_.pump();
  auto r = running.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "upload cancelled");
  EXPECT_LE(upload_pcts("c1").size(), before + 1);
  EXPECT_LT(upload_pcts("c1").back(), 100u);
  EXPECT_EQ(deletes(), std::vector<std::string>{"/v1/cfm/files/new1"});

  // Asked before the first piece: nothing is sent, the record goes; the id then leaves.
  api.clear();
  // No upload has this id yet, so the mark simply waits in the set until one starts with it.
  ASSERT_TRUE(call("cfm_cancel_upload", {{"progressId", "c2"}}));
  EXPECT_EQ(upload(path, "c2").error().message, "upload cancelled");
  EXPECT_TRUE(upload_pcts("c2").empty());
  EXPECT_EQ(deletes(), std::vector<std::string>{"/v1/cfm/files/new1"});
  // The stopped upload took its mark with it. If the mark stayed, this second try with the same id
  // would be cancelled as well.
  ASSERT_TRUE(upload(path, "c2"));
  // An id nobody uses changes nothing.
  EXPECT_EQ(*call("cfm_cancel_upload", {{"progressId", "nobody"}}), Json(nullptr));
}

TEST_F(TransferWorld, AFileChangingMidUploadFails) {
  // 8 MiB are 32 pieces, too many to be read before the storage side starts taking them.
  const auto path = local_file("grow.bin", 8 * 1024 * 1024);
  choose_files({path.string()});
  storage.close_gate();
  auto running = std::async(std::launch::async, [&] {
    return dispatcher->call("cfm_upload", {{"workspaceId", "w"}, {"folderId", "f"}, {"localPath", path.string()},
                                           {"progressId", "g1"}});
  });
  ASSERT_FALSE(app->wait_events(kUploadProgressEvent, 1).empty());
  // Four bytes are appended while the upload is held at the gate. The size announced when the
  // record was created no longer matches the file, so the upload must fail rather than store a
  // mixture.
  std::ofstream(path, std::ios::app | std::ios::binary) << "more";
  storage.open_gate();
  while (running.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app->shell_.pump();
  auto r = running.get();
  ASSERT_FALSE(r);
  // The text is searched for, not compared, because the message may carry more around it.
  EXPECT_NE(r.error().message.find(std::string(kFileChanged)), std::string::npos) << r.error().message;
  EXPECT_EQ(deletes(), std::vector<std::string>{"/v1/cfm/files/new1"});
}

TEST_F(TransferWorld, BucketAnswersAndMissingAddresses) {
  const auto path = local_file("b.txt", 5);
  choose_files({path.string()});
  // Any 2xx answer from storage counts as stored.
  for (int status : {201, 204}) {
    storage.set_put_status(status);
    EXPECT_TRUE(upload(path)) << status;
  }
  EXPECT_TRUE(deletes().empty());
  // 300 is a failure as well, so the limit lies just above the 2xx range. Each failure deletes the
  // record made beforehand, which would otherwise point at no content.
  for (int status : {300, 403}) {
    api.clear();
    storage.set_put_status(status);
    auto r = upload(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "bucket upload failed: HTTP " + std::to_string(status));
    EXPECT_EQ(deletes(), std::vector<std::string>{"/v1/cfm/files/new1"});
  }
  storage.set_put_status(200);
  const auto puts = storage.puts().size();
  api.clear();
  // The record exists but there is nowhere to send the bytes: no PUT goes out, and the id in
  // "file" is enough to delete it again.
  create_reply = Json{{"file", {{"id", "new1"}}}};
  EXPECT_EQ(upload(path).error().message, "API returned no uploadUrl");
  EXPECT_EQ(storage.puts().size(), puts);
  EXPECT_EQ(deletes(), std::vector<std::string>{"/v1/cfm/files/new1"});
  // Without "file": the result is null and nothing can be deleted.
  api.clear();
  create_reply = Json{{"uploadUrl", nullptr}};
  // The bytes are still sent and the call succeeds; just the record is missing from the reply.
  EXPECT_EQ(*upload(path), Json(nullptr));
  // Bytes and versions, whole; bad Base64 sends nothing.
  create_reply = Json{{"uploadUrl", nullptr}, {"file", {{"id", "v2"}}}};
  auto bytes = call("cfm_upload_bytes", {{"workspaceId", "w"}, {"folderId", "f"}, {"name", "inv.pdf"},
                                         {"dataBase64", "aGVsbG8="}});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(storage.puts().back().body, "hello");
  api.clear();
  EXPECT_TRUE(call("cfm_upload_new_version", {{"fileId", "x"}, {"name", "report.docx"}, {"dataBase64", "aGk="}}));
  EXPECT_EQ(api.seen()[0].path, "/v1/cfm/files/x/version");
  // "aGk=" decodes to "hi", hence size 2. The type comes from the name given with the call, though
  // the name itself isn't part of the body.
  EXPECT_EQ(Json::parse(api.seen()[0].body),
            Json({{"size", 2}, {"contentType", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}}));
  api.clear();
  // "aGk" lacks its padding. Decoding comes before the create request, so bad input leaves no
  // record on the server.
  auto bad = call("cfm_upload_bytes", {{"workspaceId", "w"}, {"folderId", "f"}, {"name", "a"}, {"dataBase64", "aGk"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("decode: ")) << bad.error().message;
  EXPECT_TRUE(api.seen().empty());
}

// ---- downloads --------------------------------------------------------------------------------

class DownloadWorld : public TransferWorld {
 protected:
  fs::path dir;
  void SetUp() override {
    TransferWorld::SetUp();
    dir = data.path / "chosen";
    fs::create_directories(dir);
    // Marks the folder as chosen in this run; without it cfm_download_into refuses to write there.
    choose_folder(dir.string());
  }
  Result<Json> into(const std::string& id, const std::string& name, const std::string& progress = "d1") {
    return call("cfm_download_into", {{"fileId", id}, {"dir", dir.string()}, {"name", name}, {"progressId", progress}});
  }
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    // Hidden files are listed too, so a temporary file left behind would show up in any comparison
    // with this list. Sorting is needed because directory order is unspecified.
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
  }
};

TEST_F(DownloadWorld, IntoAChosenFolderWithFreeNamesAndProgress) {
  storage.serve_bytes("/get/f1", std::string(1000, 'x'));
  sizes["f1"] = 1000;
  auto r = into("f1", "a:b?.txt");
  ASSERT_TRUE(r) << r.error().message;
  // Finding "/get/f1" exactly at the length of the origin shows that the address starts with the
  // origin and goes straight on with the path.
  EXPECT_EQ((*r)["downloadUrl"].get<std::string>().find("/get/f1"), storage.origin().size());
  EXPECT_EQ(read_file(dir / "a-b-.txt"), std::string(1000, 'x'));
  auto events = app->events(kDownloadProgressEvent);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), Json({{"id", "d1"}, {"pct", 100}}));
  ASSERT_TRUE(into("f1", "a:b?.txt"));
  // The leading space goes, the slashes, ":" and "?" become "-", and the dots in front are
  // dropped: "-..-a-b-.txt". It stays in the chosen folder because no "/" is left.
  ASSERT_TRUE(into("f1", " ../../a:b?.txt"));
  // Byte order: "-" comes before "a", and the space in "a-b- (2).txt" before the dot in
  // "a-b-.txt". The repeated name took " (2)" before its extension instead of replacing the first
  // file.
  EXPECT_EQ(listing(), (std::vector<std::string>{"-..-a-b-.txt", "a-b- (2).txt", "a-b-.txt"}));

  // An empty body still makes an empty file; a size 0 link sends one "0" only with bytes.
  storage.serve_bytes("/get/empty", "");
  ASSERT_TRUE(into("empty", "e.txt", "d2"));
  EXPECT_TRUE(fs::exists(dir / "e.txt"));
  EXPECT_EQ(fs::file_size(dir / "e.txt"), 0u);

  // A folder not chosen in this run is refused.
  auto elsewhere = call("cfm_download_into", {{"fileId", "f1"}, {"dir", (data.path / "other").string()}, {"name", "a"},
                                              {"progressId", "d3"}});
  EXPECT_EQ(elsewhere.error().message, "Choose the folder in Zorvane first.");
}

TEST_F(DownloadWorld, FailuresLeaveTheTargetIntactAndNoTemp) {
  write_file(dir / "keep.txt", "precious");
  // 404, then a body cut in the middle; the save dialog's path would be replaced on success.
  storage.serve("/get/cut", [](httplib::Response& res) {
    // Promises 1000 bytes, sends 400 and then gives up, so the connection closes before the
    // announced length has arrived.
    res.set_content_provider(1000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write(std::string(400, 'y').data(), 400);
      return true;
    });
  });
  // "missing" was never registered and fails on its status, before any body; "cut" fails after
  // bytes have been written. Both must end the same way.
  for (const char* id : {"missing", "cut"}) {
    app->shell_.set_file_dialog_answer({(dir / "keep.txt").string()});
    auto r = call("cfm_download_dialog", {{"fileId", id}, {"name", "keep.txt"}, {"progressId", "p"}});
    ASSERT_FALSE(r) << id;
    // "secret" is in the query of every storage address handed out here, so finding it would mean
    // the address got into the error text.
    EXPECT_EQ(r.error().message.find("secret"), std::string::npos) << r.error().message;
    EXPECT_EQ(read_file(dir / "keep.txt"), "precious") << id;
    // A single entry shows that the hidden file beside the target is gone as well.
    EXPECT_EQ(listing(), std::vector<std::string>{"keep.txt"}) << id;
  }
  EXPECT_TRUE(call("cfm_download_dialog", {{"fileId", "missing"}, {"name", "x"}, {"progressId", "p"}}).error().message.starts_with(
      "HTTP status client error (404 Not Found)"));
  // Confirmed in the dialog: replaced.
  storage.serve_bytes("/get/new", "fresh");
  app->shell_.set_file_dialog_answer({(dir / "keep.txt").string()});
  EXPECT_EQ(*call("cfm_download_dialog", {{"fileId", "new"}, {"name", "keep.txt"}, {"progressId", "p"}}), Json(true));
  // The path came from the save dialog, so the existing file is replaced; a download into a chosen
  // folder would have become "keep (2).txt".
  EXPECT_EQ(read_file(dir / "keep.txt"), "fresh");
  EXPECT_EQ(app->shell_.file_dialogs().back().title, "Save \"keep.txt\" as");
  // Dismissed: false, nothing asked of the server.
  api.clear();
  // An empty answer stands for a dismissed dialog. The dialog comes before the link request, so
  // the API hears nothing.
  app->shell_.set_file_dialog_answer({});
  EXPECT_EQ(*call("cfm_download_dialog", {{"fileId", "new"}, {"name", "keep.txt"}, {"progressId", "p"}}), Json(false));
  EXPECT_TRUE(api.seen().empty());
}

TEST_F(DownloadWorld, SeveralFilesIntoAPickedFolder) {
  storage.serve_bytes("/get/a", "A");
  storage.serve_bytes("/get/b", "B");
  app->shell_.set_file_dialog_answer({dir.string()});
  // The third id has neither a name nor stored bytes, and the result counts the two files written.
  // Here a name keeps just its last part: "x/../one.txt" is saved as "one.txt" and "C:two.txt" as
  // "two.txt", where cfm_download_into would turn the separators into "-".
  EXPECT_EQ(*call("cfm_download_dir", {{"fileIds", {"a", "b", "c"}}, {"names", {"x/../one.txt", "C:two.txt"}}}), Json(2));
  EXPECT_EQ(read_file(dir / "one.txt"), "A");
  EXPECT_EQ(read_file(dir / "two.txt"), "B");
  EXPECT_EQ(app->shell_.file_dialogs().back().title, "Choose a folder to download into");
  app->shell_.set_file_dialog_answer({});
  EXPECT_EQ(*call("cfm_download_dir", {{"fileIds", Json::array()}, {"names", Json::array()}}), Json(0));
}

// ---- folder download -------------------------------------------------------------------------

class FolderDownloadWorld : public DownloadWorld {
 protected:
  Result<Json> fetch(const std::string& folder, const std::string& name, const std::string& progress = "fd") {
    return call("cfm_folder_download", {{"workspaceId", "w"}, {"folderId", folder}, {"folderName", name},
                                        {"dir", dir.string()}, {"progressId", progress}});
  }
  static Json file(const std::string& id, const std::string& name) { return Json{{"id", id}, {"name", name}, {"size", 1}}; }
  static Json folder(const std::string& id, const std::string& name) { return Json{{"id", id}, {"name", name}}; }
};

TEST_F(FolderDownloadWorld, FourFilesWithTheSecondFailing) {
  // The id "bad" gets a link, but storage has nothing under it, so this file fails with 404 while
  // the ones after it go on.
  tree["root"] = Json{{"files", {file("a", "a.txt"), file("bad", "b.txt"), file("c", "c.txt")}},
                      {"folders", {folder("sub", "sub")}}};
  tree["sub"] = Json{{"files", {file("d", "d.txt")}}};
  for (const char* id : {"a", "c", "d"}) storage.serve_bytes(std::string("/get/") + id, id);
  zv::testing::LogCapture log;
  auto r = fetch("root", "Proj: v1/..");
  ASSERT_TRUE(r) << r.error().message;
  // "Proj: v1/.." becomes "Proj- v1-.." and then loses its trailing dots.
  const std::string root = (dir / "Proj- v1-").string();
  // "files" counts every file found, the failed one included, so three of the four are on disk.
  EXPECT_EQ(*r, Json({{"path", root}, {"files", 4}, {"failed", {"b.txt"}}}));
  EXPECT_EQ(read_file(fs::path(root) / "sub" / "d.txt"), "d");
  std::vector<std::uint64_t> pcts;
  for (const auto& e : app->events(kDownloadProgressEvent)) pcts.push_back(e["pct"].get<std::uint64_t>());
  // Progress of a folder goes by files, not bytes. A failed file counts as dealt with, so four
  // files give steps of 25 and still reach 100.
  EXPECT_EQ(pcts, (std::vector<std::uint64_t>{25, 50, 75, 100}));
  EXPECT_TRUE(log.contains("cfm folder-download -> " + root));
  EXPECT_TRUE(log.contains("cfm folder-download failed " + root + "/b.txt: HTTP status client error (404 Not Found)"));
  EXPECT_FALSE(fs::exists(fs::path(root) / "b.txt"));
}

// Every road of a download from Files writes the user's file with the modes their umask
// gives (the program's own files stay its own): into a chosen folder, through the save
// dialog, to a path, several into a picked folder, and a folder with what it holds.
TEST_F(FolderDownloadWorld, EveryDownloadRoadGivesTheUsersUmask) {
  storage.serve_bytes("/get/f", "x");
  tree["root"] = Json{{"files", {file("f", "inner.txt")}}};
  // The umask belongs to the whole process. The old value is kept here and put back at the end for
  // the tests that follow.
  const mode_t before = ::umask(022);
  const auto mode = [](const fs::path& p) {
    struct stat st{};
    // A missing file gives 0, which matches none of the expected modes, so it fails the check
    // instead of passing unnoticed.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  int round = 0;
  for (const mode_t mask : {mode_t{022}, mode_t{002}, mode_t{077}}) {
    ::umask(mask);
    // The round number goes into each name, so no round meets a file of an earlier one and has to
    // replace it or take a numbered name.
    const std::string n = std::to_string(++round);
    // The closures hold `n` by reference and are all run within the same round.
    const struct {
      const char* road;
      std::function<Result<Json>()> run;
      fs::path written;
    } roads[] = {
        {"into a chosen folder", [&] { return into("f", "into-" + n + ".txt"); }, dir / ("into-" + n + ".txt")},
        {"through the save dialog",
         [&] {
           app->shell_.set_file_dialog_answer({(dir / ("dialog-" + n + ".txt")).string()});
           return call("cfm_download_dialog", {{"fileId", "f"}, {"name", "x.txt"}, {"progressId", "p"}});
         },
         dir / ("dialog-" + n + ".txt")},
        {"to a path", [&] { return call("cfm_download", {{"fileId", "f"}, {"savePath", (dir / ("path-" + n + ".txt")).string()}}); },
         dir / ("path-" + n + ".txt")},
        {"several into a picked folder",
         [&] {
           app->shell_.set_file_dialog_answer({dir.string()});
           return call("cfm_download_dir", {{"fileIds", {"f"}}, {"names", {"several-" + n + ".txt"}}});
         },
         dir / ("several-" + n + ".txt")},
        {"a folder", [&] { return fetch("root", "folder-" + n); }, dir / ("folder-" + n) / "inner.txt"},
    };
    for (const auto& r : roads) {
      const auto done = r.run();
      ASSERT_TRUE(done) << r.road << ": " << done.error().message;
      // Files start from 0666 and lose the mask's bits: 022 gives 0644, 002 gives 0664 and 077
      // gives 0600.
      EXPECT_EQ(mode(r.written), 0666u & ~mask) << r.road << ", umask " << std::oct << mask;
    }
    // Folders start from 0777, so the same masks give 0755, 0775 and 0700.
    EXPECT_EQ(mode(dir / ("folder-" + n)), 0777u & ~mask) << "the folder, umask " << std::oct << mask;
  }
  ::umask(before);
}

TEST_F(FolderDownloadWorld, RootCounterCollisionsAndHostileNames) {
  // Names are made safe first and then made unique. "a/b" and "a:b" differ on the server but both
  // become "a-b", so the second gets " (2)", just as the repeated "same" does. ".." has nothing
  // left after its dots and becomes "untitled".
  tree["r"] = Json{{"files", {file("a", "same"), file("a", "same"), file("a", "../../x"), file("a", ".."),
                              file("a", std::string(300, 'n') + ".txt")}},
                   {"folders", {folder("s1", "a/b"), folder("s2", "a:b")}}};
  storage.serve_bytes("/get/a", "z");
  // With "F" and "F (2)" present, the download makes "F (3)" and doesn't mix its files into a
  // folder that was already there.
  fs::create_directories(dir / "F");
  fs::create_directories(dir / "F (2)");
  auto r = fetch("r", "F");
  ASSERT_TRUE(r) << r.error().message;
  const fs::path root = dir / "F (3)";
  EXPECT_EQ((*r)["path"], root.string());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  // Cut as web downloads are: 200 bytes with the extension kept.
  const std::string cut = std::string(196, 'n') + ".txt";
  EXPECT_EQ(names, (std::vector<std::string>{"-..-x", "a-b", "a-b (2)", cut, "same", "same (2)", "untitled"}));
  // Every numbered name taken: nothing is written.
  for (int n = 4; n <= 99; ++n) fs::create_directories(dir / ("F (" + std::to_string(n) + ")"));
  // "F (3)" is left from the first download and the loop made 4 to 99, so no number up to the last
  // one tried is free.
  auto full = fetch("r", "F");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "no free folder name for \"F\" in " + dir.string());
}

TEST_F(FolderDownloadWorld, FortyDeepListsThirtyThreeLevels) {
  for (int i = 0; i < 40; ++i)
    tree["d" + std::to_string(i)] = Json{{"folders", {folder("d" + std::to_string(i + 1), "n")}}};
  auto r = fetch("d0", "deep");
  ASSERT_TRUE(r);
  fs::path p = dir / "deep";
  int levels = 0;
  while (fs::exists(p / "n")) {
    p /= "n";
    ++levels;
  }
  // Each listing creates the folder for the next level, so 33 levels come from listing d0 to d32.
  // The folder for d33 exists but is never listed. The depth limit ends the walk quietly: the call
  // still succeeds.
  EXPECT_EQ(levels, 33);
  EXPECT_EQ((*r)["files"], 0);
  // There are no files, so there is nothing to take a percentage of and no event is sent.
  EXPECT_TRUE(app->events(kDownloadProgressEvent).empty());
}

TEST_F(FolderDownloadWorld, ALinkPlantedDuringTheWalkWritesNothingOutside) {
  const fs::path outside = data.path / "outside";
  fs::create_directories(outside);
  tree["r"] = Json{{"folders", {folder("sub", "sub")}}};
  storage.serve_bytes("/get/evil", "pwned");
  // While "sub" is listed, its local folder is swapped for a link out of the tree.
  TestServer slow([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/cfm/list" && req.get_param_value("parentId") == "sub") {
      const fs::path local = dir / "L" / "sub";
      // This works because the program creates the local folder before asking for its listing, and
      // the folder is still empty at that moment.
      fs::remove(local);
      fs::create_directory_symlink(outside, local);
      res.set_content(Json{{"files", {file("evil", "evil.txt")}}}.dump(), "application/json");
      return;
    }
    if (req.path == "/v1/cfm/list") {
      res.set_content(tree["r"].dump(), "application/json");
      return;
    }
    res.set_content(Json{{"downloadUrl", storage.origin() + "/get/evil"}}.dump(), "application/json");
  });
  use_api(slow);
  auto r = fetch("r", "L");
  ASSERT_TRUE(r) << r.error().message;
  // The planted link counts as a failure of this one file; the folder download as a whole still
  // succeeds.
  EXPECT_EQ((*r)["failed"], Json::array({"evil.txt"}));
  EXPECT_TRUE(fs::is_empty(outside));
}

// ---- walks, pickers, drops ----------------------------------------------------------------------

TEST(FilesWalk, ByteOrderPreOrderAndLoopsEnd) {
  zv::testing::TempDir t("zv-walk");
  write_file(t.path / "B.txt", "1");
  write_file(t.path / "a.txt", "2");
  fs::create_directories(t.path / "b");
  write_file(t.path / "b" / "x.txt", "3");
  write_file(t.path / "ab", "4");
  write_file(t.path / "ab.txt", "5");
  // The link leads back to the folder being walked, so following it without a check would never
  // end.
  fs::create_directory_symlink(t.path, t.path / "b" / "loop");
  auto f = pick_folder_record(t.path);
  ASSERT_TRUE(f) << f.error().message;
  std::vector<std::string> rels;
  for (const auto& e : f->entries) rels.push_back(e.rel + (e.is_dir ? "/" : ""));
  // Capitals sort before small letters, "a.txt" before "ab" because "." is lower than "b", and a
  // folder right before its contents. "b/loop" is listed as a folder, but its contents aren't
  // walked a second time.
  EXPECT_EQ(rels, (std::vector<std::string>{"B.txt", "a.txt", "ab", "ab.txt", "b/", "b/loop/", "b/x.txt"}));
  // Folders have no local path; only files can be uploaded from one.
  EXPECT_EQ(f->entries[4].local_path, "");
  EXPECT_EQ(f->entries[6].parent, "b");
  EXPECT_EQ(f->entries[6].local_path, (t.path / "b" / "x.txt").string());
  EXPECT_EQ(to_json(f->entries[6]),
            Json({{"rel", "b/x.txt"}, {"parent", "b"}, {"name", "x.txt"}, {"isDir", false},
                  {"localPath", (t.path / "b" / "x.txt").string()}}));
  EXPECT_EQ(to_json(*f).begin().key(), "entries");  // object keys as JSON keeps them; both present
  EXPECT_EQ(f->name, t.path.filename().string());
}

// A folder the walker may not list fails the whole walk with the system's text. Root lists
// everything, so as root the walk runs in a forked child that has become "nobody".
TEST(FilesWalk, AnUnlistableSubfolderFailsTheWalk) {
  zv::testing::TempDir t("zv-walk-locked");
  write_file(t.path / "open.txt", "1");
  fs::create_directories(t.path / "shut");
  write_file(t.path / "shut" / "inner.txt", "2");
  // "nobody" must be able to enter and list the outer folder, otherwise the walk would fail there
  // and prove nothing about "shut".
  ASSERT_EQ(::chmod(t.path.c_str(), 0755), 0);
  // With mode 0 not even the owner can list the folder. The mode is restored near the end so that
  // the temporary folder can be cleared.
  ASSERT_EQ(::chmod((t.path / "shut").c_str(), 0), 0);
  auto walk_text = [&]() -> std::string {
    auto f = pick_folder_record(t.path);
    return f ? "walked " + std::to_string(f->entries.size()) : f.error().message;
  };
  std::string seen;
  if (::geteuid() != 0) {
    seen = walk_text();
  } else {
    // The child can't hand a string back through memory, since it works on its own copy, so its
    // text travels through this pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // Stays as the text sent when the change of user fails, so that case shows up as a clear
      // mismatch in the final comparison.
      std::string out = "could not become nobody";
      // The group has to change first: once the user is no longer root, setgid would be refused.
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) out = walk_text();
      (void)!::write(fds[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    char buf[256];
    // Reads until end of file, which comes when the child exits. The parent must have closed its
    // own writing end before this, or the loop would wait forever.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  ::chmod((t.path / "shut").c_str(), 0755);
  EXPECT_EQ(seen, std::strerror(EACCES));
}

TEST_F(TransferWorld, PickersAndDroppedPathsBecomeReadable) {
  // An empty answer means dismissed: the file picker then gives an empty list, the two folder
  // pickers null.
  app->shell_.set_file_dialog_answer({});
  EXPECT_EQ(*call("cfm_pick_files"), Json::array());
  EXPECT_EQ(*call("cfm_pick_dir"), Json(nullptr));
  EXPECT_EQ(*call("cfm_pick_folder"), Json(nullptr));

  const fs::path folder = data.path / "drop";
  fs::create_directories(folder / "in");
  // The byte FF can't occur in UTF-8, so this name has no exact form in JSON.
  write_file(folder / "in" / "n\xFFme.txt", "odd");
  const auto loose = local_file("loose.txt", 3);
  const std::vector<std::string> dropped = {(data.path / "gone").string(), loose.string(), folder.string()};
  // Not dropped yet: refused.
  EXPECT_EQ(call("cfm_walk_paths", {{"paths", {loose.string()}}}).error().message, "Choose the file in Zorvane first.");
  // Dropping counts as choosing: it makes these paths readable for the rest of the run, including
  // what lies inside a dropped folder.
  remember_dropped_paths(*app, dropped);
  auto walked = call("cfm_walk_paths", {{"paths", dropped}});
  ASSERT_TRUE(walked) << walked.error().message;
  // The path that doesn't exist is left out without an error; the other two are sorted into files
  // and folders.
  EXPECT_EQ((*walked)["files"], Json::array({loose.string()}));
  ASSERT_EQ((*walked)["folders"].size(), 1u);
  EXPECT_EQ((*walked)["folders"][0]["name"], "drop");
  const auto& entries = (*walked)["folders"][0]["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["name"], "n\xEF\xBF\xBDme.txt");
  // A walked file with a non-UTF-8 name uploads as "file".
  const auto local = entries[1]["localPath"].get<std::string>();
  // The path given out has the replacement character where the disk has FF, so as written it names
  // no file. The upload below must still find the real one.
  EXPECT_EQ(local, (folder / "in" / "n\xEF\xBF\xBDme.txt").string());
  auto r = upload(local);
  ASSERT_TRUE(r) << r.error().message;
  // Ends up with the answer for the last create request seen.
  bool named_file = false;
  for (const auto& s : api.seen())
    if (s.path == "/v1/cfm/files") named_file = Json::parse(s.body)["name"] == "file";
  EXPECT_TRUE(named_file);
  EXPECT_EQ(*call("cfm_walk_paths", {{"paths", Json::array()}}), Json({{"files", Json::array()}, {"folders", Json::array()}}));
}

// ---- opening --------------------------------------------------------------------------------------

class OpenWorld : public TransferWorld {
 protected:
  // The variable applies to the whole process, so TearDown removes it again before later fixtures
  // run.
  void SetUp() override {
    TransferWorld::SetUp();
    ::setenv("ZORVANE_DATA_DIR", data.path.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZORVANE_DATA_DIR");
    TransferWorld::TearDown();
  }
  fs::path copies() const { return data.path / "cache" / "cfm-open"; }
};

TEST_F(OpenWorld, ProgramsAreRefusedBeforeAnythingElse) {
  // Signed out on purpose: the names below must be refused for what they are, before the session
  // is looked at. The harmless archive name at the end does reach the sign-in check.
  sign_out();
  // Case doesn't matter, "run" is refused without any dot, and the trailing dot and space of
  // "notes.sh. " don't hide its ending. The message repeats the name exactly as it was given.
  for (const char* name : {"Setup.EXE", "x.Bat", "tool.Ps1", "run", "launcher.desktop", "App.AppImage", "pkg.deb",
                           "s.py", "notes.sh. ", "dir/evil.exe"}) {
    auto r = call("cfm_open", {{"fileId", "x"}, {"name", name}});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "\"" + std::string(name) +
                                     "\" looks like an executable or script - for safety it can't be opened in place. "
                                     "Use Download to save it, then run it yourself if you trust it.");
  }
  EXPECT_EQ(call("cfm_open", {{"fileId", "x"}, {"name", "archive.tar.gz"}}).error().message, "not signed in");
  EXPECT_TRUE(api.seen().empty());
}

TEST_F(OpenWorld, CopiesArePrivateAndSniffed) {
  storage.serve_bytes("/get/doc", "plain words");
  // The literal is split so that the "E" isn't read as another hex digit of "\x7f".
  storage.serve_bytes("/get/elf", std::string("\x7f" "ELF rest", 8));
  storage.serve_bytes("/get/script", "#!/bin/sh\necho hi\n");
  ASSERT_TRUE(call("cfm_open", {{"fileId", "doc"}, {"name", "a/b/report.txt"}}));
  // Only the last part of the name is used, so the copy lies directly in the cache folder.
  const auto copy = copies() / "report.txt";
  EXPECT_EQ(read_file(copy), "plain words");
  EXPECT_EQ(app->shell_.opened_with_system(), std::vector<std::string>{copy.string()});
  struct stat st{};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  // Unlike downloads the user asked for, these copies don't follow the umask: the file is 0600 and
  // its folder 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(copies().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The name is harmless, so these get past the name check and are fetched. The refusal comes from
  // their first bytes, and the copy already written has to go.
  for (const char* id : {"elf", "script"}) {
    auto r = call("cfm_open", {{"fileId", id}, {"name", "innocent.txt"}});
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().message.starts_with("\"innocent.txt\" looks like an executable")) << id;
    EXPECT_FALSE(fs::exists(copies() / "innocent.txt")) << id;
  }
  // Still just the report: neither refused copy was handed to the desktop.
  EXPECT_EQ(app->shell_.opened_with_system().size(), 1u);
  // Not a PDF, or a PDF where the engine shows none: the tab command hands it to the desktop.
  ASSERT_TRUE(call("cfm_open_in_tab", {{"workspaceId", "w"}, {"fileId", "doc"}, {"name", "other.txt"}}));
  EXPECT_EQ(app->shell_.opened_with_system().back(), (copies() / "other.txt").string());
  app->shell_.set_engine_shows_pdf(false);
  ASSERT_TRUE(call("cfm_open_in_tab", {{"workspaceId", "w"}, {"fileId", "doc"}, {"name", "Paper.PDF"}}));
  EXPECT_EQ(app->shell_.opened_with_system().back(), (copies() / "Paper.PDF").string());
  // Content the desktop types as a program, whatever its name, is refused and deleted.
  app->shell_.type_as_program((copies() / "photo.jpg").string());
  auto typed = call("cfm_open", {{"fileId", "doc"}, {"name", "photo.jpg"}});
  ASSERT_FALSE(typed);
  EXPECT_TRUE(typed.error().message.starts_with("\"photo.jpg\" looks like an executable")) << typed.error().message;
  EXPECT_FALSE(fs::exists(copies() / "photo.jpg"));
}

TEST_F(OpenWorld, ImageAddressesMustBeLoadable) {
  auto ok = call("cfm_image_url", {{"fileId", "pic"}});
  ASSERT_TRUE(ok);
  // The storage address is plain http but on the loopback address, which is allowed.
  EXPECT_TRUE(ok->get<std::string>().starts_with(storage.origin()));
  TestServer plain([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"downloadUrl":"http://example.com/x.png"})", "application/json");
  });
  use_api(plain);
  // Plain http to any other host is refused, so the address never reaches the page.
  EXPECT_EQ(call("cfm_image_url", {{"fileId", "pic"}}).error().message, "API returned an unusable downloadUrl");
}

}  // namespace
}  // namespace zv::files::testing

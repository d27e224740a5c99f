// The update host on its own listener: "GET /latest.json" (the published manifest, or 204
// when nothing is published) and "GET /packages/{name}" (the package, streamed from disk
// with the Content-Length the publication asked for, optionally slowed down). The control
// face publishes a version (building the ZIP with libzip and signing it with the host's
// minisign key, made at first start and kept 0600), withdraws it and hands out the public
// key. The key and the publication survive restarts; a reset withdraws.
#include <fcntl.h>
#include <sodium.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <thread>

#include "core/standin.h"
#include "updates/signer.h"

namespace zv::standin {
namespace {

namespace fs = std::filesystem;

// The CHECK allows a single row, so there is at most one publication. content_length holds the
// mode ("exact", "none" or "short"), not a number, and a rate of 0 means no pacing.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS update_publication(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  manifest TEXT NOT NULL,
  package TEXT NOT NULL,
  content_length TEXT NOT NULL,
  rate INTEGER NOT NULL);
)SQL";

// Shared by the handlers for as long as the server runs. `dir` has to be set before packages() or
// the key path is used.
struct UpdatesState {
  fs::path dir;
  MinisignSigner signer;
  // Lives in memory only, so numbering begins again at 1 after a restart, even when a stored
  // publication is still there.
  std::uint64_t published = 0;
  fs::path packages() const { return dir / "packages"; }
};

// Gives for example linux-x86_64, and a fixed key when uname() fails or reports an empty machine
// name.
std::string machine_key() {
  struct utsname u {};
  if (::uname(&u) != 0 || !*u.machine) return "linux-unknown";
  return std::string("linux-") + u.machine;
}

std::string decode_base64(const std::string& text, const std::string& path) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at the first foreign character and still reports
  // success. Comparing `end` with the end of the text is what refuses input such as "%%" or
  // trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    throw InvalidBody{"files." + path + " is not Base64"};
  }
  out.resize(length);
  return out;
}

// Writes the package; throws on a libzip failure (answered 500).
void write_package(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& files,
                   std::uint64_t pad_bytes) {
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("can't create the package");
  // libzip doesn't copy the buffers it is given and reads them in zip_close(), so `pad` and
  // `files` must stay alive and unchanged until then. That is why `pad` stands outside the block
  // that fills it.
  std::string pad;
  if (pad_bytes > 0) {
    pad.resize(pad_bytes);
    // Random bytes, stored uncompressed below, make the package at least pad_bytes long. Zeros
    // under the default compression would shrink to almost nothing.
    randombytes_buf(pad.data(), pad.size());
  }
  auto add = [&](const std::string& name, const std::string& data, bool store) {
    zip_int64_t i;
    // "docs/" with no content becomes a directory entry; a name with a trailing slash and content
    // is added as a file.
    if (name.ends_with('/') && data.empty()) {
      i = zip_dir_add(z, name.c_str(), 0);
    } else {
      zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
      i = zip_file_add(z, name.c_str(), src, 0);
      // The archive takes over the source only when the add succeeds, so a failed add has to free
      // it here.
      if (i < 0) zip_source_free(src);
    }
    if (i < 0) {
      // The message belongs to the archive, so it is copied before zip_discard() frees both.
      const std::string why = zip_strerror(z);
      zip_discard(z);
      throw std::runtime_error("can't add " + name + ": " + why);
    }
    if (store) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  };
  for (const auto& [name, data] : files) add(name, data, false);
  if (!pad.empty()) add("pad.bin", pad, true);
  // The file is written here, not in the adds above, so a full disk shows up at this point. A
  // failed close leaves the archive open, hence the discard.
  if (zip_close(z) != 0) {
    const std::string why = zip_strerror(z);
    zip_discard(z);
    throw std::runtime_error("can't write the package: " + why);
  }
}

// XOR with 0xFF changes any byte value, and the size stays the same, so a tampered package differs
// in content alone. An empty file has no byte to read and throws.
void flip_middle_byte(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("can't open the package");
  const off_t at = ::lseek(fd, 0, SEEK_END) / 2;
  unsigned char b = 0;
  if (::pread(fd, &b, 1, at) != 1) {
    ::close(fd);
    throw std::runtime_error("can't read the package");
  }
  b ^= 0xFF;
  const bool ok = ::pwrite(fd, &b, 1, at) == 1;
  ::close(fd);
  if (!ok) throw std::runtime_error("can't change the package");
}

// All members are checked and decoded before the disk is touched, so a request refused with
// InvalidBody leaves the earlier publication in place.
Reply publish(ServerContext& ctx, UpdatesState& state, Request& req) {
  const Json body = req.object();
  const std::string version = need_string(body, "version");
  const auto notes = opt_string(body, "notes");
  const std::string version_key = opt_string(body, "versionKey").value_or("version");
  const std::string layout = opt_string(body, "layout").value_or("platforms");
  const std::string platform = opt_string(body, "platformKey").value_or(machine_key());
  // Three cases: absent means the published version, a text replaces it in the signed comment, and
  // "" leaves the version out of that comment altogether.
  const auto signed_version = opt_string(body, "signedVersion").value_or(version);
  const bool tamper = body.contains("tamper") && need_bool(body, "tamper");
  const auto raw_signature = opt_string(body, "signature");
  const auto raw_url = opt_string(body, "url");
  const std::string content_length = opt_string(body, "contentLength").value_or("exact");
  const std::int64_t rate = body.contains("rateBytesPerSecond") ? need_int(body, "rateBytesPerSecond") : 0;
  const std::int64_t pad = body.contains("padBytes") ? need_int(body, "padBytes") : 0;
  if (version_key != "version" && version_key != "name") throw InvalidBody{"versionKey must be version or name"};
  if (layout != "platforms" && layout != "top") throw InvalidBody{"layout must be platforms or top"};
  if (content_length != "exact" && content_length != "none" && content_length != "short")
    throw InvalidBody{"contentLength must be exact, none or short"};
  // The padding is built in memory, so it is capped at 2^31 bytes, which is 2 GiB.
  if (rate < 0 || pad < 0 || pad > (std::int64_t{1} << 31)) throw InvalidBody{"out of range"};

  std::vector<std::pair<std::string, std::string>> files;
  if (body.contains("files")) {
    if (!body["files"].is_object()) throw InvalidBody{"files must be an object"};
    for (const auto& [path, data] : body["files"].items()) {
      if (!data.is_string()) throw InvalidBody{"files." + path + " must be Base64 text"};
      files.emplace_back(path, decode_base64(data.get<std::string>(), path));
    }
  } else {
    files.emplace_back("zorvane", fmt::format("#!/bin/sh\necho zorvane {}\n", version));
    files.emplace_back("install.json", Json{{"product", "zorvane"}, {"version", version}, {"platform", platform}}.dump());
  }

  // One package at a time: the previous one goes.
  std::error_code ec;
  // A download already running keeps its open descriptor, so on Linux it can finish after its file
  // is removed here.
  fs::remove_all(state.packages(), ec);
  fs::create_directories(state.packages());
  // The counter gives each publication of a run its own name even when the version repeats:
  // zorvane-2.1.5-1.zip, then zorvane-2.1.5-2.zip. An old URL then answers 404 instead of serving
  // the new package.
  const std::string name = fmt::format("zorvane-{}-{}.zip", version, ++state.published);
  const fs::path file = state.packages() / name;
  write_package(file, files, static_cast<std::uint64_t>(pad));
  // Fields are split by tabs, for example timestamp:1700000000, file:zorvane-2.1.5-1.zip and
  // version:2.1.5. The clock is in milliseconds, hence the division.
  const std::string comment = fmt::format("timestamp:{}\tfile:{}{}", ctx.now_ms() / 1000, name,
                                          signed_version.empty() ? "" : "\tversion:" + signed_version);
  const std::string signature = raw_signature ? *raw_signature : must(state.signer.sign_file(file, comment));
  // Has to follow the signing: the signature then belongs to the bytes before the change and no
  // longer matches the file.
  if (tamper) flip_middle_byte(file);
  const std::string url = raw_url ? *raw_url : ctx.origins().updates + "/packages/" + name;

  Json manifest = Json::object();
  manifest[version_key] = version;
  if (notes) manifest["notes"] = *notes;
  manifest["pub_date"] = iso_time(ctx.now_ms());
  if (layout == "platforms") {
    manifest["platforms"] = {{platform, {{"url", url}, {"signature", signature}}}};
  } else {
    manifest["url"] = url;
    manifest["signature"] = signature;
  }
  // Stored last, so the new manifest isn't served before its package is complete on disk. The
  // conflict clause makes a second publication overwrite the single row.
  must(ctx.db().execute(
      "INSERT INTO update_publication(id, manifest, package, content_length, rate) VALUES(1, ?1, ?2, ?3, ?4) "
      "ON CONFLICT(id) DO UPDATE SET manifest = excluded.manifest, package = excluded.package, "
      "content_length = excluded.content_length, rate = excluded.rate",
      manifest.dump(), name, content_length, rate));
  return Reply::json(200, {{"manifest", manifest},
                           {"package", name},
                           {"url", url},
                           {"size", static_cast<std::uint64_t>(fs::file_size(file))},
                           {"signature", signature}});
}

// The package from disk, paced to `rate` bytes a second when given.
Reply package_reply(const fs::path& file, const std::string& content_length, std::int64_t rate) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Reply::error(404, "not_found");
  // The read callback below holds a copy of this pointer, so the descriptor stays open while the
  // body is being sent and closes when the last copy goes.
  auto handle = std::shared_ptr<int>(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  const std::uint64_t size = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
  Reply r;
  r.content_type = "application/zip";
  r.stream = std::make_shared<BodyStream>();
  // For "none" the length stays unset, and the body then goes out without a Content-Length.
  if (content_length == "exact") r.stream->length = size;
  if (content_length == "short") r.stream->length = size + 4096;  // promises more than there is
  const auto started = std::chrono::steady_clock::now();
  // Returns the number of bytes read, 0 at the end and -1 on a read error. pread() takes its own
  // offset, so the file position left at the end by lseek() doesn't matter.
  r.stream->read = [handle, size, rate, started](std::uint64_t offset, char* buffer, std::size_t max) -> std::int64_t {
    if (offset >= size) return 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max, size - offset));
    if (rate > 0) {
      // Caps a piece at a tenth of a second's worth, 30,000 bytes at a rate of 300,000. Rates
      // under 10 would round down to 0, which would look like the end of the body, so at least 1
      // byte is sent.
      n = std::min<std::size_t>(n, std::max<std::int64_t>(1, rate / 10));
      // The due time comes from the offset and the common start, so time lost on one piece isn't
      // added to the next. At 300,000 a second the byte at offset 60,000 is due after 0.2 seconds.
      const auto due = started + std::chrono::microseconds(static_cast<std::int64_t>(offset) * 1'000'000 / rate);
      std::this_thread::sleep_until(due);
    }
    const ssize_t got = ::pread(*handle, buffer, n, static_cast<off_t>(offset));
    return got < 0 ? -1 : got;
  };
  return r;
}

}  // namespace

void register_updates(ServerContext& ctx) {
  ctx.schema(kSchema, {"update_publication"});
  auto state = std::make_shared<UpdatesState>();
  state->dir = ctx.data_dir() / "updates";
  // The folder must be set first, since the key path is built from it. A key file that can't be
  // accepted makes the whole start fail.
  state->signer = must(MinisignSigner::load_or_create(state->dir / "signing.key"));
  // The handlers capture plain references into the state, so it needs an owner after this function
  // returns.
  ctx.keep(state);
  UpdatesState& s = *state;

  ctx.updates("GET /latest.json", [&ctx](Request&) {
    auto st = must(ctx.db().prepare_cached("SELECT manifest FROM update_publication WHERE id = 1"));
    if (!must(st.step())) return Reply::empty(204);
    Reply r;
    r.body = st.text(0);
    return r;
  });
  ctx.updates("GET /packages/{name}", [&ctx, &s](Request& req) {
    auto st = must(ctx.db().prepare_cached("SELECT package, content_length, rate FROM update_publication WHERE id = 1"));
    // Only the current package's name matches, and the path below is built from the stored name,
    // not from the request.
    if (!must(st.step()) || st.text(0) != req.params.at("name")) return Reply::error(404, "not_found");
    return package_reply(s.packages() / st.text(0), st.text(1), st.int64(2));
  });

  ctx.control("GET /control/updates/key", [&s](Request&) { return Reply::json(200, {{"pubkey", s.signer.public_key_base64()}}); });
  ctx.control("DELETE /control/updates", [&ctx, &s](Request&) {
    // The row goes first, so later requests find nothing published even if removing the folder
    // fails. The signing key lies outside packages() and stays. Withdrawing twice gives the same
    // answer.
    must(ctx.db().exec("DELETE FROM update_publication"));
    std::error_code ec;
    fs::remove_all(s.packages(), ec);
    return Reply::json(200, {{"withdrawn", true}});
  });
  ctx.control("POST /control/updates/publish", [&ctx, &s](Request& req) { return publish(ctx, s, req); });
}

}  // namespace zv::standin

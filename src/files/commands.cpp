/*
 * Registers the file-store commands with the dispatcher and carries them out. The plain ones turn
 * their arguments into one server request through `simple`; the transfer ones join a native dialog
 * or a caller's path to the upload and download code, and some open the result on the desktop or
 * in a tab. Two states in the registry tie separate calls together: ChosenPaths holds paths the
 * user picked or dropped, which later commands consult before they read or write a path they are
 * given, and UploadCancels holds cancel marks. register_files_module creates both, so it must run
 * before any command does.
 */
#include "files/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/command.h"
#include "files/client.h"
#include "files/folder_download.h"
#include "files/local.h"
#include "files/transfers.h"
#include "platform/executable.h"
#include "sync/http.h"
#include "sync/session.h"
#include "tabs/tab_ops.h"
#include "webviews/downloads.h"

namespace zv::files {

namespace {

using commands::AppHandle;
using commands::Application;
using commands::Arg;
using commands::command;
using commands::CommandKind;
using commands::OptArg;
using commands::params;
namespace fs = std::filesystem;

// Closes its descriptor when the command's scope ends, on early error returns too. It is handed
// around by reference: a copy would close the same descriptor twice. -1 means nothing is open.
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::string> token_of(AppHandle& app) { return session_token(app.states()); }

// Uses `get`, not `try_get`, so it relies on register_files_module having put the state in place.
ChosenPaths& chosen(AppHandle& app) { return app.states().get<ChosenPaths>(); }

// "?workspaceId=…" when given.
std::string workspace_query(const std::optional<std::string>& ws) {
  return ws ? "?workspaceId=" + cfm_query_encode(*ws) : std::string();
}

// A native dialog on the main thread, waited for; the chosen paths as the desktop gave them.
std::vector<std::string> ask_dialog(AppHandle& app, const platform::FileDialogOptions& options) {
  // A dialog that gave no answer and one the user cancelled both become an empty list, so callers
  // test only for empty.
  return app.shell().ask_file_dialog(options).value_or(std::vector<std::string>{});
}

// A folder the program may write into: one chosen in this run, or the download folder.
Result<fs::path> may_write_into(AppHandle& app, const std::string& dir) {
  // The path from folder_chosen is what gets opened, not the caller's spelling of it.
  if (auto real = folder_chosen(chosen(app), dir)) return *real;
  // Both sides are normalised as text before comparing, so "/home/u/x/../Downloads" matches
  // "/home/u/Downloads". Links are not followed here.
  const fs::path wanted = fs::path(dir).lexically_normal();
  const fs::path downloads = webviews::download_folder(app).lexically_normal();
  // lexically_normal keeps a trailing slash, so "/home/u/Downloads/" would differ from
  // "/home/u/Downloads" without this. The size test leaves the root "/" as it is.
  auto strip = [](fs::path p) {
    auto s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  // An empty download folder means the desktop names none; it must not match an empty `dir`.
  if (!downloads.empty() && strip(wanted) == strip(downloads)) return downloads;
  return fail(std::string(kChooseFolderFirst));
}

// The part of a name after its last "\", "/" or ":".
std::string final_component(std::string_view name) {
  // Cuts at the separators of other systems too: "C:\docs\a.txt" gives "a.txt", and a name ending
  // in a separator gives an empty text.
  const auto cut = name.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// The name an opened copy is judged and saved by: the last component without trailing dots and
// spaces, so "setup.exe. " is judged as "setup.exe". A name of nothing but dots becomes empty.
std::string copy_name(std::string_view name) {
  std::string n = final_component(name);
  while (!n.empty() && (n.back() == '.' || n.back() == ' ')) n.pop_back();
  return n;
}

// Opens `dir` and builds a target that borrows the descriptor. The guard owns it, so the caller
// must keep the guard alive until the download has finished.
Result<LocalTarget> target_in(const fs::path& dir, std::string name, Placement placement, FdGuard& guard) {
  guard.fd = ZV_TRY(open_folder(dir));
  return LocalTarget{guard.fd, dir.string(), std::move(name), placement};
}

// Quotes the name as the caller gave it, not the trimmed form from copy_name, so the user
// recognises the file.
std::string refusal(std::string_view name) { return "\"" + std::string(name) + "\"" + std::string(kRefusedTail); }

// Fetches a copy into the open-copies folder; a copy that turns out to be a program is
// deleted and refused.
Result<fs::path> fetch_copy(AppHandle& app, const std::string& file_id, const std::string& name) {
  const std::string copy = copy_name(name);
  // A first check on the name alone, before the session is read or anything is fetched.
  if (platform::looks_executable(copy)) return fail(refusal(name));
  const std::string token = ZV_TRY(token_of(app));
  const fs::path dir = ZV_TRY(open_copies_dir());
  FdGuard guard;
  // Placement::replace lets a second opening of the same name take the place of the earlier copy
  // instead of piling up numbered ones.
  auto target = ZV_TRY(target_in(dir, safe_local_name(copy), Placement::replace, guard));
  target.for_user = false;
  auto got = ZV_TRY(download_to(nullptr, token, file_id, target, std::nullopt));
  ::chmod(got.path.c_str(), 0600);
  // The second check needs the bytes on disk: it looks at the file itself and at the type the
  // desktop gives it, which a harmless-looking name says nothing about. It must stay ahead of the
  // return, since callers open whatever path they get.
  if (platform::file_looks_executable(got.path) || app.shell().typed_as_program(got.path.string())) {
    ::unlink(got.path.c_str());
    return fail(refusal(name));
  }
  return got.path;
}

Result<Json> open_with_desktop(AppHandle& app, const fs::path& path) {
  // Starts as a failure, so if the main thread never runs the lambda the command reports that
  // instead of success. The lambda writes to this local by reference, which holds only because
  // run_on_main is waited for.
  Result<void> opened = fail("the desktop did not answer");
  (void)app.shell().run_on_main([&] { opened = app.shell().open_with_system(path.string()); });
  ZV_CHECK(opened);
  return Json(nullptr);
}

std::string file_url(const fs::path& path) {
  std::string out = "file://";
  // Unsigned, because a byte of 0x80 or more in a signed char would be negative, which neither
  // isalnum nor the hex lookup can take.
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      // The high four bits, then the low four: the byte 0xC3 gives 12 and 3, written "%C3".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool ends_with_pdf(std::string_view name) {
  // Without this, size() - 4 would wrap around for a shorter name and substr would throw.
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  // Compared in lower case, so "Report.PDF" counts. The cast keeps tolower defined for bytes above
  // 0x7F.
  for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".pdf";
}

// One request with the session token.
template <typename PathFn>
Result<Json> simple(AppHandle& app, std::string_view method, PathFn path, const std::optional<Json>& body) {
  // The token comes before the path, so a signed-out user hears "not signed in" even when the id
  // would be refused as well.
  const std::string token = ZV_TRY(token_of(app));
  // `path` is a callable so that a refused id surfaces here as an error, before a request is sent.
  const std::string p = ZV_TRY(path());
  return cfm_request(method, p, body, token);
}

// Gives a path without an id the same Result type that file_path and folder_path return, so
// `simple` can take either.
Result<std::string> fixed(std::string p) { return p; }

// Registers the commands that need no dialog and no path from the caller. They are asynchronous
// because they wait for the server.
void add_simple_commands(commands::Dispatcher& d) {
  const auto A = CommandKind::Async;
  d.add(command("cfm_list", A, params(Application{}, OptArg<std::string>("workspaceId"), OptArg<std::string>("parentId")),
                [](AppHandle& app, std::optional<std::string> ws, std::optional<std::string> parent) {
                  // Either argument may be missing, so the separators are placed after it is known
                  // which parts exist: both give "?workspaceId=a&parentId=b", the parent alone
                  // gives "?parentId=b", and neither leaves the bare path.
                  std::vector<std::string> parts;
                  if (ws) parts.push_back("workspaceId=" + cfm_query_encode(*ws));
                  if (parent) parts.push_back("parentId=" + cfm_query_encode(*parent));
                  std::string path = "/v1/cfm/list";
                  for (std::size_t i = 0; i < parts.size(); ++i) path += (i == 0 ? "?" : "&") + parts[i];
                  // The lambda borrows the local `path`; that is fine because `simple` calls it
                  // before returning.
                  return simple(app, "GET", [&] { return fixed(path); }, std::nullopt);
                }));
  d.add(command("cfm_starred", A, params(Application{}, OptArg<std::string>("workspaceId")),
                [](AppHandle& app, std::optional<std::string> ws) {
                  return simple(app, "GET", [&] { return fixed("/v1/cfm/starred" + workspace_query(ws)); }, std::nullopt);
                }));
  d.add(command("cfm_trash", A, params(Application{}, OptArg<std::string>("workspaceId")),
                [](AppHandle& app, std::optional<std::string> ws) {
                  return simple(app, "GET", [&] { return fixed("/v1/cfm/trash" + workspace_query(ws)); }, std::nullopt);
                }));
  d.add(command("cfm_recent", A, params(Application{}, OptArg<std::string>("workspaceId")),
                [](AppHandle& app, std::optional<std::string> ws) {
                  return simple(app, "GET", [&] { return fixed("/v1/cfm/recent" + workspace_query(ws)); }, std::nullopt);
                }));
  d.add(command("cfm_ensure_root", A, params(Application{}, Arg<std::string>("workspaceId"), Arg<std::string>("name")),
                [](AppHandle& app, std::string ws, std::string name) {
                  return simple(app, "POST", [] { return fixed("/v1/cfm/folders/ensure-root"); },
                                Json{{"workspaceId", ws}, {"name", name}});
                }));
  d.add(command("cfm_usage", A, params(Application{}), [](AppHandle& app) {
    return simple(app, "GET", [] { return fixed("/v1/cfm/usage"); }, std::nullopt);
  }));
  // Costs one listing request per folder in the tree, so a large tree takes a while to answer.
  d.add(command("cfm_folder_size", A,
                params(Application{}, Arg<std::string>("workspaceId"), Arg<std::string>("folderId")),
                [](AppHandle& app, std::string ws, std::string folder) -> Result<Json> {
                  const std::string token = ZV_TRY(token_of(app));
                  const auto size = ZV_TRY(folder_size(token, ws, folder));
                  return Json{{"bytes", size.bytes}, {"files", size.files}, {"folders", size.folders}};
                }));
  // Folders.
  d.add(command("cfm_create_folder", A,
                params(Application{}, Arg<std::string>("workspaceId"), OptArg<std::string>("parentId"),
                       Arg<std::string>("name")),
                [](AppHandle& app, std::string ws, std::optional<std::string> parent, std::string name) {
                  // A missing parent is sent as an explicit null, so the "parentId" key is present
                  // in either case.
                  Json body{{"workspaceId", ws}, {"parentId", parent ? Json(*parent) : Json(nullptr)}, {"name", name}};
                  return simple(app, "POST", [] { return fixed("/v1/cfm/folders"); }, body);
                }));
  // Renaming and moving a folder share one method and address; the single field in the body,
  // "name" or "parentId", tells the server which is meant.
  d.add(command("cfm_rename_folder", A, params(Application{}, Arg<std::string>("id"), Arg<std::string>("name")),
                [](AppHandle& app, std::string id, std::string name) {
                  return simple(app, "PATCH", [&] { return folder_path(id); }, Json{{"name", name}});
                }));
  d.add(command("cfm_move_folder", A, params(Application{}, Arg<std::string>("folderId"), Arg<std::string>("parentId")),
                [](AppHandle& app, std::string id, std::string parent) {
                  return simple(app, "PATCH", [&] { return folder_path(id); }, Json{{"parentId", parent}});
                }));
  // Differs from cfm_purge_folder only in the address: the bare folder path here, the "/purge"
  // tail there. Files follow the same pattern.
  d.add(command("cfm_delete_folder", A, params(Application{}, Arg<std::string>("id")), [](AppHandle& app, std::string id) {
    return simple(app, "DELETE", [&] { return folder_path(id); }, std::nullopt);
  }));
  d.add(command("cfm_restore_folder", A, params(Application{}, Arg<std::string>("folderId")),
                [](AppHandle& app, std::string id) {
                  return simple(app, "POST", [&] { return folder_path(id, "/restore"); }, std::nullopt);
                }));
  d.add(command("cfm_purge_folder", A, params(Application{}, Arg<std::string>("folderId")),
                [](AppHandle& app, std::string id) {
                  return simple(app, "DELETE", [&] { return folder_path(id, "/purge"); }, std::nullopt);
                }));
  // Files.
  d.add(command("cfm_rename_file", A, params(Application{}, Arg<std::string>("id"), Arg<std::string>("name")),
                [](AppHandle& app, std::string id, std::string name) {
                  return simple(app, "PATCH", [&] { return file_path(id); }, Json{{"name", name}});
                }));
  // The target field is "folderId" for a file, where cfm_move_folder sends "parentId".
  d.add(command("cfm_move_file", A, params(Application{}, Arg<std::string>("fileId"), Arg<std::string>("folderId")),
                [](AppHandle& app, std::string id, std::string folder) {
                  return simple(app, "PATCH", [&] { return file_path(id); }, Json{{"folderId", folder}});
                }));
  d.add(command("cfm_delete_file", A, params(Application{}, Arg<std::string>("id")), [](AppHandle& app, std::string id) {
    return simple(app, "DELETE", [&] { return file_path(id); }, std::nullopt);
  }));
  d.add(command("cfm_purge_file", A, params(Application{}, Arg<std::string>("fileId")), [](AppHandle& app, std::string id) {
    return simple(app, "DELETE", [&] { return file_path(id, "/purge"); }, std::nullopt);
  }));
  d.add(command("cfm_star", A, params(Application{}, Arg<std::string>("fileId"), Arg<bool>("starred")),
                [](AppHandle& app, std::string id, bool starred) {
                  return simple(app, "PATCH", [&] { return file_path(id, "/star"); }, Json{{"starred", starred}});
                }));
  d.add(command("cfm_restore_file", A, params(Application{}, Arg<std::string>("fileId")),
                [](AppHandle& app, std::string id) {
                  return simple(app, "POST", [&] { return file_path(id, "/restore"); }, std::nullopt);
                }));
  // Makes the body of both lock commands, which differ only in the tail. The lambda keeps the
  // pointer for as long as the command is registered, so `tail` must be a string literal or live
  // as long.
  auto holder_request = [](const char* tail) {
    return [tail](AppHandle& app, std::string id) -> Result<Json> {
      const std::string token = ZV_TRY(token_of(app));
      const std::string path = ZV_TRY(file_path(id, tail));
      // Both commands take the holder from the same data folder, so an unlock names the holder
      // that the lock named. It is read last, after the token and the id have passed.
      const std::string holder = ZV_TRY(lock_holder_id(app.data_dir()));
      return cfm_request("POST", path, Json{{"holder", holder}}, token);
    };
  };
  d.add(command("cfm_lock", A, params(Application{}, Arg<std::string>("fileId")), holder_request("/lock")));
  d.add(command("cfm_unlock", A, params(Application{}, Arg<std::string>("fileId")), holder_request("/unlock")));
  d.add(command("cfm_copy_file", A,
                params(Application{}, Arg<std::string>("fileId"), Arg<std::string>("workspaceId"),
                       Arg<std::string>("folderId")),
                [](AppHandle& app, std::string id, std::string ws, std::string folder) -> Result<Json> {
                  // The folder under the data directory is handed over as the spool place for the
                  // copy.
                  const std::string token = ZV_TRY(token_of(app));
                  return copy_file(token, id, ws, folder, app.data_dir() / "cfm-spool");
                }));
  d.add(command("set_my_avatar", A, params(Application{}, OptArg<std::string>("avatar")),
                [](AppHandle& app, std::optional<std::string> avatar) -> Result<Json> {
                  const std::string token = ZV_TRY(token_of(app));
                  // A missing avatar is sent as null. The server's reply is checked for failure
                  // and otherwise dropped, so the caller gets null.
                  ZV_CHECK(cfm_request("POST", "/v1/me/avatar", Json{{"avatar", avatar ? Json(*avatar) : Json(nullptr)}},
                                       token));
                  return Json(nullptr);
                }));
}

// Registers the commands that move file contents or show a native dialog. Those that transfer are
// asynchronous; the cancel mark, the pickers and the local look-ups are synchronous.
void add_transfer_commands(commands::Dispatcher& d) {
  const auto A = CommandKind::Async;
  const auto S = CommandKind::Sync;
  d.add(command("cfm_cancel_upload", S, params(Application{}, Arg<std::string>("progressId")),
                [](AppHandle& app, std::string id) -> Result<Json> {
                  // Only leaves a mark under the progress id, the one the caller gave cfm_upload.
                  // It needs no session and succeeds whether or not such an upload is running.
                  mark_upload_cancelled(app.states().get<UploadCancels>(), id);
                  return Json(nullptr);
                }));
  d.add(command("cfm_upload", A,
                params(Application{}, Arg<std::string>("workspaceId"), Arg<std::string>("folderId"),
                       Arg<std::string>("localPath"), Arg<std::string>("progressId")),
                [](AppHandle& app, std::string ws, std::string folder, std::string path, std::string id) -> Result<Json> {
                  const std::string token = ZV_TRY(token_of(app));
                  // The path comes from the caller, so it must be one the user picked or dropped
                  // in this run; the upload then reads the path file_chosen returned.
                  const auto real = file_chosen(chosen(app), path);
                  if (!real) return fail(std::string(kChooseFileFirst));
                  auto done = upload_local_file(token, ws, folder, real->string(), UploadProgressTarget{&app, id});
                  // The upload names the path it really read, which may differ from the one the
                  // caller knows. If "/home/u/a.txt" stands for "/data/a.txt", then "read
                  // /data/a.txt: reason" becomes "read /home/u/a.txt: reason". Other errors pass
                  // unchanged.
                  const std::string read_prefix = "read " + real->string() + ": ";
                  if (!done && done.error().message.starts_with(read_prefix))
                    return fail("read {}: {}", path, done.error().message.substr(read_prefix.size()));
                  return done;
                }));
  d.add(command("cfm_upload_dialog", A, params(Application{}, Arg<std::string>("workspaceId"), Arg<std::string>("folderId")),
                [](AppHandle& app, std::string ws, std::string folder) -> Result<Json> {
                  // Read before the dialog opens, so a signed-out user is not asked to choose
                  // files in vain.
                  const std::string token = ZV_TRY(token_of(app));
                  platform::FileDialogOptions o;
                  o.title = "Choose files to upload";
                  o.multiple = true;
                  Json out = Json::array();
                  // These paths come straight from the dialog, so they need no look-up in
                  // ChosenPaths. Files go one after another and the first failure ends the
                  // command, leaving earlier ones uploaded. A cancelled dialog gives an empty
                  // array.
                  for (const auto& path : ask_dialog(app, o))
                    out.push_back(ZV_TRY(upload_local_file(token, ws, folder, path, std::nullopt)));
                  return out;
                }));
  d.add(command("cfm_upload_bytes", A,
                params(Application{}, Arg<std::string>("workspaceId"), Arg<std::string>("folderId"),
                       Arg<std::string>("name"), Arg<std::string>("dataBase64")),
                [](AppHandle& app, std::string ws, std::string folder, std::string name, std::string data) -> Result<Json> {
                  const std::string token = ZV_TRY(token_of(app));
                  auto bytes = decode_base64(data);
                  // Bad base64 is reported as "decode: …" before anything is sent.
                  if (!bytes) return fail("decode: {}", bytes.error().message);
                  UploadContent content;
                  // UploadContent carries either bytes in memory, as here, or a path to read, as
                  // in cfm_replace_dialog.
                  content.bytes = std::move(*bytes);
                  return upload_to_store(content, token, ws, folder, name, std::nullopt);
                }));
  d.add(command("cfm_upload_new_version", A,
                params(Application{}, Arg<std::string>("fileId"), Arg<std::string>("name"), Arg<std::string>("dataBase64")),
                [](AppHandle& app, std::string id, std::string name, std::string data) -> Result<Json> {
                  const std::string token = ZV_TRY(token_of(app));
                  auto bytes = decode_base64(data);
                  if (!bytes) return fail("decode: {}", bytes.error().message);
                  UploadContent content;
                  content.bytes = std::move(*bytes);
                  return upload_new_version(content, token, id, name);
                }));
  d.add(command("cfm_replace_dialog", A, params(Application{}, Arg<std::string>("fileId"), Arg<std::string>("name")),
                [](AppHandle& app, std::string id, std::string name) -> Result<Json> {
                  const std::string token = ZV_TRY(token_of(app));
                  // The built path is thrown away; the call is there to refuse a bad id before the
                  // user is bothered with a dialog.
                  ZV_CHECK(file_path(id));
                  platform::FileDialogOptions o;
                  o.title = "Choose a file to replace \"" + name + "\"";
                  const auto picked = ask_dialog(app, o);
                  // Null tells the caller that the user cancelled, as opposed to a reply or an
                  // error.
                  if (picked.empty()) return Json(nullptr);
                  UploadContent content;
                  content.path = picked.front();
                  auto done = upload_new_version(content, token, id, name);
                  // Drops the local path from a read error, since the caller never learned it:
                  // "read /home/u/b.png: reason" becomes "read: reason".
                  const std::string read_prefix = "read " + picked.front() + ": ";
                  if (!done && done.error().message.starts_with(read_prefix))
                    return fail("read: {}", done.error().message.substr(read_prefix.size()));
                  return done;
                }));
  // Sorts dropped or picked paths into plain files and walked folders, ready for the upload
  // commands.
  d.add(command("cfm_walk_paths", A, params(Application{}, Arg<std::vector<std::string>>("paths")),
                [](AppHandle& app, std::vector<std::string> paths) -> Result<Json> {
                  Json files = Json::array(), folders = Json::array();
                  for (const auto& p : paths) {
                    // Tried as a file first, then as a folder; `real` stays empty when the path is
                    // in neither set.
                    auto real = file_chosen(chosen(app), p);
                    if (!real) real = folder_chosen(chosen(app), p);
                    struct stat st{};
                    // A path that cannot be looked up, such as one deleted since it was dropped,
                    // is left out without an error. One that exists but was not chosen fails the
                    // whole call on the next line.
                    if (::stat(real ? real->c_str() : p.c_str(), &st) != 0) continue;
                    if (!real) return fail(std::string(kChooseFileFirst));
                    if (!S_ISDIR(st.st_mode)) {
                      // Answers with the caller's spelling, which cfm_upload looks up in
                      // ChosenPaths again.
                      files.push_back(p);
                      continue;
                    }
                    auto folder = ZV_TRY(pick_folder_record(*real));
                    // Records the walk in ChosenPaths, the state cfm_upload checks, before the
                    // caller sees the result and can ask for the files in it.
                    remember_walk(chosen(app), folder);
                    folders.push_back(to_json(folder));
                  }
                  Json out = Json::object();
                  out["files"] = std::move(files);
                  out["folders"] = std::move(folders);
                  return out;
                }));
  // Downloads.
  d.add(command("cfm_download_dialog", A,
                params(Application{}, Arg<std::string>("fileId"), Arg<std::string>("name"), Arg<std::string>("progressId")),
                [](AppHandle& app, std::string id, std::string name, std::string progress) -> Result<Json> {
                  const std::string token = ZV_TRY(token_of(app));
                  // Refuses a bad id before the save dialog is shown.
                  ZV_CHECK(file_path(id));
                  platform::FileDialogOptions o;
                  o.title = "Save \"" + name + "\" as";
                  o.save = true;
                  // The server's name is made fit for a local file before it is suggested; what
                  // the user then confirms is used as it stands.
                  o.default_path = safe_local_name(name);
                  const auto picked = ask_dialog(app, o);
                  // False means cancelled; true is returned only after the download has succeeded.
                  if (picked.empty()) return Json(false);
                  const fs::path path(picked.front());
                  // Remembered as soon as it is picked, so a later cfm_download or
                  // cfm_download_into may write into the same folder even if this download fails.
                  remember_folder(chosen(app), path.parent_path());
                  FdGuard guard;
                  // The dialog confirmed the name, so it replaces a file already there.
                  const auto target = ZV_TRY(target_in(path.parent_path(), path.filename().string(), Placement::replace, guard));
                  ZV_CHECK(download_to(&app, token, id, target, progress));
                  return Json(true);
                }));
  d.add(command("cfm_download", A, params(Application{}, Arg<std::string>("fileId"), Arg<std::string>("savePath")),
                [](AppHandle& app, std::string id, std::string save_path) -> Result<Json> {
                  const std::string token = ZV_TRY(token_of(app));
                  const fs::path path(save_path);
                  // The folder is settled before the name is looked at, so a folder that was not
                  // chosen gives the "choose first" answer whatever the name is.
                  const fs::path folder = ZV_TRY(may_write_into(app, path.parent_path().string()));
                  // "/home/u/docs/" has the parent "/home/u/docs" and an empty file name, so it is
                  // answered as a directory that cannot be written.
                  if (path.filename().empty()) return fail("write {}: {}", save_path, std::strerror(EISDIR));
                  FdGuard guard;
                  // Opened here rather than through target_in, because any failure must read
                  // "write {path}: …" with the path the caller passed.
                  auto opened = open_folder(folder);
                  if (!opened) return fail("write {}: {}", save_path, std::strerror(ENOENT));
                  guard.fd = *opened;
                  // The descriptor belongs to the approved folder, while the text beside it keeps
                  // the caller's spelling of that folder.
                  LocalTarget target{guard.fd, path.parent_path().string(), path.filename().string(), Placement::replace};
                  return ZV_TRY(download_to(nullptr, token, id, target, std::nullopt)).link;
                }));
  d.add(command("cfm_download_dir", A,
                params(Application{}, Arg<std::vector<std::string>>("fileIds"), Arg<std::vector<std::string>>("names")),
                [](AppHandle& app, std::vector<std::string> ids, std::vector<std::string> names) -> Result<Json> {
                  const std::string token = ZV_TRY(token_of(app));
                  platform::FileDialogOptions o;
                  o.title = "Choose a folder to download into";
                  o.directory = true;
                  const auto picked = ask_dialog(app, o);
                  // A cancelled dialog answers 0, the same count as an empty list of files.
                  if (picked.empty()) return Json(0);
                  remember_folder(chosen(app), picked.front());
                  FdGuard guard;
                  // Shared by all downloads of this call, so it must outlive the loop.
                  sync::TransferConnections connections;
                  std::uint64_t written = 0;
                  // Ids and names are paired by position; with 3 ids and 2 names, 2 files are
                  // fetched and the third id is ignored.
                  for (std::size_t i = 0; i < std::min(ids.size(), names.size()); ++i) {
                    // Opened on the first round and reused, so the files land in the same folder
                    // even if its path is renamed meanwhile. With nothing to fetch it is never
                    // opened.
                    if (guard.fd < 0) guard.fd = ZV_TRY(open_folder(picked.front()));
                    // Only the last component counts: "a/b/c.txt" is saved as "c.txt". Nobody
                    // confirmed these names, so a free one is taken instead of replacing a file;
                    // two equal names in one call need that as well.
                    LocalTarget target{guard.fd, picked.front(), safe_local_name(final_component(names[i])),
                                       Placement::free_name};
                    // A failure ends the command with an error instead of the count; files already
                    // written stay.
                    ZV_CHECK(download_to(nullptr, token, ids[i], target, std::nullopt, &connections));
                    ++written;
                  }
                  return Json(written);
                }));
  d.add(command("cfm_download_into", A,
                params(Application{}, Arg<std::string>("fileId"), Arg<std::string>("dir"), Arg<std::string>("name"),
                       Arg<std::string>("progressId")),
                [](AppHandle& app, std::string id, std::string dir, std::string name, std::string progress) -> Result<Json> {
                  const std::string token = ZV_TRY(token_of(app));
                  const fs::path folder = ZV_TRY(may_write_into(app, dir));
                  FdGuard guard;
                  auto target = ZV_TRY(target_in(folder, safe_local_name(name), Placement::free_name, guard));
                  // target_in filled this with the approved folder's path; the caller should see
                  // the spelling it passed in.
                  target.dir_shown = dir;
                  return ZV_TRY(download_to(&app, token, id, target, progress)).link;
                }));
  d.add(command("cfm_default_download_dir", S, params(Application{}), [](AppHandle& app) -> Result<Json> {
    const fs::path dir = webviews::download_folder(app);
    if (dir.empty()) return fail("no Downloads folder: the desktop names none");
    // A path may hold any bytes, while JSON text must be UTF-8, hence the lossy conversion.
    return Json(lossy_text(dir.string()));
  }));
  d.add(command("cfm_folder_download", A,
                params(Application{}, Arg<std::string>("workspaceId"), Arg<std::string>("folderId"),
                       Arg<std::string>("folderName"), Arg<std::string>("dir"), Arg<std::string>("progressId")),
                [](AppHandle& app, std::string ws, std::string folder, std::string name, std::string dir,
                   std::string progress) -> Result<Json> {
                  const std::string token = ZV_TRY(token_of(app));
                  // Checked once for the whole tree; the download then works inside the folder
                  // returned here.
                  const fs::path real = ZV_TRY(may_write_into(app, dir));
                  return to_json(ZV_TRY(folder_download(&app, token, ws, folder, name, real, progress)));
                }));
  // Opening.
  d.add(command("cfm_open", A, params(Application{}, Arg<std::string>("fileId"), Arg<std::string>("name")),
                [](AppHandle& app, std::string id, std::string name) -> Result<Json> {
                  // A name or content that looks like a program has already been refused when this
                  // returns, so the desktop is handed the checked copy.
                  const fs::path copy = ZV_TRY(fetch_copy(app, id, name));
                  return open_with_desktop(app, copy);
                }));
  d.add(command("cfm_open_in_tab", A,
                params(Application{}, Arg<std::string>("workspaceId"), Arg<std::string>("fileId"), Arg<std::string>("name")),
                [](AppHandle& app, std::string ws, std::string id, std::string name) -> Result<Json> {
                  const fs::path copy = ZV_TRY(fetch_copy(app, id, name));
                  // Only PDFs go to a tab, and only where the engine shows them; the rest to the desktop.
                  bool shows = false;
                  // Judged by the saved copy's name, not the argument, since that is the name in
                  // the address the tab gets. The engine is asked on the main thread; without an
                  // answer `shows` stays false and the desktop takes the file.
                  if (ends_with_pdf(copy.filename().string()))
                    (void)app.shell().run_on_main([&] { shows = app.shell().engine_shows("application/pdf"); });
                  if (!shows) return open_with_desktop(app, copy);
                  // Preset to a failure for the same reason as in open_with_desktop: a lambda that
                  // never ran must not look like an opened tab.
                  Result<void> opened = fail("the window did not answer");
                  (void)app.shell().run_on_main(
                      [&] { opened = tabs::create_tab_core(app, ws, std::nullopt, file_url(copy), false); });
                  ZV_CHECK(opened);
                  return Json(nullptr);
                }));
  d.add(command("cfm_image_url", A, params(Application{}, Arg<std::string>("fileId")),
                [](AppHandle& app, std::string id) -> Result<Json> {
                  const std::string token = ZV_TRY(token_of(app));
                  const Json link = ZV_TRY(request_download_link(token, id));
                  const auto url = link["downloadUrl"].get<std::string>();
                  // Only addresses the image loader may fetch: https, or http to this computer.
                  if (!sync::transport_allowed(url)) return fail("API returned an unusable downloadUrl");
                  return Json(url);
                }));
  // Pickers and the holder.
  d.add(command("cfm_pick_dir", S, params(Application{}), [](AppHandle& app) -> Result<Json> {
    platform::FileDialogOptions o;
    o.title = "Choose a folder to download into";
    o.directory = true;
    const auto picked = ask_dialog(app, o);
    if (picked.empty()) return Json(nullptr);
    // Passes on what remember_folder returns, and the folder becomes one that may_write_into
    // accepts.
    return Json(remember_folder(chosen(app), picked.front()));
  }));
  d.add(command("cfm_pick_files", S, params(Application{}), [](AppHandle& app) -> Result<Json> {
    platform::FileDialogOptions o;
    o.title = "Choose files to upload";
    o.multiple = true;
    Json out = Json::array();
    // Each file is recorded as chosen while the answer is built, so cfm_upload accepts it
    // afterwards.
    for (const auto& p : ask_dialog(app, o)) out.push_back(remember_file(chosen(app), p));
    return out;
  }));
  d.add(command("cfm_pick_folder", S, params(Application{}), [](AppHandle& app) -> Result<Json> {
    platform::FileDialogOptions o;
    o.title = "Choose a folder to upload";
    o.directory = true;
    const auto picked = ask_dialog(app, o);
    if (picked.empty()) return Json(nullptr);
    // The folder is walked at once, and the walk is recorded before the caller receives it, as in
    // cfm_walk_paths.
    auto folder = ZV_TRY(pick_folder_record(picked.front()));
    remember_walk(chosen(app), folder);
    return to_json(folder);
  }));
  d.add(command("cfm_holder", S, params(Application{}), [](AppHandle& app) -> Result<Json> {
    // Gives the caller the same id that the lock commands send, so it can tell its own locks from
    // those of others.
    return Json(ZV_TRY(lock_holder_id(app.data_dir())));
  }));
}

}  // namespace

void register_files_module(commands::Dispatcher& d, commands::StateRegistry& states) {
  // States already in the registry are kept, so earlier choices and cancel marks are not lost.
  // Both must exist before the commands are added, since the commands fetch them without a check.
  if (!states.try_get<UploadCancels>()) states.emplace<UploadCancels>();
  if (!states.try_get<ChosenPaths>()) states.emplace<ChosenPaths>();
  add_simple_commands(d);
  add_transfer_commands(d);
}

// Feeds the same ChosenPaths as the pickers, so dropped paths pass the later checks. It must run
// before the page asks to walk or upload them.
void remember_dropped_paths(AppHandle& app, const std::vector<std::string>& paths) {
  auto* c = app.states().try_get<ChosenPaths>();
  // Without the module's state there is nothing to record into, so the drop is ignored here.
  if (!c) return;
  for (const auto& p : paths) {
    struct stat st{};
    // stat follows links, so a link to a folder is remembered as a folder. A path that cannot be
    // looked up goes to remember_file.
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      remember_folder(*c, p);
    } else {
      remember_file(*c, p);
    }
  }
}

}  // namespace zv::files

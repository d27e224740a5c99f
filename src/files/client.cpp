/*
 * Turns file-store calls into HTTP requests and reads their replies. A caller takes a token from
 * session_token, builds a path whose id has passed id_segment, and hands both to cfm_request,
 * which folds transport, decode and server failures into one error text. list_remote_folder chains
 * query encoding, that request and read_listing, and folder_size repeats it over a tree. Nothing
 * here is kept between calls.
 */
#include "files/client.h"

#include "sync/api.h"
#include "sync/http.h"
#include "sync/session.h"

namespace zv::files {

Result<std::string> session_token(commands::StateRegistry& states) {
  // A registry without a SyncSession and a session without a token give the same answer, so
  // callers have one signed-out case to handle.
  auto* session = states.try_get<sync::SyncSession>();
  if (!session) return fail(kNotSignedIn);
  auto token = sync::current_session_token(*session);
  if (!token) return fail(kNotSignedIn);
  return *token;
}

Result<Json> cfm_request(std::string_view method, std::string_view path, const std::optional<Json>& body,
                         const std::string& token) {
  sync::HttpRequest req;
  req.method = std::string(method);
  req.url = sync::endpoints().api + std::string(path);
  req.headers.emplace_back("X-Session-Token", token);
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = body->dump();
  }
  auto r = sync::api_client().send(req);
  if (!r) return fail(std::move(r.error().text));
  if (r->success()) {
    // Unlike the other server calls, an empty body here is no value at all.
    if (!r->body_read) return fail(sync::kDecodeText);
    auto v = sync::parse_reply_json(r->body);
    if (!v) return fail(sync::kDecodeText);
    return v;
  }
  // A failed status still tries the body: 403 with {"error":"locked"} answers "locked", while an
  // empty error text, a reply that is not an object or broken JSON falls through to "HTTP 403".
  if (r->body_read) {
    if (auto v = sync::parse_reply_json(r->body); v && v->is_object()) {
      if (auto it = v->find("error"); it != v->end() && it->is_string() && !it->get<std::string>().empty())
        return fail(it->get<std::string>());
    }
  }
  return fail("HTTP {}", r->status);
}

std::string cfm_query_encode(std::string_view text) { return sync::percent_encode(text); }

Result<std::string> id_segment(std::string_view id) { return sync::path_segment(id); }

Result<std::string> file_path(std::string_view id, std::string_view tail) {
  return "/v1/cfm/files/" + ZV_TRY(id_segment(id)) + std::string(tail);
}

Result<std::string> folder_path(std::string_view id, std::string_view tail) {
  return "/v1/cfm/folders/" + ZV_TRY(id_segment(id)) + std::string(tail);
}

FolderListing read_listing(const Json& reply) {
  FolderListing out;
  if (!reply.is_object()) return out;
  auto texts = [](const Json& e) {
    if (!e.is_object()) return false;
    auto id = e.find("id");
    auto name = e.find("name");
    return id != e.end() && id->is_string() && name != e.end() && name->is_string();
  };
  if (auto it = reply.find("folders"); it != reply.end() && it->is_array()) {
    for (const auto& e : *it)
      if (texts(e)) out.folders.push_back({e["id"].get<std::string>(), e["name"].get<std::string>()});
  }
  if (auto it = reply.find("files"); it != reply.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!texts(e)) continue;
      std::uint64_t size = 0;
      if (auto s = e.find("size"); s != e.end() && s->is_number_unsigned()) size = s->get<std::uint64_t>();
      out.files.push_back({e["id"].get<std::string>(), e["name"].get<std::string>(), size});
    }
  }
  return out;
}

Result<FolderListing> list_remote_folder(const std::string& token, std::string_view workspace_id,
                                         std::string_view parent_id) {
  const std::string path = "/v1/cfm/list?workspaceId=" + cfm_query_encode(workspace_id) +
                           "&parentId=" + cfm_query_encode(parent_id);
  return read_listing(ZV_TRY(cfm_request("GET", path, std::nullopt, token)));
}

Result<FolderSize> folder_size(const std::string& token, std::string_view workspace_id, std::string_view folder_id) {
  FolderSize total;
  std::vector<std::pair<std::string, std::uint32_t>> stack{{std::string(folder_id), 0}};
  while (!stack.empty()) {
    // Moved out before pop_back, which destroys the element the id lives in.
    auto [id, depth] = std::move(stack.back());
    stack.pop_back();
    // The starting folder has depth 0. A folder at depth 32 is still listed and pushes its
    // subfolders with 33; those were counted by that listing and are dropped here, so the walk
    // ends even if folders were nested in a loop.
    if (depth >= kListedDepths) continue;
    // One failed listing fails the whole sum, so a partial total is never returned.
    auto listing = ZV_TRY(list_remote_folder(token, workspace_id, id));
    for (const auto& f : listing.files) {
      total.bytes += f.size;
      ++total.files;
    }
    for (auto& f : listing.folders) {
      ++total.folders;
      stack.emplace_back(std::move(f.id), depth + 1);
    }
  }
  return total;
}

}  // namespace zv::files

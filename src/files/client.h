// The file store's requests to the maker's server: one request shape for every command
// (session header, JSON body, one error text for every failure), the query encoding, ids
// placed in paths, and the lenient listing of one folder.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/state_registry.h"
#include "core/error.h"
#include "core/json.h"

namespace zv::files {

// What every server command answers without a session (it sends nothing).
inline constexpr const char* kNotSignedIn = "not signed in";

// The session token, or "not signed in".
Result<std::string> session_token(commands::StateRegistry& states);

// `path` (beginning "/v1/") on the API origin with "X-Session-Token". A 2xx body must be
// JSON (an empty one is the decode text); otherwise the reply's non-empty "error" text, or
// "HTTP {status}".
Result<Json> cfm_request(std::string_view method, std::string_view path, const std::optional<Json>& body,
                         const std::string& token);

// Every byte but the RFC 3986 unreserved ones as %XX (upper case); a space is %20.
std::string cfm_query_encode(std::string_view text);

// An id as one path segment, encoded; "", "." and ".." are refused before any request.
Result<std::string> id_segment(std::string_view id);

// "/v1/cfm/files/{id}{tail}" and "/v1/cfm/folders/{id}{tail}".
Result<std::string> file_path(std::string_view id, std::string_view tail = "");
Result<std::string> folder_path(std::string_view id, std::string_view tail = "");

struct RemoteFolder {
  std::string id;
  std::string name;
};
struct RemoteFile {
  std::string id;
  std::string name;
  std::uint64_t size = 0;
};
struct FolderListing {
  std::vector<RemoteFolder> folders;
  std::vector<RemoteFile> files;
};

// Reads a listing reply: elements without text "id" and "name" are skipped; a size that is
// not a non-negative integer is 0; a missing array is empty.
FolderListing read_listing(const Json& reply);

// GET /v1/cfm/list?workspaceId=…&parentId=… read with `read_listing`.
Result<FolderListing> list_remote_folder(const std::string& token, std::string_view workspace_id,
                                         std::string_view parent_id);

struct FolderSize {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
};
// Folders of depth 0 to 32 are listed; those of depth 33 are counted but not listed.
inline constexpr std::uint32_t kListedDepths = 33;
// The tree below `folder_id`, one listing at a time (last found, first listed).
Result<FolderSize> folder_size(const std::string& token, std::string_view workspace_id, std::string_view folder_id);

}  // namespace zv::files

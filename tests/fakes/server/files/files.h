// The file store: folders and files per workspace on the API face, and the storage host that
// takes and gives their bytes, streamed, on a listener of its own.
#pragma once
#include "core/context.h"

namespace httplib {
class Server;
}

namespace zv::standin::files {

// The storage host's routes (PUT and GET /blob/{token}) on its own listener.
void serve_storage(httplib::Server& server, ServerContext& ctx);

}  // namespace zv::standin::files

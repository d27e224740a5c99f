// Writes a dispatcher's reply into the HTTP library's response, for every host over the core.
#pragma once
#include "core/context.h"

namespace httplib {
struct Response;
}

namespace zv::standin {

// `cut` writes half the body and drops the connection.
void write_reply(httplib::Response& res, Reply reply, bool cut);

}  // namespace zv::standin

/*
 * Sends a mail request under an adjustable, process-wide time limit and turns the reply into JSON
 * or an error text.
 */
#include "messaging/mail.h"

#include <atomic>

#include "messaging/chat_call.h"
#include "sync/api.h"

namespace zv::messaging {

namespace {
std::atomic<std::int64_t>& timeout_ms() {
  static std::atomic<std::int64_t> ms{kMailRequestTimeout.count()};
  return ms;
}
}  // namespace

std::chrono::milliseconds mail_request_timeout() { return std::chrono::milliseconds(timeout_ms().load()); }
void set_mail_request_timeout(std::chrono::milliseconds limit) { timeout_ms() = limit.count(); }

Result<Json> read_mail_reply(const sync::HttpResponse& r) {
  // This has to come before the success check, which would otherwise turn a 503 into "Server error
  // (503)." and hide that mail-in is merely off.
  if (r.status == 503) return Json{{"enabled", false}};
  if (!r.success()) return fail("Server error ({}).", r.status);
  if (!r.body_read) return fail(sync::kDecodeText);
  auto v = sync::parse_reply_json(r.body);
  if (!v) return fail(sync::kDecodeText);
  // Overwrites an "enabled" the server may have sent; arrays and plain values have no place for
  // the key.
  if (v->is_object()) (*v)["enabled"] = true;
  return std::move(*v);
}

Result<Json> mail_request(std::string_view method, std::string_view path, const std::optional<Json>& body,
                          const std::string& token) {
  auto r = send_request(method, path, body, token, mail_request_timeout());
  if (!r) return fail("Couldn't reach the server: {}", r.error().message);
  return read_mail_reply(*r);
}

}  // namespace zv::messaging

/*
 * Checks a link, then has the shell open it on the main thread; a refused link returns before the
 * shell is called.
 */
#include "platform/open_url.h"

namespace zv::platform {

Result<void> check_open_url(std::string_view url) {
  constexpr std::string_view allowed[] = {"mailto:", "tel:", "http://", "https://"};
  bool ok = false;
  for (auto prefix : allowed) ok = ok || url.starts_with(prefix);
  if (!ok) return fail(kUnsupportedScheme);
  if (url.size() > kMaxOpenUrlBytes) return fail(kLinkCannotOpen);
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return fail(kLinkCannotOpen);
  return {};
}

Result<void> shell_open_url(Shell& shell, const std::string& url) {
  ZV_CHECK(check_open_url(url));
  // Stands as the result until the closure, which writes to this local by reference, replaces it.
  Result<void> opened = fail("the desktop did not answer");
  ZV_CHECK(shell.run_on_main([&] { opened = shell.open_with_system(url); }));
  return opened;
}

}  // namespace zv::platform

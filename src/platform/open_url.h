// Handing a link the program does not show itself (mail, phone, a web page) to the
// desktop's default handler. The one road for that: nothing outside the allow-list (files,
// "file:", "javascript:", an upper-case scheme) ever reaches the opener, and the opener
// never goes through a shell.
#pragma once
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/shell.h"

namespace zv::platform {

inline constexpr const char* kUnsupportedScheme = "Unsupported URL scheme.";
inline constexpr const char* kLinkCannotOpen = "That link can't be opened.";
inline constexpr std::size_t kMaxOpenUrlBytes = 8 * 1024;

// The scheme check alone: "mailto:", "tel:", "http://", "https://", exactly this case;
// then no control characters and at most 8 KiB.
Result<void> check_open_url(std::string_view url);
// The check, then Shell::open_with_system on the main thread; its failure text is the
// shell's.
Result<void> shell_open_url(Shell& shell, const std::string& url);

}  // namespace zv::platform

// The page a tab shows when its page's process has exited, and the per-tab count of such
// exits that decides whether the page offers a repair.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/guarded.h"

namespace zv::webviews {

// Exits of each tab's page process, on the monotonic clock. An entry is forgotten once
// 600 s (whole seconds) have passed since its last counted exit.
class RendererExits {
 public:
  explicit RendererExits(const Clock& clock) : clock_(clock) {}
  // Counts one exit of the tab; gives its exits in the current run of failures (1 for the
  // first). A poisoned list gives 1 and records nothing.
  std::uint32_t count_renderer_exits(const std::string& tab_id);
  // The exits the list holds for the tab now (0 when none or forgotten).
  std::uint32_t renderer_failure_count(const std::string& tab_id);
  // Tests: the state a task that failed inside leaves behind.
  void poison_for_tests();

  struct Entry {
    std::uint32_t count = 0;
    std::int64_t last_ms = 0;
  };

 private:
  const Clock& clock_;
  Guarded<std::map<std::string, Entry>> entries_;
};

// The host text of an address as the crash page names it (the text between the first
// "://" and the next "/", "?" or "#", without user information).
std::string display_host(std::string_view url);

// A fresh random value for one showing of the crash page (32 hexadecimal digits).
std::string crash_nonce();

// The whole crash page. `repeated` adds the repair explanation and button. Both buttons
// post {t, n} with `nonce` from the isolated world (a press the user made).
std::string crash_page_html(std::string_view host, bool repeated, std::string_view nonce);

// What a failed load's page says went wrong, by the load's web error status.
std::string load_failure_text(int web_error);

// The page a tab shows for a load that failed and is not tried again: the host, what
// failed and the engine's own words, light or dark as the desktop is. Its "Try again"
// button (and Enter) posts {t: "loadretry", n} with `nonce` from the isolated world.
std::string load_failed_page_html(std::string_view host, int web_error, std::string_view engine_error,
                                  std::string_view nonce);

}  // namespace zv::webviews

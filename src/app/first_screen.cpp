#include "app/first_screen.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/log.h"
#include "store/settings.h"

namespace zv::app {

namespace {

// Elements that run, load or redirect something. Home never draws them, and the page's
// policy would stop their scripts anyway; a picture holding one is refused rather than
// trusted.
constexpr std::array<std::string_view, 11> kActiveTags = {"<script", "<iframe", "<frame", "<object", "<embed",
                                                          "<link",   "<meta",   "<base",  "<style",  "<form",
                                                          "<template"};

bool contains_folded(std::string_view text, std::string_view lower_needle) {
  auto it = std::search(text.begin(), text.end(), lower_needle.begin(), lower_needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return it != text.end();
}

constexpr std::string_view kEntryOpen = R"(<script type="module" crossorigin src=")";
constexpr std::string_view kEntryClose = R"("></script>)";
constexpr std::string_view kRoot = R"(<div id="root"></div>)";

}  // namespace

std::optional<std::string> home_picture_refusal(std::string_view html) {
  if (html.size() > kHomePictureMaxBytes) return "the home picture is larger than 512 KiB";
  for (auto tag : kActiveTags)
    if (contains_folded(html, tag)) return "the home picture holds active markup";
  return std::nullopt;
}

Result<void> save_home_picture(store::DbState& state, std::string_view html) {
  if (auto why = home_picture_refusal(html)) return fail(*why);
  auto db = ZV_TRY(state.lock("home picture"));
  if (db.account_id().empty()) return {};
  if (html.empty()) {
    store::delete_app_setting(*db, kHomePictureKey);
    return {};
  }
  return store::set_app_setting(*db, kHomePictureKey, html);
}

std::optional<std::string> load_home_picture(store::DbState& state) {
  // The page is being served on the window thread: a busy database costs the picture,
  // never a wait.
  auto db = state.try_lock("home picture");
  if (!db || db->account_id().empty()) return std::nullopt;
  auto html = store::get_app_setting(**db, kHomePictureKey);
  if (!html || html->empty()) return std::nullopt;
  if (auto why = home_picture_refusal(*html)) {
    logf("home picture: not shown: {}", *why);
    return std::nullopt;
  }
  return html;
}

std::string page_with_picture(std::string_view page, std::string_view picture) {
  const auto open = page.find(kEntryOpen);
  const auto close = open == std::string_view::npos ? open : page.find(kEntryClose, open + kEntryOpen.size());
  const auto root = page.find(kRoot);
  if (close == std::string_view::npos || root == std::string_view::npos || root < close) return std::string(page);
  const auto src = page.substr(open + kEntryOpen.size(), close - open - kEntryOpen.size());
  if (src.find_first_of("\"<>") != std::string_view::npos) return std::string(page);

  std::string out;
  out.reserve(page.size() + picture.size() + 200);
  out.append(page.substr(0, open));
  out.append(R"(<link rel="modulepreload" crossorigin href=")").append(src).append(R"(">)");
  out.append(page.substr(close + kEntryClose.size(), root - close - kEntryClose.size()));
  out.append(R"(<div id="root"><div class="first-screen" inert aria-busy="true">)");
  out.append(picture);
  out.append(R"(</div></div><script src="/assets/first-screen.js"></script>)");
  out.append(page.substr(root + kRoot.size()));
  return out;
}

}  // namespace zv::app

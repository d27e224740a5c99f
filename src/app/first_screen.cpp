#include "app/first_screen.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "app/assets.h"
#include "core/log.h"
#include "store/settings.h"

namespace zv::app {

namespace {

constexpr std::string_view kActive = "the home picture holds active markup";
constexpr std::string_view kMalformed = "the home picture is not well-formed markup";

// Elements that run, load, submit or redirect something, and those that change how the
// rest of the page parses or that merge into the page's own document. Home never draws
// them; a picture holding one is refused rather than trusted.
constexpr std::array<std::string_view, 20> kRefusedTags = {
    "script", "iframe",   "frame", "frameset", "object",    "embed",   "link",     "meta",  "base",     "style",
    "form",   "template", "html",  "head",     "body",      "plaintext", "xmp",    "noembed", "noframes", "noscript"};
// Elements written without an end tag.
constexpr std::array<std::string_view, 9> kVoidTags = {"area", "br", "col", "hr", "img", "input", "wbr", "source", "track"};

bool one_of(std::string_view name, auto const& list) { return std::find(list.begin(), list.end(), name) != list.end(); }

// Markup as the engine writes out a live tree: text never holds a bare "<", every element
// but the void ones is closed, innermost first. Anything else (comments, declarations, a
// stray end tag that would close the page's own elements, one left open that would take
// in the page's starter) is refused, as is a `name` attribute, which would let an element
// stand in for a method of the document.
std::optional<std::string_view> markup_refusal(std::string_view html) {
  std::vector<std::string> open;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    std::size_t j = i + 1;
    const bool end = j < html.size() && html[j] == '/';
    if (end) ++j;
    const std::size_t name_at = j;
    while (j < html.size() && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == '-' || html[j] == ':'))
      ++j;
    if (j == name_at) return kMalformed;
    std::string name(html.substr(name_at, j - name_at));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    char quote = 0;
    std::size_t k = j;
    for (; k < html.size(); ++k) {
      const char c = html[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (k >= html.size()) return kMalformed;
    if (one_of(name, kRefusedTags)) return kActive;
    if (end) {
      if (open.empty() || open.back() != name) return kMalformed;
      open.pop_back();
    } else {
      std::string attributes(html.substr(j, k - j));
      std::transform(attributes.begin(), attributes.end(), attributes.begin(),
                     [](unsigned char c) { return std::isspace(c) ? ' ' : std::tolower(c); });
      if (attributes.find(" name=") != std::string::npos) return kActive;
      const bool self_closed = html[k - 1] == '/';
      if (!self_closed && !one_of(name, kVoidTags)) open.push_back(std::move(name));
    }
    i = k + 1;
  }
  if (!open.empty()) return kMalformed;
  return std::nullopt;
}

constexpr std::string_view kEntryOpen = R"(<script type="module" crossorigin src=")";
constexpr std::string_view kEntryClose = R"("></script>)";
constexpr std::string_view kRoot = R"(<div id="root"></div>)";

}  // namespace

const std::string& front_end_build() {
  static const std::string build = EmbeddedAssetSet::builtin().fingerprint();
  return build;
}

std::optional<std::string> home_picture_refusal(std::string_view html) {
  if (html.size() > kHomePictureMaxBytes) return "the home picture is larger than 512 KiB";
  if (auto why = markup_refusal(html)) return std::string(*why);
  return std::nullopt;
}

Result<void> save_home_picture(store::DbState& state, std::string_view html, std::string_view build) {
  auto refusal = home_picture_refusal(html);
  auto db = ZV_TRY(state.lock("home picture"));
  if (db.account_id().empty()) return {};
  // A picture that cannot be kept leaves none behind: the one before it is out of date.
  if (html.empty() || refusal) {
    store::delete_app_setting(*db, kHomePictureKey);
    if (refusal) return fail(*refusal);
    return {};
  }
  std::string value;
  value.reserve(build.size() + 1 + html.size());
  value.append(build).append("\n").append(html);
  return store::set_app_setting(*db, kHomePictureKey, value);
}

std::optional<std::string> take_home_picture(store::DbState& state, std::string_view account_id,
                                             std::string_view build) {
  // The page is being served on the window thread: a busy database costs the picture,
  // never a wait.
  auto db = state.try_lock("home picture");
  if (!db || db->account_id().empty() || db->account_id() != account_id) return std::nullopt;
  auto value = store::get_app_setting(**db, kHomePictureKey);
  if (!value) return std::nullopt;
  // Used once: the live screen keeps a new one, so a picture that kept the page from
  // starting costs one launch, not every launch.
  store::delete_app_setting(**db, kHomePictureKey);
  const auto cut = value->find('\n');
  if (cut == std::string::npos || std::string_view(*value).substr(0, cut) != build) return std::nullopt;
  std::string html = value->substr(cut + 1);
  if (html.empty()) return std::nullopt;
  if (auto why = home_picture_refusal(html)) {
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
  // In the head, before anything the picture holds: nothing in it can keep the starter from running.
  out.append(R"(<link rel="modulepreload" crossorigin data-entry href=")").append(src).append(R"(">)");
  out.append(R"(<script defer src="/assets/first-screen.js"></script>)");
  out.append(page.substr(close + kEntryClose.size(), root - close - kEntryClose.size()));
  out.append(R"(<div id="root"><div class="first-screen" inert aria-busy="true">)");
  out.append(picture);
  out.append(R"(</div></div>)");
  out.append(page.substr(root + kRoot.size()));
  return out;
}

}  // namespace zv::app

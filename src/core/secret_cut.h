// The cut of secrets the user sent (a password typed into a page and sent) at the door of
// every store the program writes: records, files and the log. A page can put such a secret
// into any address, title or file name it makes, on any road; each store's own writer calls
// these doors, so a road that forgets is still covered. The owner of the secrets (the
// vault) registers the cut; until then, and in programs without one, nothing is cut.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

struct SecretCut {
  // Each: the text without every secret it carries; none when it carries none. None of
  // them may write to the log (the log's own door calls `text`).
  std::function<std::optional<std::string>(std::string_view url)> address;
  std::function<std::optional<std::string>(std::string_view title)> title;
  // Free text (a log line, a file name): each secret, as written or escaped, cut out.
  std::function<std::optional<std::string>(std::string_view text)> text;
};

// Registers the cut (empty: none). The previous one stays alive while a door still uses it.
void set_secret_cut(std::shared_ptr<const SecretCut> cut);
std::shared_ptr<const SecretCut> secret_cut();

// The doors. An address keeps its scheme and host; a title may be left empty.
std::string cut_sent_address(std::string_view url);
std::string cut_sent_title(std::string_view title);
inline std::string cut_sent_title(const char* title) { return cut_sent_title(std::string_view(title)); }
inline std::string cut_sent_title(const std::string& title) { return cut_sent_title(std::string_view(title)); }
std::string cut_sent_text(std::string_view text);
std::optional<std::string> cut_sent_title(const std::optional<std::string>& title);

}  // namespace zv

/*
 * Keeps one process-wide cut behind a mutex and sends the address, title and text doors through
 * one template, which picks the function by member pointer.
 */
#include "core/secret_cut.h"

#include <mutex>

namespace zv {
namespace {
std::mutex& cut_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const SecretCut>& registered() {
  static std::shared_ptr<const SecretCut> c;
  return c;
}

template <typename F>
std::string through(F SecretCut::*part, std::string_view in) {
  // This shared_ptr keeps the cut alive once the mutex is released, so the function runs unlocked
  // and a replacement registered meanwhile cannot destroy it.
  auto cut = secret_cut();
  if (!cut || !((*cut).*part)) return std::string(in);
  auto out = ((*cut).*part)(in);
  // An empty string is still a result and replaces the input.
  return out ? std::move(*out) : std::string(in);
}
}  // namespace

void set_secret_cut(std::shared_ptr<const SecretCut> cut) {
  std::lock_guard l(cut_mutex());
  registered() = std::move(cut);
}

std::shared_ptr<const SecretCut> secret_cut() {
  std::lock_guard l(cut_mutex());
  return registered();
}

std::string cut_sent_address(std::string_view url) { return through(&SecretCut::address, url); }
std::string cut_sent_title(std::string_view title) { return through(&SecretCut::title, title); }
std::string cut_sent_text(std::string_view text) { return through(&SecretCut::text, text); }

std::optional<std::string> cut_sent_title(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  return cut_sent_title(std::string_view(*title));
}

}  // namespace zv

/*
 * Turns one saved sign-in into JSON and back, and works out the site an address belongs to.
 * Reading and writing share one field order, and the parsed tree is wiped whether or not the
 * reading succeeds. The two address functions cut the text by hand and differ in purpose:
 * site_of_url shortens a host to its registrable domain so that sign-ins can be grouped, while
 * shown_site keeps the whole host for display.
 */
#include "vault/entry_blob.h"

#include <arpa/inet.h>
#include <libpsl.h>
#include <sodium.h>

#include <array>

#include "core/encode.h"
#include "sync/strict.h"

namespace zv::vault {

namespace {

// The positions matter: read_entry_blob asks for fields by index 0 to 4, and write_entry_blob
// pairs this list with its own array of values. Reordering one place alone would store a password
// under another field's name.
constexpr std::array<std::string_view, 5> kFields = {"origin", "username", "password", "notes", "totp"};

void wipe_text(std::string& s) {
  // Zeroed before the clear, which only resets the length and would leave the characters in
  // memory. sodium_memzero is not optimised away as a plain memset may be.
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

void wipe_value(sync::strict::Value& v) {
  wipe_text(v.text);
  for (auto& item : v.items) wipe_value(item);
  for (auto& [k, item] : v.members) wipe_value(item);
}

// Loaded once: the newer of the library's built-in list and the system's file.
const psl_ctx_t* suffix_list() {
  // Kept for the life of the process and not freed. It may be null, in which case site_of_url
  // falls back to the whole host.
  static const psl_ctx_t* ctx = psl_latest(nullptr);
  return ctx;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return true;
  // IPv6 counts only in brackets, which inet_pton does not accept: "[::1]" is tested as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buf) == 1;
  return false;
}

}  // namespace

void EntryBlob::wipe() {
  wipe_text(origin);
  wipe_text(username);
  wipe_text(password);
  wipe_text(notes);
  wipe_text(totp);
}

Result<EntryBlob> read_entry_blob(std::string_view text) {
  auto root = ZV_TRY(sync::strict::parse(text));
  // A lambda, so that an early return from ZV_TRY leaves only the reading and the wipe of the tree
  // below still runs.
  auto read = [&]() -> Result<EntryBlob> {
    auto r = ZV_TRY(sync::strict::Record::open(root, "EntryBlob", kFields));
    EntryBlob out;
    out.origin = ZV_TRY(r.text(0));
    out.username = ZV_TRY(r.text(1));
    out.password = ZV_TRY(r.text(2));
    out.notes = ZV_TRY(r.opt_text(3)).value_or("");
    out.totp = ZV_TRY(r.opt_text(4)).value_or("");
    return out;
  };
  auto out = read();
  // What was not moved out of the tree (a refused record's fields) is wiped here.
  wipe_value(root);
  return out;
}

std::string write_entry_blob(const EntryBlob& blob) {
  std::string out;
  {
    JsonTextWriter w(out);
    const std::string* values[] = {&blob.origin, &blob.username, &blob.password, &blob.notes, &blob.totp};
    w.raw("{");
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (i) w.raw(",");
      w.string(kFields[i]);
      w.raw(":");
      w.string(*values[i]);
    }
    w.raw("}");
  }
  return out;
}

std::optional<std::string> site_of_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) rest = url.substr(8);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else return std::nullopt;
  std::size_t end;
  if (rest.starts_with("[")) {
    // An IPv6 literal holds colons; it runs to its closing bracket.
    end = rest.find(']');
    end = end == std::string_view::npos ? rest.size() : end + 1;
  } else {
    end = rest.find_first_of("/?#:");
    if (end == std::string_view::npos) end = rest.size();
  }
  std::string host(rest.substr(0, end));
  if (host.empty()) return std::nullopt;
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (is_ip_literal(host) || host.find('.') == std::string::npos) {
    // Without a domain to share, another port is another service (two programs on one
    // machine): the port belongs to the site, unless it is the scheme's own.
    std::string_view port = rest.substr(end);
    if (!port.starts_with(':')) return host;
    port = port.substr(1);
    port = port.substr(0, port.find_first_of("/?#"));
    const std::string_view own = url.starts_with("https://") ? "443" : "80";
    if (port.empty() || port == own) return host;
    return host + ":" + std::string(port);
  }
  // A trailing dot names the same host.
  while (host.size() > 1 && host.back() == '.') host.pop_back();
  const char* domain = suffix_list() ? psl_registrable_domain(suffix_list(), host.c_str()) : nullptr;
  if (!domain) return host;
  return std::string(domain);
}

std::string shown_site(std::string_view origin) {
  const bool http = origin.starts_with("http://");
  std::string_view rest = http ? origin.substr(7) : origin.starts_with("https://") ? origin.substr(8) : origin;
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host(rest);
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string_view own_port = http ? ":80" : ":443";
  if (host.ends_with(own_port)) host.resize(host.size() - own_port.size());
  if (host.empty() || host.front() == ':') return std::string(origin);
  return host;
}

}  // namespace zv::vault

// The cut of sent passwords from addresses, titles and free text, and what of them is kept
// for later runs.
//
// Everything is compared in one reading (`sent_reading.h`): the password and each part of
// the text, decoded until nothing is left to decode, invisible characters out, white space
// collapsed, case-folded. Passwords sent in this run are held in memory as sent (wiped when
// they go); what later runs need is a keyed mark of each one's reading, from which the
// password cannot be had back: a text is searched for it by marking each of its windows of
// that length, and a window that matches is the password as the text carries it, which is
// then cut like one sent in this run.

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "core/log.h"
#include "store/db_state.h"
#include "store/user_protect.h"
#include "vault/autofill.h"
#include "vault/sent_reading.h"
#include "vault/vault.h"
#include "workspaces/url.h"

namespace zv::vault {

using store::SecretBytes;

namespace {

void wipe(std::string& s) {
  sodium_memzero(s.data(), s.size());
  s.clear();
}

// Passwords read as the cut compares them; wiped when they go.
struct Forms {
  std::vector<std::string> list;
  Forms() = default;
  Forms(const Forms&) = delete;
  Forms& operator=(const Forms&) = delete;
  ~Forms() {
    for (auto& f : list) wipe(f);
  }
  void add(std::string f) {
    if (f.empty() || std::find(list.begin(), list.end(), f) != list.end()) {
      wipe(f);
      return;
    }
    list.push_back(std::move(f));
  }
  bool empty() const { return list.empty(); }
};

bool char_start(const std::string& s, std::size_t i) {
  return i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// The passwords a cut of a text looks for: each sent in this run, and each of an earlier
// run that one of the text's `readings` carries (found by its mark).
void collect_forms(const SentPasswords& sent, const std::vector<std::string>& readings, Forms& out) {
  std::lock_guard l(const_cast<std::mutex&>(sent.mutex));
  // Only those the text may carry go on to the cut, which takes each one apart.
  for (const auto& p : sent.list) {
    const auto f = p.reading.view();
    if (!f.empty() && std::any_of(readings.begin(), readings.end(),
                                  [&](const std::string& r) { return r.find(f) != std::string::npos; }))
      out.add(std::string(f));
  }
  if (sent.marks.empty()) return;
  for (std::size_t k = 0; k < sent.mark_keys.size(); ++k) {
    std::set<std::size_t> lengths;
    std::set<SentMarkHash> hashes;
    for (const auto& m : sent.marks) {
      if (m.key != k) continue;
      lengths.insert(m.bytes);
      hashes.insert(m.hash);
    }
    for (const auto& text : readings) {
      for (const auto n : lengths) {
        if (n == 0 || n > text.size()) continue;
        for (std::size_t at = 0; at + n <= text.size(); ++at) {
          if (!char_start(text, at) || !char_start(text, at + n)) continue;
          if (hashes.contains(sent_mark_hash(sent.mark_keys[k], std::string_view(text).substr(at, n))))
            out.add(text.substr(at, n));
        }
      }
    }
  }
}

bool cut_only_whole(std::string_view pw) {
  std::size_t chars = 0;
  for (const unsigned char c : pw) chars += (c & 0xC0) != 0x80;
  return chars < kCutAnywhereFromChars ||
         std::all_of(pw.begin(), pw.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// A letter or a digit, of any script (every byte of a character beyond ASCII counts).
bool word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// Where `pw` next stands in `text` from `from`: anywhere, or with `whole` only where no
// letter or digit touches it on either side.
std::size_t find_in(std::string_view text, std::string_view pw, bool whole, std::size_t from = 0) {
  if (pw.empty()) return std::string_view::npos;
  for (auto at = text.find(pw, from); at != std::string_view::npos; at = text.find(pw, at + 1)) {
    if (!whole) return at;
    const bool open_before = at == 0 || !word_byte(static_cast<unsigned char>(text[at - 1]));
    const auto end = at + pw.size();
    const bool open_after = end == text.size() || !word_byte(static_cast<unsigned char>(text[end]));
    if (open_before && open_after) return at;
  }
  return std::string_view::npos;
}

std::string reading_of(std::string_view text, bool plus = false) {
  Reading r = read_text(text, {.decode = true, .plus_as_space = plus});
  std::string out = std::move(r.text);
  r.wipe();
  return out;
}

std::string undecoded(std::string_view text) {
  Reading r = read_text(text, {.decode = false});
  std::string out = std::move(r.text);
  r.wipe();
  return out;
}

// Whether a reading of `text` (with "+" as written and, when `plus`, as a space) carries `pw`.
bool reads_with(std::string_view text, std::string_view pw, bool whole, bool plus) {
  for (const bool p : {false, true}) {
    if (p && !plus) break;
    std::string r = reading_of(text, p);
    const bool found = find_in(r, pw, whole) != std::string::npos;
    wipe(r);
    if (found) return true;
  }
  return false;
}

bool has_punycode(std::string_view word) {
  std::string lower(word.substr(0, std::min<std::size_t>(word.size(), 512)));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("xn--") != std::string::npos;
}

// The host each word of `text` names as it reads (punycode as Unicode): of an address, its
// host; a word with a punycode label, as a host itself.
std::vector<std::string> word_hosts(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto end = std::min(text.find_first_of(" \t\r\n", i), text.size());
    const auto word = text.substr(i, end - i);
    if (word.find("://") != std::string_view::npos) {
      if (auto parts = address_parts(word); parts && parts->host) out.push_back(read_host(*parts->host));
    } else if (has_punycode(word)) {
      out.push_back(read_host(word));
    }
    i = end + 1;
  }
  return out;
}

bool a_word_host_carries(std::string_view text, std::string_view pw, bool whole) {
  auto hosts = word_hosts(text);
  bool found = false;
  for (auto& h : hosts) {
    found = found || find_in(h, pw, whole) != std::string::npos;
    wipe(h);
  }
  return found;
}

// Whether `pw` is one whole piece of a query or a fragment: the text itself, or a piece
// between the marks that part names, values and steps of a route.
bool whole_piece(std::string_view text, std::string_view pw) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && std::string_view("&=/?#;,").find(text[i]) == std::string_view::npos) continue;
    if (text.substr(start, i - start) == pw) return true;
    start = i + 1;
  }
  return false;
}

// Where `pw` starts in `path` followed by `rest` (the query and fragment as one text), when
// it is there: the index of the path segment it starts in (`starts`: where each segment of
// `path` starts), or the number of segments when it starts after the path.
std::optional<std::size_t> carried_at(const std::string& path, const std::vector<std::size_t>& starts,
                                      const std::string& rest, std::string_view pw) {
  std::string all = path + rest;
  const auto at = all.find(pw);
  wipe(all);
  if (at == std::string::npos) return std::nullopt;
  if (at >= path.size()) return starts.size();
  // A password that starts with "/" starts in the segment after that slash.
  const auto segment = std::upper_bound(starts.begin(), starts.end(), at + 1) - starts.begin();
  return segment == 0 ? 0 : static_cast<std::size_t>(segment) - 1;
}

// Whether the address's user part or host carries `pw`.
bool authority_carries(const AddressParts& parts, std::string_view pw, bool whole) {
  for (const auto* part : {&parts.user, &parts.password, &parts.options})
    if (*part && reads_with(**part, pw, whole, false)) return true;
  if (!parts.host) return false;
  std::string host = read_host(*parts.host);
  const bool found = find_in(host, pw, whole) != std::string::npos;
  wipe(host);
  return found;
}

// What is kept of an address whose user part or host carries `pw`: its scheme and site,
// without the labels of the host that carry it (an address of nothing when all do).
std::string site_only(const std::optional<AddressParts>& parts, std::string_view pw, bool whole) {
  constexpr const char* kNothing = "about:blank";
  if (!parts || !parts->host || parts->scheme.empty()) return kNothing;
  std::string host = *parts->host;
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string kept = site_host(host);
  for (;;) {
    if (kept.empty()) break;
    std::string read = read_host(kept);
    const bool carries = find_in(read, pw, whole) != std::string::npos;
    wipe(read);
    if (!carries) break;
    // An IP address has no labels of its own to keep.
    if (ip_host(kept)) return kNothing;
    const auto dot = kept.find('.');
    kept = dot == std::string::npos ? std::string() : kept.substr(dot + 1);
  }
  if (kept.empty()) return kNothing;
  std::string out = parts->scheme + "://" + kept;
  if (kept == host && parts->port) out += ":" + *parts->port;
  return out + "/";
}

// `url` without `pw` (a password's reading), when a reading of it carries it.
std::optional<std::string> without_password(std::string_view url, std::string_view pw) {
  const bool whole = cut_only_whole(pw);
  const auto parts = address_parts(url);
  if (parts && authority_carries(*parts, pw, whole)) return site_only(parts, pw, whole);
  // A password standing anywhere in the address's reading goes with what it is not found
  // in part by part (a page's address that the two parsers take apart differently).
  const auto anywhere = [&](std::string_view text) { return !whole && reads_with(text, pw, false, true); };
  auto parsed = workspaces::parse_url(url);
  if (!parsed) {
    // Not an address we can take apart: what comes before the password and any query.
    std::optional<std::size_t> first;
    for (const bool plus : {false, true}) {
      Reading r = read_text(url, {.decode = true, .plus_as_space = plus});
      if (const auto at = find_in(r.text, pw, whole); at != std::string::npos) {
        const auto from = r.source(at, pw.size()).first;
        first = std::min(first.value_or(from), from);
      }
      r.wipe();
    }
    if (!first) return std::nullopt;
    std::string kept(url.substr(0, std::min(*first, url.find_first_of("?#"))));
    if (anywhere(kept)) return site_only(parts, pw, whole);
    return kept;
  }
  std::optional<std::size_t> cut;
  const auto cut_at = [&](std::size_t at) { cut = std::min(cut.value_or(at), at); };
  {
    std::string path, rest;
    std::vector<std::size_t> starts;
    for (const auto& segment : parsed->path) {
      path += '/';
      starts.push_back(path.size());
      std::string s = reading_of(segment);
      path += s;
      wipe(s);
    }
    if (whole) {
      // Whole segments (one or, when it holds a "/", more), from the first it fills.
      path += '/';
      std::string needle = "/" + std::string(pw) + "/";
      if (const auto at = path.find(needle); at != std::string::npos)
        cut_at(static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at + 1) - starts.begin()) - 1);
      wipe(needle);
      for (const auto& part : {parsed->query, parsed->fragment}) {
        if (!part) continue;
        std::string s = reading_of(*part);
        if (whole_piece(s, pw)) cut_at(parsed->path.size());
        wipe(s);
      }
    } else {
      if (parsed->opaque_path) {
        std::string s = reading_of(*parsed->opaque_path);
        path += s;
        wipe(s);
      }
      for (const auto& [mark, part] : {std::pair{"?", parsed->query}, std::pair{"#", parsed->fragment}}) {
        if (!part) continue;
        std::string s = reading_of(*part);
        rest += mark + s;
        wipe(s);
      }
      if (auto at = carried_at(path, starts, rest, pw)) cut_at(*at);
    }
    wipe(path);
    wipe(rest);
  }
  for (const auto& part : {parsed->query, parsed->fragment}) {
    if (!part || cut) continue;
    auto pairs = workspaces::parse_form_urlencoded(*part);
    for (auto& [name, value] : pairs) {
      for (auto* piece : {&name, &value}) {
        std::string s = reading_of(*piece);
        if (whole ? s == pw : s.find(pw) != std::string::npos) cut = parsed->path.size();
        wipe(s);
        wipe(*piece);
      }
    }
  }
  bool in_opaque = false;
  if (parsed->opaque_path) {
    std::string s = reading_of(*parsed->opaque_path);
    in_opaque = find_in(s, pw, whole) != std::string::npos;
    wipe(s);
  }
  if (!cut && !in_opaque) {
    if (anywhere(url)) return site_only(parts, pw, whole);
    return std::nullopt;
  }
  // Its query and fragment go; in the path, the segment it starts in and what follows.
  parsed->query.reset();
  parsed->fragment.reset();
  if (cut && *cut < parsed->path.size()) {
    parsed->path.resize(*cut);
    parsed->path.emplace_back();
  }
  if (in_opaque) parsed->opaque_path = "";
  auto kept = parsed->serialize();
  if (anywhere(kept)) return site_only(parts, pw, whole);
  return kept;
}

// The readings of an address in which a password of an earlier run is looked for.
std::vector<std::string> address_readings(std::string_view url) {
  std::vector<std::string> out = {reading_of(url), reading_of(url, true), undecoded(url)};
  if (auto parts = address_parts(url); parts && parts->host) out.push_back(read_host(*parts->host));
  return out;
}

void wipe_all(std::vector<std::string>& list) {
  for (auto& s : list) wipe(s);
}

std::optional<std::string> address_without_forms(const Forms& forms, std::string_view url) {
  std::optional<std::string> out;
  for (const auto& pw : forms.list)
    if (auto cut = without_password(out ? std::string_view(*out) : url, pw)) out = std::move(cut);
  return out;
}

bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// `text` as a document's title shows it: runs of spaces as one, none at either end.
std::string collapsed_spaces(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (!html_space(c)) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Each place `pw` stands in `text` as it reads undecoded (invisible characters, spaces,
// case), from the last: the source range of each.
std::vector<std::pair<std::size_t, std::size_t>> places(std::string_view text, std::string_view pw, bool whole) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  Reading r = read_text(text, {.decode = false});
  for (auto at = find_in(r.text, pw, whole); at != std::string::npos; at = find_in(r.text, pw, whole, at + pw.size()))
    out.push_back(r.source(at, pw.size()));
  r.wipe();
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::optional<std::string> address_without_sent_password(const SentPasswords& sent, std::string_view url) {
  Forms forms;
  {
    auto readings = address_readings(url);
    collect_forms(sent, readings, forms);
    wipe_all(readings);
  }
  return address_without_forms(forms, url);
}

std::optional<std::string> title_without_sent_password(const SentPasswords& sent, std::string_view title) {
  Forms forms;
  {
    std::vector<std::string> readings = {reading_of(title), undecoded(title)};
    for (auto& h : word_hosts(title)) readings.push_back(std::move(h));
    collect_forms(sent, readings, forms);
    wipe_all(readings);
  }
  std::optional<std::string> out;
  for (const auto& pw : forms.list) {
    std::string text(out ? std::string_view(*out) : title);
    bool carried = false;
    const bool whole = cut_only_whole(pw);
    // Where it stands as the title shows it: cut out, the rest kept.
    for (const auto& [from, to] : places(text, pw, whole)) {
      sodium_memzero(text.data() + from, to - from);
      text.erase(from, to - from);
      carried = true;
    }
    // Escaped, as a script's own escapes write it, or in a host's punycode (a host stands
    // in for a title): nothing of the title can be kept.
    if (reads_with(text, pw, whole, false) || a_word_host_carries(text, pw, whole)) {
      wipe(text);
      carried = true;
    }
    if (carried) out = collapsed_spaces(text);
    wipe(text);
  }
  return out;
}

std::optional<std::string> text_without_sent_password(const SentPasswords& sent, std::string_view text) {
  {
    std::lock_guard l(const_cast<std::mutex&>(sent.mutex));
    if (sent.list.empty() && sent.marks.empty()) return std::nullopt;
  }
  Forms forms;
  {
    std::vector<std::string> readings = {reading_of(text), reading_of(text, true), undecoded(text)};
    for (auto& h : word_hosts(text)) readings.push_back(std::move(h));
    collect_forms(sent, readings, forms);
    // The first, cheap look: every log line takes it.
    bool any = false;
    for (const auto& pw : forms.list)
      for (const auto& r : readings) any = any || r.find(pw) != std::string::npos;
    wipe_all(readings);
    if (!any) return std::nullopt;
  }
  // Word by word (a run without spaces): an address as an address; then what is left, as a
  // whole, for passwords with spaces and ones written into other text.
  std::string out;
  bool carried = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto end = std::min(text.find_first_of(" \t\r\n", i), text.size());
    if (end == i) {
      out += text[i++];
      continue;
    }
    std::string word(text.substr(i, end - i));
    if (word.find("://") != std::string::npos || word.starts_with("mailto:")) {
      // Quotes and brackets a line puts around an address are not of it.
      const auto first = word.find_first_not_of("\"'(<[");
      const auto last = word.find_last_not_of("\"')>],;.");
      if (first != std::string::npos && last != std::string::npos && last >= first) {
        if (auto cut = address_without_forms(forms, std::string_view(word).substr(first, last - first + 1))) {
          std::string again = word.substr(0, first) + *cut + word.substr(last + 1);
          wipe(word);
          word = std::move(again);
          carried = true;
        }
      }
    }
    out += word;
    wipe(word);
    i = end;
  }
  for (const auto& pw : forms.list) {
    const bool whole = cut_only_whole(pw);
    for (const auto& [from, to] : places(out, pw, whole)) {
      sodium_memzero(out.data() + from, to - from);
      out.replace(from, to - from, "\u2026");
      carried = true;
    }
    // A word that carries it escaped goes whole.
    std::string kept;
    std::size_t j = 0;
    while (j < out.size()) {
      const auto end = std::min(out.find_first_of(" \t\r\n", j), out.size());
      if (end == j) {
        kept += out[j++];
        continue;
      }
      const std::string_view word = std::string_view(out).substr(j, end - j);
      if (reads_with(word, pw, whole, true) || (has_punycode(word) && a_word_host_carries(word, pw, whole))) {
        kept += "\u2026";
        carried = true;
      } else {
        kept += word;
      }
      j = end;
    }
    wipe(out);
    out = std::move(kept);
  }
  if (!carried) {
    wipe(out);
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> address_without_sent_password(commands::AppHandle& app, std::string_view url) {
  return address_without_sent_password(*fill_memory(app.states()).sent, url);
}

std::optional<std::string> title_without_sent_password(commands::AppHandle& app, std::string_view title) {
  return title_without_sent_password(*fill_memory(app.states()).sent, title);
}

// ---- what is kept ---------------------------------------------------------------------

namespace {

// The account's mark key, made and kept (protected for this user, as the device's other
// secrets are) when it has none; none without a protector or when it cannot be read.
std::optional<std::array<unsigned char, kSentMarkKeyBytes>> mark_key(store::Db& db, platform::Protector* protector) {
  if (!protector) return std::nullopt;
  auto blob = db.query_value<std::string>("SELECT protected_key FROM vault_sent_mark_key WHERE id = 1");
  if (!blob) return std::nullopt;
  std::array<unsigned char, kSentMarkKeyBytes> key{};
  if (*blob) {
    auto plain = store::dpapi_unprotect(*protector, **blob);
    if (!plain || plain->size() != key.size()) return std::nullopt;
    std::copy_n(reinterpret_cast<const unsigned char*>(plain->data()), key.size(), key.begin());
    return key;
  }
  randombytes_buf(key.data(), key.size());
  auto sealed = store::dpapi_protect(*protector, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  if (!sealed || !db.execute("INSERT INTO vault_sent_mark_key (id, protected_key) VALUES (1, ?1)", store::Blob{*sealed})) {
    sodium_memzero(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

// Marks past their time, and beyond the newest `kSentPasswordsMax`, go.
Result<void> prune_marks(store::Db& db, std::int64_t now_ms) {
  ZV_CHECK(db.execute("DELETE FROM vault_sent_marks WHERE sent_at < ?1", now_ms - kSentPasswordKeptMs));
  return db.execute(
      "DELETE FROM vault_sent_marks WHERE mark NOT IN (SELECT mark FROM vault_sent_marks "
      "ORDER BY sent_at DESC, rowid DESC LIMIT ?1)",
      static_cast<std::int64_t>(kSentPasswordsMax));
}

// An earlier version kept sent passwords whole, in this database (`schema`) and in the
// copies of it the start-up backs up: each becomes its mark, and the rows go with nothing of
// them left in the file (deleted content written over with zeros, the write-ahead log
// folded in and emptied). `schema` is one of this file's own names, never outside text.
bool holds_whole_passwords(store::Db& db, const std::string& schema) {
  auto old = db.query_value<std::int64_t>("SELECT COUNT(*) FROM " + schema +
                                          ".sqlite_master WHERE type = 'table' AND name = 'vault_sent_passwords'");
  return old && *old && **old > 0;
}

void mark_whole_passwords(store::Db& db, const std::string& schema,
                          const std::optional<std::array<unsigned char, kSentMarkKeyBytes>>& key) {
  if (!holds_whole_passwords(db, schema)) return;
  std::size_t moved = 0;
  if (key) {
    (void)db.exec("CREATE TABLE IF NOT EXISTS " + schema +
                  ".vault_sent_marks (mark BLOB PRIMARY KEY, bytes INTEGER NOT NULL, sent_at INTEGER NOT NULL)");
    auto st = db.prepare("SELECT password, sent_at FROM " + schema + ".vault_sent_passwords");
    if (st) {
      for (;;) {
        auto row = st->step();
        if (!row || !*row) break;
        auto bytes = st->blob(0);
        std::string read = read_password(bytes);
        wipe(bytes);
        if (!read.empty()) {
          const auto hash = sent_mark_hash(*key, read);
          if (db.execute("INSERT INTO " + schema +
                             ".vault_sent_marks (mark, bytes, sent_at) VALUES (?1, ?2, ?3) "
                             "ON CONFLICT(mark) DO UPDATE SET sent_at = MAX(sent_at, ?3)",
                         store::Blob{std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())},
                         static_cast<std::int64_t>(read.size()), st->int64(1)))
            ++moved;
        }
        wipe(read);
      }
    }
  }
  (void)db.exec("PRAGMA " + schema + ".secure_delete = ON");
  const auto dropped = db.exec("DELETE FROM " + schema + ".vault_sent_passwords; DROP TABLE " + schema +
                               ".vault_sent_passwords");
  (void)db.exec("PRAGMA " + schema + ".wal_checkpoint(TRUNCATE)");
  if (!dropped) {
    logf("vault: the sent passwords of an earlier version could not be removed: {}", dropped.error().message);
    return;
  }
  logf("vault: {} sent passwords of an earlier version kept as marks{}", moved,
       key ? "" : " (none kept: no protector for their key)");
}

// The same in each backed-up copy of this database beside it ("backups/<when>/"), opened
// with this database's key; the copy's mark key is this one's, so a copy put back cuts.
void mark_whole_passwords_in_backups(store::Db& db,
                                     const std::optional<std::array<unsigned char, kSentMarkKeyBytes>>& key) {
  namespace fs = std::filesystem;
  auto file = db.query_value<std::string>("SELECT file FROM pragma_database_list WHERE name = 'main'");
  if (!file || !*file || (*file)->empty()) return;
  const fs::path main(**file);
  std::error_code ec;
  for (fs::directory_iterator it(main.parent_path() / "backups", ec), end; !ec && it != end; it.increment(ec)) {
    for (const auto& name : {main.filename(), fs::path("zorvane.db")}) {
      const fs::path copy = it->path() / name;
      std::error_code exists_ec;
      if (!fs::is_regular_file(copy, exists_ec)) continue;
      if (!db.execute("ATTACH DATABASE ?1 AS zv_backup", copy.string())) continue;
      auto readable = db.query_value<std::int64_t>("SELECT COUNT(*) FROM zv_backup.sqlite_master");
      if (readable) {
        if (key)
          (void)db.exec(
              "CREATE TABLE IF NOT EXISTS zv_backup.vault_sent_mark_key (id INTEGER PRIMARY KEY CHECK (id = 1), "
              "protected_key BLOB NOT NULL);"
              "INSERT OR REPLACE INTO zv_backup.vault_sent_mark_key SELECT * FROM main.vault_sent_mark_key");
        mark_whole_passwords(db, "zv_backup", key);
      }
      (void)db.exec("DETACH DATABASE zv_backup");
    }
  }
}

}  // namespace

void note_sent_password(commands::AppHandle& app, const SecretBytes& password, std::int64_t sent_ms) {
  if (password.empty()) return;
  auto& sent = *fill_memory(app.states()).sent;
  std::lock_guard l(sent.mutex);
  std::erase_if(sent.list, [&](const SentPassword& p) { return p.password.view() == password.view(); });
  std::string read = read_password(password.view());
  sent.list.push_back({SecretBytes(password.view()), sent_ms, SecretBytes(read)});
  wipe(read);
  while (sent.list.size() > kSentPasswordsMax) sent.list.pop_front();
}

Result<void> keep_sent_password(store::Db& db, platform::Protector* protector, std::string_view password,
                                std::int64_t sent_ms) {
  auto key = mark_key(db, protector);
  if (!key) return fail("no key to keep it under");
  std::string read = read_password(password);
  if (read.empty()) return {};
  const auto hash = sent_mark_hash(*key, read);
  sodium_memzero(key->data(), key->size());
  const auto bytes = static_cast<std::int64_t>(read.size());
  wipe(read);
  ZV_CHECK(db.execute(
      "INSERT INTO vault_sent_marks (mark, bytes, sent_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(mark) DO UPDATE SET sent_at = MAX(sent_at, ?3)",
      store::Blob{std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())}, bytes, sent_ms));
  return prune_marks(db, sent_ms);
}

namespace {

std::int64_t now_for(commands::AppHandle& app) {
  const auto* vault = app.states().try_get<VaultState>();
  return vault ? now_unix_ms(vault->clock()) : now_unix_ms(RealClock::instance());
}

platform::Protector* protector_of(commands::AppHandle& app) {
  const auto* vault = app.states().try_get<VaultState>();
  return vault ? vault->protector() : nullptr;
}

}  // namespace

void load_sent_passwords(commands::AppHandle& app) {
  auto* dbs = app.states().try_get<store::DbState>();
  if (!dbs) return;
  const auto now = now_for(app);
  std::optional<std::array<unsigned char, kSentMarkKeyBytes>> key;
  std::vector<SentMark> rows;
  {
    auto dbl = dbs->lock("vault: load sent passwords");
    if (!dbl) return;
    key = mark_key(**dbl, protector_of(app));
    (void)prune_marks(**dbl, now);
    // The copies first: until this database is done, each start looks at them again.
    if (holds_whole_passwords(**dbl, "main")) {
      mark_whole_passwords_in_backups(**dbl, key);
      mark_whole_passwords(**dbl, "main", key);
    }
    auto st = (**dbl).prepare("SELECT mark, bytes, sent_at FROM vault_sent_marks ORDER BY sent_at");
    if (st && key) {
      for (;;) {
        auto row = st->step();
        if (!row || !*row) break;
        const auto mark = st->blob(0);
        SentMark m;
        if (mark.size() != m.hash.size() || st->int64(1) <= 0) continue;
        if (now - st->int64(2) > kSentPasswordKeptMs) continue;
        std::copy(mark.begin(), mark.end(), m.hash.begin());
        m.bytes = static_cast<std::size_t>(st->int64(1));
        m.sent_ms = st->int64(2);
        rows.push_back(m);
      }
    }
  }
  auto& sent = *fill_memory(app.states()).sent;
  std::lock_guard l(sent.mutex);
  if (key) {
    // The account signed in to now; what an account before it kept stays cut for this run.
    auto known = std::find(sent.mark_keys.begin(), sent.mark_keys.end(), *key);
    const auto index = static_cast<std::size_t>(known - sent.mark_keys.begin());
    if (known == sent.mark_keys.end()) sent.mark_keys.push_back(*key);
    sodium_memzero(key->data(), key->size());
    for (auto& r : rows) {
      r.key = index;
      std::erase_if(sent.marks, [&](const SentMark& m) { return m.key == index && m.hash == r.hash; });
      sent.marks.push_back(r);
    }
  }
  while (sent.marks.size() > kSentPasswordsMax) sent.marks.pop_front();
}

SentPasswords::~SentPasswords() {
  for (auto& k : mark_keys) sodium_memzero(k.data(), k.size());
}

void prune_sent_passwords(commands::AppHandle& app) {
  const auto now = now_for(app);
  {
    auto& sent = *fill_memory(app.states()).sent;
    std::lock_guard l(sent.mutex);
    std::erase_if(sent.list, [&](const SentPassword& p) { return now - p.sent_ms > kSentPasswordKeptMs; });
    std::erase_if(sent.marks, [&](const SentMark& m) { return now - m.sent_ms > kSentPasswordKeptMs; });
  }
  auto* dbs = app.states().try_get<store::DbState>();
  if (!dbs) return;
  auto dbl = dbs->lock("vault: prune sent passwords");
  if (!dbl) return;
  (void)prune_marks(**dbl, now);
}

}  // namespace zv::vault

/*
 * Carries the two settings records between JSON, C++ structs and the text rows of the settings
 * stores. JSON goes through read_record and write_record, which walk one member table per record
 * in both directions. Stored text goes through one reader and one writer per record, which pair
 * the fields with their keys, defaults and bounds. The load and save functions take the DbState
 * lock around that reader or writer. A new field therefore has three places here: the table, the
 * reader and the writer.
 */
#include "store/settings_records.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "commands/command.h"
#include "core/log.h"

namespace zv::store {

namespace {

// ---- JSON reading ---------------------------------------------------------------------------

template <typename R>
struct Member {
  const char* key;
  // The pointer type selects the read_member_value overload, so naming the field also fixes the
  // member's JSON type. A field of a fourth type needs another alternative here and another
  // overload.
  std::variant<std::int64_t R::*, bool R::*, std::string R::*> field;
  // Absent keeps the record's default; null is still refused.
  bool may_be_absent = false;
};

// The order is part of the wire form, because a record sent as an array is matched by position:
// element 0 is graceSeconds, element 18 is subOpenMode. Moving or adding a row changes what such
// an array means. Only idleAskMinutes may be left out of an object.
const Member<AppSettings> kAppMembers[] = {
    {"graceSeconds", &AppSettings::grace_seconds},
    {"resetIntervalSeconds", &AppSettings::reset_interval_seconds},
    {"idleAskMinutes", &AppSettings::idle_ask_minutes, true},
    {"heatMapEnabled", &AppSettings::heat_map_enabled},
    {"focusSilence", &AppSettings::focus_silence},
    {"firstName", &AppSettings::first_name},
    {"lastName", &AppSettings::last_name},
    {"marketVertical", &AppSettings::market_vertical},
    {"darkMode", &AppSettings::dark_mode},
    {"dateFormat", &AppSettings::date_format},
    {"defaultSearchEngine", &AppSettings::default_search_engine},
    {"defaultHomepage", &AppSettings::default_homepage},
    {"crashReportsEnabled", &AppSettings::crash_reports_enabled},
    {"downloadDir", &AppSettings::download_dir},
    {"notificationsMode", &AppSettings::notifications_mode},
    {"passwordManagerEnabled", &AppSettings::password_manager_enabled},
    {"dayCapacityHours", &AppSettings::day_capacity_hours},
    {"workspaceOpenMode", &AppSettings::workspace_open_mode},
    {"subOpenMode", &AppSettings::sub_open_mode},
};

const Member<InvoiceSettings> kInvoiceMembers[] = {
    {"bizName", &InvoiceSettings::biz_name},
    {"bizAddress", &InvoiceSettings::biz_address},
    {"bizEmail", &InvoiceSettings::biz_email},
    {"bizPhone", &InvoiceSettings::biz_phone},
    {"bizLogo", &InvoiceSettings::biz_logo},
    {"bizTaxNumber", &InvoiceSettings::biz_tax_number},
    {"bizRegNumber", &InvoiceSettings::biz_reg_number},
    {"bizPaymentDetails", &InvoiceSettings::biz_payment_details},
    {"bizPaymentTerms", &InvoiceSettings::biz_payment_terms},
    {"bizInvoiceFooter", &InvoiceSettings::biz_invoice_footer},
    {"taxApplyDefault", &InvoiceSettings::tax_apply_default},
    {"taxLabel", &InvoiceSettings::tax_label},
    {"taxRateBps", &InvoiceSettings::tax_rate_bps},
    {"invoiceNumberMode", &InvoiceSettings::invoice_number_mode},
    {"invoicePrefix", &InvoiceSettings::invoice_prefix},
    {"invoiceNextNumber", &InvoiceSettings::invoice_next_number},
    {"defaultCurrency", &InvoiceSettings::default_currency},
};

Result<void> read_member_value(const Json& v, std::int64_t& out) {
  if (!v.is_number_integer()) return fail("invalid type: {}, expected an integer", commands::detail::type_name(v));
  // The JSON library holds integers above the signed range as unsigned. Without this test
  // 9223372036854775808, one above the maximum, would become negative in the conversion below.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail("invalid value: integer `{}`, out of range", v.get<std::uint64_t>());
  }
  out = v.get<std::int64_t>();
  return {};
}
Result<void> read_member_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return fail("invalid type: {}, expected a boolean", commands::detail::type_name(v));
  out = v.get<bool>();
  return {};
}
Result<void> read_member_value(const Json& v, std::string& out) {
  if (!v.is_string()) return fail("invalid type: {}, expected a string", commands::detail::type_name(v));
  out = v.get<std::string>();
  return {};
}

template <typename R, std::size_t N>
Result<R> read_record(const Json& j, const Member<R> (&members)[N], std::string_view struct_name) {
  R out{};
  const bool as_array = j.is_array();
  if (!as_array && !j.is_object()) {
    return fail("invalid type: {}, expected struct {}", commands::detail::type_name(j), struct_name);
  }
  // An array carries no names, so a left-out value could not be told from a shifted one. The
  // length must match even where a member is optional: 18 values for AppSettings are refused. This
  // also keeps j[i] below within range.
  if (as_array && j.size() != N) {
    return fail("invalid length {}, expected struct {} with {} elements", j.size(), struct_name, N);
  }
  for (std::size_t i = 0; i < N; ++i) {
    const auto& m = members[i];
    const Json* v = nullptr;
    if (as_array) {
      v = &j[i];
    } else if (auto it = j.find(m.key); it != j.end()) {
      // Set even when the value is JSON null, which then fails the type check; only a key the
      // object does not have leaves v null.
      v = &*it;
    }
    if (!v) {
      if (m.may_be_absent) continue;
      return fail("missing field `{}`", m.key);
    }
    auto r = std::visit([&](auto field) { return read_member_value(*v, out.*field); }, m.field);
    // The overloads do not know the member's name, so it is added here. The first bad member in
    // table order ends the reading.
    if (!r) return fail("{} at member `{}`", r.error().message, m.key);
  }
  return out;
}

template <typename R, std::size_t N>
Json write_record(const R& r, const Member<R> (&members)[N]) {
  Json j = Json::object();
  for (const auto& m : members) {
    std::visit([&](auto field) { j[m.key] = r.*field; }, m.field);
  }
  return j;
}

// The command road reports a record's complaint through the JSON library's exceptions.
[[noreturn]] void throw_member_error(const Error& e) { throw Json::other_error::create(501, e.message, nullptr); }

// ---- settings text helpers ------------------------------------------------------------------

std::string bool_text(bool b) { return b ? "1" : "0"; }

// Goes straight to this device's row, unlike read_int_setting, which prefers an account copy. A
// row holding "7.5" counts like no row: both give the fallback.
std::int64_t local_int(Db& db, std::string_view key, std::int64_t fallback) {
  auto text = get_app_setting(db, key);
  if (!text) return fallback;
  return parse_setting_int(*text).value_or(fallback);
}

// Unicode White_Space code points.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at `at` and its length in bytes; length 0 for a malformed
// sequence, which trimming treats as content.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t len = 0;
  char32_t c = 0;
  if (b0 < 0x80) return {b0, 1};
  // The lead byte gives the length and its low bits start the code point; each later byte adds six
  // bits. For U+3000, bytes E3 80 80, c goes 3, 0xC0, 0x3000 and len is 3.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return {0, 0};
  }
  if (at + len > s.size()) return {0, 0};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[at + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

}  // namespace

Result<AppSettings> app_settings_from_json(const Json& j) { return read_record(j, kAppMembers, "AppSettings"); }
Result<InvoiceSettings> invoice_settings_from_json(const Json& j) {
  return read_record(j, kInvoiceMembers, "InvoiceSettings");
}

void to_json(Json& j, const AppSettings& s) { j = write_record(s, kAppMembers); }
void to_json(Json& j, const InvoiceSettings& s) { j = write_record(s, kInvoiceMembers); }

// Assigns s only after the whole record was read, so an exception leaves the caller's record as it
// was.
void from_json(const Json& j, AppSettings& s) {
  auto r = app_settings_from_json(j);
  if (!r) throw_member_error(r.error());
  s = *std::move(r);
}
void from_json(const Json& j, InvoiceSettings& s) {
  auto r = invoice_settings_from_json(j);
  if (!r) throw_member_error(r.error());
  s = *std::move(r);
}

// Trims whole characters at both ends and leaves white space inside alone. If the text is nothing
// but white space, the first loop uses it up, begin equals end and the result is empty.
std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, len] = decode_utf8(text, begin);
    if (len == 0 || !is_unicode_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back to the start of the last character, over at most three continuation bytes and
    // never before begin. For "/x" followed by U+3000, end is 5 and start goes 4, 3, 2; those
    // three bytes are white space, so end becomes 2.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [c, len] = decode_utf8(text, start);
    // The decoded length must reach exactly to end; otherwise the tail is malformed and stays as
    // content.
    if (len != end - start || !is_unicode_space(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

// ---- application settings ---------------------------------------------------------------------

std::int64_t grace_seconds(Db& db) { return local_int(db, "grace_seconds", 10); }
std::int64_t reset_interval_seconds(Db& db) { return local_int(db, "reset_interval_seconds", 120); }
std::int64_t idle_ask_minutes(Db& db) {
  // The fallback is chosen before the clamp: stored "500" gives 240, "-1" gives 0 and "abc" gives
  // 10.
  return std::clamp<std::int64_t>(local_int(db, "idle_ask_minutes", 10), 0, kIdleAskMinutesMax);
}
bool heat_map_enabled(Db& db) {
  auto text = get_app_setting(db, "heat_map_enabled");
  return text ? setting_text_is_true(*text) : true;
}
std::string workspace_open_mode(Db& db) {
  // An empty optional compares unequal to the text, so no row and "Single" both give "concurrent".
  return get_app_setting(db, "workspace_open_mode") == "single" ? "single" : "concurrent";
}
std::string sub_open_mode(Db& db) {
  return get_app_setting(db, "sub_open_mode") == "same_window" ? "same_window" : "concurrent";
}
// The fallback "1" makes an unset value on, while a stored "true" reads as off. bool_text writes
// exactly "1", which keeps saved records within this rule.
bool focus_silence(Db& db) { return read_setting(db, "focus_silence", "1") == "1"; }

// The fallbacks repeat the struct's initialisers and must change together with them, or a fresh
// database would no longer read as a default record.
AppSettings read_app_settings(Db& db) {
  AppSettings s;
  s.grace_seconds = grace_seconds(db);
  s.reset_interval_seconds = reset_interval_seconds(db);
  s.idle_ask_minutes = idle_ask_minutes(db);
  s.heat_map_enabled = heat_map_enabled(db);
  s.focus_silence = focus_silence(db);
  s.first_name = read_setting(db, "first_name", "");
  s.last_name = read_setting(db, "last_name", "");
  s.market_vertical = read_setting(db, "market_vertical", "");
  s.dark_mode = read_bool_setting(db, "dark_mode", false);
  s.date_format = read_setting(db, "date_format", "system");
  s.default_search_engine = read_setting(db, "default_search_engine", "google");
  s.default_homepage = read_setting(db, "default_homepage", kDefaultHomepage);
  s.crash_reports_enabled = read_bool_setting(db, "crash_reports_enabled", true);
  s.download_dir = read_setting(db, "download_dir", "");
  s.notifications_mode = read_setting(db, "notifications_mode", "both");
  s.password_manager_enabled = read_bool_setting(db, "password_manager_enabled", true);
  s.day_capacity_hours = read_int_setting(db, "day_capacity_hours", 6);
  s.workspace_open_mode = workspace_open_mode(db);
  s.sub_open_mode = sub_open_mode(db);
  return s;
}

Result<void> write_app_settings(Db& db, const AppSettings& s) {
  // The array owns all converted texts before the first write starts. Values out of bounds are
  // corrected, not refused: grace_seconds -5 is stored as "0", idle_ask_minutes 500 as "240". The
  // row order decides which members are already saved when a later write fails.
  const std::pair<std::string_view, std::string> writes[] = {
      {"grace_seconds", std::to_string(std::max<std::int64_t>(s.grace_seconds, 0))},
      {"reset_interval_seconds", std::to_string(std::max<std::int64_t>(s.reset_interval_seconds, 0))},
      {"idle_ask_minutes", std::to_string(std::clamp<std::int64_t>(s.idle_ask_minutes, 0, kIdleAskMinutesMax))},
      {"heat_map_enabled", bool_text(s.heat_map_enabled)},
      {"focus_silence", bool_text(s.focus_silence)},
      {"first_name", s.first_name},
      {"last_name", s.last_name},
      {"market_vertical", s.market_vertical},
      {"dark_mode", bool_text(s.dark_mode)},
      {"date_format", s.date_format},
      {"default_search_engine", s.default_search_engine},
      {"default_homepage", s.default_homepage},
      {"crash_reports_enabled", bool_text(s.crash_reports_enabled)},
      {"download_dir", trim_unicode_space(s.download_dir)},
      {"notifications_mode", s.notifications_mode},
      {"password_manager_enabled", bool_text(s.password_manager_enabled)},
      {"day_capacity_hours", std::to_string(std::max<std::int64_t>(s.day_capacity_hours, 0))},
      {"workspace_open_mode", s.workspace_open_mode == "single" ? "single" : "concurrent"},
      {"sub_open_mode", s.sub_open_mode == "same_window" ? "same_window" : "concurrent"},
  };
  for (const auto& [key, value] : writes) ZV_CHECK(write_setting(db, key, value));
  return {};
}

// Failing to get the lock is the only error, because the reads themselves fall back to defaults.
Result<AppSettings> load_app_settings(DbState& state) {
  auto db = ZV_TRY(state.lock("settings: get_app_settings"));
  return read_app_settings(*db);
}

Result<void> save_app_settings(DbState& state, const AppSettings& s) {
  auto db = ZV_TRY(state.lock("settings: set_app_settings"));
  return write_app_settings(*db, s);
}

// ---- invoice settings --------------------------------------------------------------------------

InvoiceSettings read_business_details(Db& db) {
  // An account copy that exists wins even when it is empty: an empty tax_label there gives "", not
  // the local text or "VAT".
  InvoiceSettings s;
  s.biz_name = read_setting(db, "biz_name", "");
  s.biz_address = read_setting(db, "biz_address", "");
  s.biz_email = read_setting(db, "biz_email", "");
  s.biz_phone = read_setting(db, "biz_phone", "");
  s.biz_logo = read_setting(db, "biz_logo", "");
  s.biz_tax_number = read_setting(db, "biz_tax_number", "");
  s.biz_reg_number = read_setting(db, "biz_reg_number", "");
  s.biz_payment_details = read_setting(db, "biz_payment_details", "");
  s.biz_payment_terms = read_setting(db, "biz_payment_terms", "Net 30");
  s.biz_invoice_footer = read_setting(db, "biz_invoice_footer", "");
  s.tax_apply_default = read_bool_setting(db, "tax_apply_default", false);
  s.tax_label = read_setting(db, "tax_label", "VAT");
  s.tax_rate_bps = read_int_setting(db, "tax_rate_bps", 0);
  s.invoice_number_mode = read_setting(db, "invoice_number_mode", "sequential");
  s.invoice_prefix = read_setting(db, "invoice_prefix", "INV-");
  s.invoice_next_number = read_int_setting(db, "invoice_next_number", 1);
  s.default_currency = read_setting(db, "default_currency", "GBP");
  return s;
}

namespace {
// The counter only moves forward here; finalisation is what consumes numbers. The save
// still writes the value it keeps, so an account copy that is missing or was left behind
// by a failed write is brought up to what the user saw saved.
Result<void> write_next_number(Db& db, std::int64_t asked_value) {
  // A request below 1 is raised to 1 first. With 8 stored, a request for 0 becomes 1, is logged
  // and writes "8"; a request for 20 writes "20".
  const std::int64_t asked = std::max<std::int64_t>(asked_value, 1);
  // Looks at the account copy first, so local 3, account 11 and a request for 3 keep 11. Reading
  // and writing are separate steps: the caller must hold the DbState lock across both, or the
  // counter could advance in between and be set back.
  const std::int64_t stored = read_int_setting(db, "invoice_next_number", 1);
  if (asked < stored) logf("settings: invoice_next_number stays at {} (a save asked for {})", stored, asked);
  return write_setting(db, "invoice_next_number", std::to_string(std::max(asked, stored)));
}
}  // namespace

Result<void> write_invoice_settings(Db& db, const InvoiceSettings& s) {
  // Pointers avoid copying the texts, of which the logo may take 2 MiB; they stay valid because s
  // outlives the loop.
  const std::pair<std::string_view, const std::string*> leading[] = {
      {"biz_name", &s.biz_name},
      {"biz_address", &s.biz_address},
      {"biz_email", &s.biz_email},
      {"biz_phone", &s.biz_phone},
      {"biz_logo", &s.biz_logo},
      {"biz_tax_number", &s.biz_tax_number},
      {"biz_reg_number", &s.biz_reg_number},
      {"biz_payment_details", &s.biz_payment_details},
      {"biz_payment_terms", &s.biz_payment_terms},
      {"biz_invoice_footer", &s.biz_invoice_footer},
  };
  for (const auto& [key, value] : leading) ZV_CHECK(write_setting(db, key, *value));
  ZV_CHECK(write_setting(db, "tax_apply_default", bool_text(s.tax_apply_default)));
  ZV_CHECK(write_setting(db, "tax_label", s.tax_label));
  // Stored as given, without a bound: -100 becomes "-100" and reads back the same.
  ZV_CHECK(write_setting(db, "tax_rate_bps", std::to_string(s.tax_rate_bps)));
  ZV_CHECK(write_setting(db, "invoice_number_mode", s.invoice_number_mode));
  ZV_CHECK(write_setting(db, "invoice_prefix", s.invoice_prefix));
  // The stored number may differ from the one in the record, so a caller that needs the number in
  // force must read the record again after saving.
  ZV_CHECK(write_next_number(db, s.invoice_next_number));
  return write_setting(db, "default_currency", s.default_currency);
}

Result<InvoiceSettings> load_invoice_settings(DbState& state) {
  auto db = ZV_TRY(state.lock("settings: get_invoice_settings"));
  return read_business_details(*db);
}

Result<void> save_invoice_settings(DbState& state, const InvoiceSettings& s) {
  // Refused before the lock: a logo this size would be copied into every invoice finalised after it.
  if (s.biz_logo.size() > kLongestLogo) return fail(kTooMuchText);
  auto db = ZV_TRY(state.lock("settings: set_invoice_settings"));
  return write_invoice_settings(*db, s);
}

}  // namespace zv::store

/*
 * Turns values into text that other programs parse, and reads Base64 back into bytes. The free
 * functions keep no state and build a new string per call; JsonTextWriter instead appends to its
 * caller's string, where raw pieces and serialized values land in call order. CSV cells pass
 * through the guard before the quoting, and decode_base64 checks the length and the size limit
 * before it looks at a symbol.
 */
#include "core/encode.h"

#include <fmt/format.h>
#include <sodium.h>

#include "core/json.h"

namespace zv {

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned, so that a byte above 0x7F formats as two hex digits: "é" in UTF-8 gives %C3%A9.
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string write_json_string_array(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The library's own writer, so that escapes and the handling of broken UTF-8 cannot drift
// from what Json::dump gives for the same value.
struct JsonTextWriter::Serializer {
  explicit Serializer(std::string& out)
      : s(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace) {}
  nlohmann::detail::serializer<Json> s;
};

// The serializer keeps writing into `out`, as raw() does, so that string must outlive the writer.
JsonTextWriter::JsonTextWriter(std::string& out)
    : out_(out), serializer_(std::make_unique<Serializer>(out)), scratch_(Json::value_t::string) {}

// Defined here because destroying the unique_ptr needs the complete Serializer, which the header
// only declares.
JsonTextWriter::~JsonTextWriter() = default;

void JsonTextWriter::string(std::string_view text) {
  scratch_.get_ref<std::string&>().assign(text);
  serializer_->s.dump(scratch_, false, false, 0);
}

void JsonTextWriter::integer(std::int64_t n) { serializer_->s.dump(Json(n), false, false, 0); }

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Result<std::string> decode_base64(std::string_view text, std::uint64_t max_bytes, std::string_view too_large) {
  if (text.size() % 4 != 0) return fail("Invalid input length");
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // "TQ==" has 4 characters, 2 of them padding: 4 / 4 * 3 - 2 = 1 byte.
  const std::uint64_t size = text.size() / 4 * 3 - padding;
  if (size > max_bytes) return fail("{}", too_large);
  std::string out;
  out.reserve(size);
  const std::size_t body = text.size() - padding;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    const int v = base64_value(text[i]);
    if (v < 0) return fail("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(text[i])), i);
    // At most 6 bits wait for the next symbol, so only the low 12 bits matter here; older ones may
    // shift out of the top.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // "TR==" leaves the bits 0001 after its byte 0x4D, so it fails at offset 1; only "TQ==" is
  // accepted for that byte.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return fail("Invalid last symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(text[body - 1])),
                body - 1);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string csv_guard(std::string_view cell) {
  std::string out;
  if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos) out = "'";
  out.append(cell);
  return out;
}

std::string csv_field(std::string_view cell) {
  // Guarding comes first, so the added apostrophe lands inside the quotes: =1,2 becomes "'=1,2".
  std::string guarded = csv_guard(cell);
  if (guarded.find_first_of("\",\n\r") == std::string::npos) return guarded;
  std::string out = "\"";
  for (char c : guarded) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace zv

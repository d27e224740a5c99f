/*
 * Reads a pull reply's JSON into a `PullResp` while it is being parsed, and builds the JSON for
 * push requests and for telemetry about a push reply. The reader gets values, keys and brackets
 * one at a time and tests their place in a fixed order: inside an open payload, inside a skipped
 * value, then in the innermost record. A refusal records its text and returns false, which stops
 * the parser, and `read_pull_resp` turns it into a failed result. On the push side, entries the
 * server turned down are logged one by one and then grouped by reason into a single event.
 */
#include "sync/wire.h"

#include <fmt/format.h>

#include <limits>

#include "core/log.h"
#include "sync/converters.h"

namespace zv::sync {

namespace {

// Counts every open container, those in payloads and skipped values included. Level 256 is
// accepted and level 257 refused.
constexpr int kMaxNesting = 256;

// Streams a pull reply once, straight into the page: no second copy of the body as a
// document. Payloads are built as values while they arrive.
class PullReader : public nlohmann::json_sax<Json> {
 public:
  // Filled as values arrive, so after a refusal it may hold part of a reply.
  PullResp resp;
  std::string problem;

  bool null() override { return scalar(Kind::null, "null"); }
  // Like the other value callbacks, this parks the value in a member and passes on its kind;
  // `scalar` picks up the member that belongs to that kind.
  bool boolean(bool v) override {
    bool_ = v;
    return scalar(Kind::boolean, fmt::format("boolean `{}`", v));
  }
  bool number_integer(number_integer_t v) override {
    int_ = v;
    return scalar(Kind::integer, fmt::format("integer `{}`", v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    // Non-negative numbers arrive here even when they fit a signed field. Up to
    // 9223372036854775807 they are treated as plain integers; from 9223372036854775808 on they are
    // `big`, which a payload can hold but an i64 field refuses.
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      big_ = v;
      return scalar(Kind::big, fmt::format("integer `{}`", v));
    }
    int_ = static_cast<std::int64_t>(v);
    return scalar(Kind::integer, fmt::format("integer `{}`", v));
  }
  bool number_float(number_float_t v, const string_t&) override {
    float_ = v;
    return scalar(Kind::real, fmt::format("floating point `{}`", v));
  }
  bool string(string_t& v) override {
    // Points at the parser's own string, which is good only during this call. `scalar` has to use
    // it before returning, and the description is formatted first because the text may be moved
    // out.
    text_ = &v;
    return scalar(Kind::text, fmt::format("string \"{}\"", v));
  }
  bool binary(binary_t&) override { return refuse("invalid type: byte array"); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (!payload_.empty()) {
      // One slot is enough at any depth: the key's value follows at once and uses it before a
      // nested object can bring another key.
      payload_key_ = k;
      return true;
    }
    if (skip_ > 0) return true;
    Frame& f = frames_.back();
    f.field = field_of(f.kind, k);
    // Repeats of unknown keys are let through, while a second known key in the same record is
    // refused.
    if (f.field != Field::skip) {
      const auto bit = 1u << static_cast<unsigned>(f.field);
      if (f.seen & bit) return refuse(fmt::format("duplicate field `{}`", k));
      f.seen |= bit;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string what = e.what();
    // Cuts off the library's bracketed exception tag, so the reader gets just the message.
    if (auto cut = what.find("] "); cut != std::string::npos) what = what.substr(cut + 2);
    return refuse(what);
  }

 private:
  enum class Kind { null, boolean, integer, big, real, text };
  // A record may come as an object with named fields or as an array with fields in a fixed order,
  // so each record has two kinds.
  enum class FrameKind { resp_object, resp_array, changes, change_object, change_array };
  // Bits of `seen`; the order of the array forms.
  enum class Field : unsigned { changes, cursor, has_more, server_max_seq, collection, id, deleted, payload, updated_at, skip };
  struct Frame {
    FrameKind kind;
    Field field = Field::skip;  // of the value that comes next (objects: named by its key)
    unsigned seen = 0;          // fields met
    int position = 0;           // arrays: values met
  };

  // Names count only in their own record: "cursor" inside a change is unknown and gets skipped.
  static Field field_of(FrameKind kind, std::string_view k) {
    if (kind == FrameKind::resp_object) {
      if (k == "changes") return Field::changes;
      if (k == "cursor") return Field::cursor;
      if (k == "hasMore") return Field::has_more;
      if (k == "serverMaxSeq") return Field::server_max_seq;
    } else {
      if (k == "collection") return Field::collection;
      if (k == "id") return Field::id;
      if (k == "deleted") return Field::deleted;
      if (k == "payload") return Field::payload;
      if (k == "updatedAt") return Field::updated_at;
    }
    return Field::skip;
  }
  static const char* field_name(Field f) {
    // Indexed by the numeric value of `Field`, so both lists must keep the same order.
    static const char* names[] = {"changes", "cursor",  "hasMore", "serverMaxSeq", "collection",
                                  "id",      "deleted", "payload", "updatedAt",    "?"};
    return names[static_cast<unsigned>(f)];
  }

  // Keeps the first problem, since a later one may only follow from it. The false result lets
  // callers return it directly to the parser.
  bool refuse(std::string text) {
    if (problem.empty()) problem = std::move(text);
    return false;
  }

  // The field the next value fills, in the innermost record; arrays take the next position.
  Result<Field> next_field() {
    Frame& f = frames_.back();
    if (f.kind == FrameKind::resp_array || f.kind == FrameKind::change_array) {
      const bool resp = f.kind == FrameKind::resp_array;
      const int fields = resp ? 4 : 5;
      // Refuses a value past the last field: a fifth value in the outer array has position 4 and
      // is reported as length 5.
      if (f.position >= fields)
        return fail("invalid length {}, expected struct {} with {} elements", f.position + 1,
                    resp ? "PullResp" : "PullChange", fields);
      const auto first = resp ? 0u : static_cast<unsigned>(Field::collection);
      // Array positions map onto the enum from the record's first field. The third value of a
      // change has position 2, and 4 + 2 is `deleted`.
      const auto field = static_cast<Field>(first + static_cast<unsigned>(f.position++));
      f.seen |= 1u << static_cast<unsigned>(field);
      return field;
    }
    // In an object, `key` has already chosen the field and marked it as seen.
    return f.field;
  }

  bool scalar(Kind kind, const std::string& described) {
    // The payload test comes first because a payload takes any kind of value, while the checks
    // below apply to record fields.
    if (!payload_.empty()) return add_to_payload(kind);
    if (skip_ > 0) return true;
    if (frames_.empty()) return refuse(fmt::format("invalid type: {}, expected struct PullResp", described));
    if (frames_.back().kind == FrameKind::changes)
      return refuse(fmt::format("invalid type: {}, expected struct PullChange", described));
    auto field = next_field();
    if (!field) return refuse(field.error().message);
    // A null clears a nullable field and is refused elsewhere. A real number is refused even when
    // it is whole, such as 12.0.
    auto integer = [&](std::optional<std::int64_t>& into, bool nullable) {
      if (kind == Kind::integer) {
        into = int_;
        return true;
      }
      if (kind == Kind::null && nullable) {
        into.reset();
        return true;
      }
      if (kind == Kind::big) return refuse(fmt::format("invalid value: {}, expected i64", described));
      return refuse(fmt::format("invalid type: {}, expected i64", described));
    };
    auto flag = [&](bool& into) {
      if (kind != Kind::boolean) return refuse(fmt::format("invalid type: {}, expected a boolean", described));
      into = bool_;
      return true;
    };
    auto text = [&](std::string& into) {
      if (kind != Kind::text) return refuse(fmt::format("invalid type: {}, expected a string", described));
      into = std::move(*text_);
      return true;
    };
    switch (*field) {
      case Field::changes:
        return refuse(fmt::format("invalid type: {}, expected a sequence", described));
      case Field::cursor: {
        std::optional<std::int64_t> v;
        if (!integer(v, false)) return false;
        resp.cursor = *v;
        return true;
      }
      case Field::has_more:
        return flag(resp.has_more);
      case Field::server_max_seq:
        return integer(resp.server_max_seq, true);
      case Field::collection:
        return text(change_.collection);
      case Field::id:
        return text(change_.id);
      case Field::deleted:
        return flag(change_.deleted);
      case Field::payload:
        // A null payload is a valid value. It differs from a missing one because the field was
        // already marked as seen.
        payload_value(kind, change_.payload);
        return true;
      case Field::updated_at:
        return integer(change_.updated_at, true);
      case Field::skip:
        return true;
    }
    return true;
  }

  void payload_value(Kind kind, Json& into) {
    switch (kind) {
      case Kind::null: into = nullptr; break;
      case Kind::boolean: into = bool_; break;
      case Kind::integer: into = int_; break;
      case Kind::big: into = big_; break;
      case Kind::real: into = float_; break;
      case Kind::text: into = std::move(*text_); break;
    }
  }

  bool add_to_payload(Kind kind) {
    Json v;
    payload_value(kind, v);
    Json& top = *payload_.back();
    // The parent decides how the value is attached: under the last key in an object, where a
    // repeated key replaces the earlier value, or at the end of an array.
    if (top.is_object()) {
      top[payload_key_] = std::move(v);
    } else {
      top.push_back(std::move(v));
    }
    return true;
  }

  bool open(bool object) {
    if (++depth_ > kMaxNesting) return refuse(fmt::format("nested deeper than {} levels", kMaxNesting));
    if (!payload_.empty()) {
      Json& top = *payload_.back();
      Json* child;
      if (top.is_object()) {
        child = &(top[payload_key_] = object ? Json::object() : Json::array());
      } else {
        top.push_back(object ? Json::object() : Json::array());
        child = &top.back();
      }
      // The pointer stays good while the child is open, because nothing is added to its parent
      // until the child has been closed and popped.
      payload_.push_back(child);
      return true;
    }
    if (skip_ > 0) {
      // Counts open containers so that the right bracket ends the skip. For an unknown field
      // holding [[1]] it goes 1, 2, 1, 0, and normal reading resumes.
      ++skip_;
      return true;
    }
    if (frames_.empty()) {
      frames_.push_back({object ? FrameKind::resp_object : FrameKind::resp_array});
      return true;
    }
    if (frames_.back().kind == FrameKind::changes) {
      // The previous change was moved out, and its optional `updated_at` must not carry over into
      // a change that lacks one.
      change_ = PullChange{};
      frames_.push_back({object ? FrameKind::change_object : FrameKind::change_array});
      return true;
    }
    auto field = next_field();
    if (!field) return refuse(field.error().message);
    switch (*field) {
      case Field::changes:
        if (object) return refuse("invalid type: map, expected a sequence");
        frames_.push_back({FrameKind::changes});
        return true;
      case Field::payload:
        change_.payload = object ? Json::object() : Json::array();
        // From here until the matching close, every value goes into the payload. `change_` is a
        // member and isn't moved before then, so the pointer holds.
        payload_.push_back(&change_.payload);
        return true;
      case Field::skip:
        skip_ = 1;
        return true;
      default:
        return refuse(fmt::format("invalid type: {}, expected {}", object ? "map" : "sequence",
                                  *field == Field::cursor || *field == Field::server_max_seq || *field == Field::updated_at
                                      ? "i64"
                                  : *field == Field::has_more || *field == Field::deleted ? "a boolean"
                                                                                          : "a string"));
    }
  }

  bool close() {
    --depth_;
    // Tests in the same order as `open`, so each bracket undoes the state its partner set up.
    // Popping the last payload container returns control to the change record.
    if (!payload_.empty()) {
      payload_.pop_back();
      return true;
    }
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    // Copied before the pop, since the checks below still need its kind, its position and its seen
    // fields.
    const Frame f = frames_.back();
    frames_.pop_back();
    switch (f.kind) {
      case FrameKind::changes:
        return true;
      case FrameKind::resp_object:
      case FrameKind::resp_array:
        // `server_max_seq` isn't required and stays empty when absent.
        for (Field need : {Field::changes, Field::cursor, Field::has_more})
          if (!(f.seen & (1u << static_cast<unsigned>(need)))) return missing(f, need, 3, "PullResp");
        return true;
      case FrameKind::change_object:
      case FrameKind::change_array:
        for (Field need : {Field::collection, Field::id, Field::deleted, Field::payload})
          if (!(f.seen & (1u << static_cast<unsigned>(need)))) return missing(f, need, 4, "PullChange");
        // A change joins the result only after it has closed with all four required fields seen;
        // `updated_at` may be missing.
        resp.changes.push_back(std::move(change_));
        return true;
    }
    return true;
  }

  bool missing(const Frame& f, Field need, int required, const char* record) {
    // Arrays fill in order, so their length tells what is missing. An outer array of two values
    // gives "invalid length 2, expected struct PullResp with 3 elements".
    if (f.kind == FrameKind::resp_array || f.kind == FrameKind::change_array)
      return refuse(fmt::format("invalid length {}, expected struct {} with {} elements", f.position, record, required));
    return refuse(fmt::format("missing field `{}`", field_name(need)));
  }

  std::vector<Frame> frames_;
  PullChange change_;
  std::vector<Json*> payload_;  // the payload's open containers, innermost last
  std::string payload_key_;
  int depth_ = 0;
  int skip_ = 0;
  bool bool_ = false;
  std::int64_t int_ = 0;
  std::uint64_t big_ = 0;
  double float_ = 0;
  string_t* text_ = nullptr;
};

}  // namespace

Result<PullResp> read_pull_resp(std::string_view text) {
  PullReader reader;
  // The parser also reports text left over after the top-level value as an error, so a reply must
  // be exactly one JSON document.
  const bool ok = Json::sax_parse(text, &reader);
  if (!ok || !reader.problem.empty()) return fail(reader.problem.empty() ? "invalid pull reply" : reader.problem);
  return std::move(reader.resp);
}

Json push_change_json(const PushChange& c) {
  Json out = Json::object();
  // Serializing throws on invalid UTF-8 by default, so bad bytes in these strings are replaced
  // here. The payload is passed on as it is.
  out["collection"] = utf8_replace_invalid(c.collection);
  out["deleted"] = c.deleted;
  out["id"] = utf8_replace_invalid(c.id);
  out["payload"] = c.payload;
  out["updatedAt"] = c.updated_at;
  // A missing workspace is sent as an explicit null, so the key is present either way.
  out["workspaceId"] = c.workspace_id ? Json(utf8_replace_invalid(*c.workspace_id)) : Json(nullptr);
  return out;
}

Json push_request_body(const std::vector<PushChange>& changes) {
  Json list = Json::array();
  for (const auto& c : changes) list.push_back(push_change_json(c));
  // An empty input still gives an object with an empty "changes" array.
  return Json{{"changes", std::move(list)}};
}

std::string reply_text(const Json& element, std::string_view key) {
  // Server data isn't assumed to have the right shape: a non-object, a missing key or a value that
  // isn't a string all give "?", so logging can go on.
  if (!element.is_object()) return "?";
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return "?";
  return it->get<std::string>();
}

Json telemetry_payload(const std::vector<TelemetryItem>& items) {
  Json list = Json::array();
  for (const auto& i : items) {
    list.push_back(Json{{"collection", i.collection}, {"reason", i.reason}, {"count", i.count}, {"ids", i.ids}});
  }
  return Json{{"items", std::move(list)}};
}

void handle_push_result(commands::AppHandle& app, const Json& reply) {
  std::vector<TelemetryItem> items;
  for (const char* pass : {"rejected", "stale"}) {
    // A reply that isn't an object yields no items and so no event.
    if (!reply.is_object()) break;
    auto it = reply.find(pass);
    if (it == reply.end() || !it->is_array() || it->empty()) continue;
    const bool stale = std::string_view(pass) == "stale";
    // Grouped per pass. Two rejections for "a", one for "b" and two stale entries give three items
    // with counts 2, 1 and 2, in that order.
    std::map<std::string, TelemetryItem> groups;
    for (const auto& element : *it) {
      const std::string id = reply_text(element, "id");
      // Stale entries share one fixed reason, so all of them fall into a single group.
      const std::string reason = stale ? "stale" : reply_text(element, "reason");
      logf("sync: time entry {} {} by the server - {}", id, pass, reason);
      auto& g = groups[reason];
      ++g.count;
      // The count covers every entry, but the list of ids stops at the sample limit, which bounds
      // the size of the event.
      if (g.ids.size() < kTelemetrySamples) g.ids.push_back(id);
    }
    for (auto& [reason, g] : groups) {
      g.collection = "time_segments";
      g.reason = reason;
      items.push_back(std::move(g));
    }
  }
  // One event carries both passes; nothing is emitted when the server accepted everything.
  if (!items.empty()) app.emit("sync-rejected-telemetry", telemetry_payload(items));
}

}  // namespace zv::sync

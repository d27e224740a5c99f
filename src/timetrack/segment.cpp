#include "timetrack/segment.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <set>

namespace zv::timetrack {

namespace {

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// A JSON integer that fits a signed 64-bit value; a fraction or exponent never does.
std::optional<std::int64_t> whole_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

Json segment_payload(const TimeSegment& s) {
  return Json{{"id", s.id},
              {"workspace_id", s.workspace_id},
              {"category_id", s.category_id},
              {"started_at_unix", s.started_at_unix},
              {"duration_seconds", s.duration_seconds},
              {"closed", s.closed},
              {"close_reason", opt_text(s.close_reason)},
              {"note", opt_text(s.note)},
              {"account", opt_text(s.account)},
              {"invoice_id", opt_text(s.invoice_id)},
              {"project_id", opt_text(s.project_id)}};
}

Result<TimeSegment> parse_pulled_segment(const Json& payload) {
  if (!payload.is_object()) return fail("the record is not an object");
  TimeSegment s;
  // A required text, or an optional one (missing or null reads as none); any other kind refuses.
  auto text = [&](const char* key, bool required) -> Result<std::optional<std::string>> {
    const Json* v = member(payload, key);
    if (!v || v->is_null()) {
      if (required) return fail("`{}` is missing", key);
      return std::optional<std::string>();
    }
    if (!v->is_string()) return fail("`{}` is not a text", key);
    return std::optional<std::string>(v->get<std::string>());
  };
  s.id = *ZV_TRY(text("id", true));
  s.workspace_id = *ZV_TRY(text("workspace_id", true));
  s.category_id = *ZV_TRY(text("category_id", true));
  const Json* started = member(payload, "started_at_unix");
  auto start = started ? whole_i64(*started) : std::nullopt;
  if (!start) return fail("`started_at_unix` is not a whole number");
  s.started_at_unix = *start;
  if (const Json* d = member(payload, "duration_seconds")) {
    const auto seconds = whole_i64(*d);
    if (!seconds) return fail("`duration_seconds` is not a whole number");
    s.duration_seconds = *seconds;
  }
  const Json* closed = member(payload, "closed");
  if (closed && !closed->is_boolean()) return fail("`closed` is not a boolean");
  s.closed = closed ? closed->get<bool>() : true;
  s.close_reason = ZV_TRY(text("close_reason", false));
  s.note = ZV_TRY(text("note", false));
  s.account = ZV_TRY(text("account", false));
  s.invoice_id = ZV_TRY(text("invoice_id", false));
  s.project_id = ZV_TRY(text("project_id", false));
  s.synced = true;
  return s;
}

namespace {

Result<std::int64_t> checked_entry_end(std::int64_t started_at_unix, std::int64_t duration_seconds) {
  if (duration_seconds < 0) return fail("it ends before it starts");
  if (duration_seconds > kEntryMaxSeconds) return fail("it lasts longer than seven days");
  std::int64_t end = 0;
  if (__builtin_add_overflow(started_at_unix, duration_seconds, &end)) return fail("its end lies beyond any clock");
  return end;
}

}  // namespace

Result<void> check_entry_times(std::int64_t started_at_unix, std::int64_t duration_seconds, std::int64_t now_unix) {
  const std::int64_t end = ZV_TRY(checked_entry_end(started_at_unix, duration_seconds));
  std::int64_t latest = 0;
  if (__builtin_add_overflow(now_unix, kEntryAheadMaxSeconds, &latest) || end > latest)
    return fail("it ends more than a day after this computer's clock");
  return {};
}

Result<void> check_pulled_segment_times(const TimeSegment& s, std::int64_t now_unix) {
  if (!s.closed) return {};
  // One typed by hand for a later day stands on the computer it was typed on, and hides no
  // recorded minute: only its length and its end past any clock are bounded.
  if (typed_by_hand(s)) {
    ZV_CHECK(checked_entry_end(s.started_at_unix, s.duration_seconds));
    return {};
  }
  ZV_CHECK(check_entry_times(s.started_at_unix, s.duration_seconds, now_unix));
  std::int64_t latest = 0;
  if (__builtin_add_overflow(now_unix, kClockOffMaxSeconds, &latest) || s.started_at_unix + s.duration_seconds > latest)
    return fail("it ends more than five minutes after this computer's clock");
  return {};
}

bool pulled_segment_ends_ahead(const TimeSegment& s, std::int64_t now_unix) {
  // Typed by hand, it may lie ahead (as one typed here may): it hides no recorded minute.
  if (!s.closed || typed_by_hand(s) || !check_pulled_segment_times(s, now_unix)) return false;
  return s.started_at_unix + s.duration_seconds > now_unix + kClockLeewaySeconds;
}

namespace {

std::int64_t end_of(std::int64_t start, std::int64_t seconds) {
  std::int64_t end;
  if (__builtin_add_overflow(start, std::max<std::int64_t>(0, seconds), &end)) return std::numeric_limits<std::int64_t>::max();
  return end;
}

// Seconds between two instants, the latest first; past 64 bits, the most they hold.
std::int64_t span_between(std::int64_t from, std::int64_t to) {
  std::int64_t seconds;
  if (__builtin_sub_overflow(to, from, &seconds)) return std::numeric_limits<std::int64_t>::max();
  return seconds;
}

// A total that stops at the most 64 bits hold rather than wrapping round.
void add_to(std::int64_t& total, std::int64_t seconds) {
  if (__builtin_add_overflow(total, seconds, &total)) total = std::numeric_limits<std::int64_t>::max();
}

}  // namespace

bool typed_by_hand(const TimeSegment& e) { return e.close_reason == "manual"; }

namespace {

// One person's moments already counted, as disjoint spans [start, end) by their start.
class Coverage {
 public:
  // The seconds of [start, end) no span holds, and the first of them (`end` when none).
  std::pair<std::int64_t, std::int64_t> uncovered(std::int64_t start, std::int64_t end) const {
    std::int64_t free = 0, first = end, at = start;
    auto it = spans_.upper_bound(start);
    if (it != spans_.begin()) --it;
    for (; it != spans_.end() && it->first < end && at < end; ++it) {
      if (it->second <= at) continue;
      if (it->first > at) {
        if (first == end) first = at;
        add_to(free, span_between(at, it->first));
      }
      at = std::max(at, it->second);
    }
    if (at < end) {
      if (first == end) first = at;
      add_to(free, span_between(at, end));
    }
    return {free, first};
  }
  void add(std::int64_t start, std::int64_t end) {
    if (end <= start) return;
    auto it = spans_.upper_bound(start);
    if (it != spans_.begin() && std::prev(it)->second >= start) --it;
    while (it != spans_.end() && it->first <= end) {
      start = std::min(start, it->first);
      end = std::max(end, it->second);
      it = spans_.erase(it);
    }
    spans_.emplace(start, end);
  }

 private:
  std::map<std::int64_t, std::int64_t> spans_;
};

}  // namespace

std::vector<CountedSpan> counted_spans(const std::vector<TimeSegment>& entries, const std::optional<std::string>& self,
                                       const std::vector<TimeSegment>& before,
                                       const std::set<std::string>& from_elsewhere) {
  // Nobody signed in is a person of its own.
  const auto person = [&](const TimeSegment& e) -> const std::optional<std::string>& {
    return e.account ? e.account : self;
  };
  const auto elsewhere = [&](const TimeSegment& e) { return from_elsewhere.contains(e.id); };
  // How far each person's earlier, unlisted entries recorded here already reach, and what
  // all of them cover.
  std::map<std::optional<std::string>, std::int64_t> covered;
  std::map<std::optional<std::string>, Coverage> counted;
  for (const auto& e : before) {
    if (typed_by_hand(e)) continue;
    counted[person(e)].add(e.started_at_unix, end_of(e.started_at_unix, e.duration_seconds));
    if (elsewhere(e)) continue;
    auto [it, added] = covered.try_emplace(person(e), std::numeric_limits<std::int64_t>::min());
    it->second = std::max(it->second, end_of(e.started_at_unix, e.duration_seconds));
  }
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& x = entries[a];
    const auto& y = entries[b];
    if (x.started_at_unix != y.started_at_unix) return x.started_at_unix < y.started_at_unix;
    if (x.duration_seconds != y.duration_seconds) return x.duration_seconds > y.duration_seconds;
    return x.id < y.id;
  });
  std::vector<CountedSpan> out(entries.size());
  // Entries recorded here first: a pulled one never hides one of them, whenever it started.
  for (const std::size_t i : order) {
    const auto& e = entries[i];
    const std::int64_t end = end_of(e.started_at_unix, e.duration_seconds);
    if (typed_by_hand(e)) {
      out[i] = CountedSpan{e.started_at_unix, span_between(e.started_at_unix, end)};
      continue;
    }
    if (elsewhere(e)) continue;
    auto [it, added] = covered.try_emplace(person(e), std::numeric_limits<std::int64_t>::min());
    const std::int64_t from = std::max(e.started_at_unix, it->second);
    out[i] = from < end ? CountedSpan{from, span_between(from, end)} : CountedSpan{e.started_at_unix, 0};
    it->second = std::max(it->second, end);
    counted[person(e)].add(e.started_at_unix, end);
  }
  // Then those from elsewhere: each counts the moments nothing counted yet holds, from the
  // first of them.
  for (const std::size_t i : order) {
    const auto& e = entries[i];
    if (typed_by_hand(e) || !elsewhere(e)) continue;
    const std::int64_t end = end_of(e.started_at_unix, e.duration_seconds);
    auto& mine = counted[person(e)];
    const auto [seconds, first] = mine.uncovered(e.started_at_unix, end);
    out[i] = seconds > 0 ? CountedSpan{first, seconds} : CountedSpan{e.started_at_unix, 0};
    mine.add(e.started_at_unix, end);
  }
  return out;
}

std::int64_t covered_seconds_since(std::vector<std::pair<std::int64_t, std::int64_t>> spans, std::int64_t since) {
  std::sort(spans.begin(), spans.end());
  std::int64_t total = 0;
  std::int64_t reached = since;
  for (const auto& [start, seconds] : spans) {
    const std::int64_t end = end_of(start, seconds);
    const std::int64_t from = std::max(start, reached);
    if (end <= from) continue;
    add_to(total, span_between(from, end));
    reached = end;
  }
  return total;
}

}  // namespace zv::timetrack

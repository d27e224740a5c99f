/*
 * Downloads the update manifest, reads it into an Offer for one platform and keeps that offer when
 * its version is above the running one. check_for_update drives the rest: the reply body gathers
 * in a TextSink, parse_manifest turns it into an Offer or an error, and compare_versions decides
 * whether the offer counts. Nothing is kept between checks. A check ends in an error, an empty
 * optional (no update) or an offer, and callers must tell these three apart.
 */
#include "updater/manifest.h"

#include "sync/http.h"
#include "sync/transfer.h"

namespace zv::updater {

namespace {

// Deepest nesting accepted; the raw text is measured against it before Json::parse runs.
constexpr int kMaxDepth = 64;

// A member that is a non-empty text; anything else counts as absent.
std::optional<std::string> text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto s = it->get<std::string>();
  if (s.empty()) return std::nullopt;
  return s;
}

// At most `limit` bytes, never ending inside a UTF-8 sequence.
std::string cut_at_character(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped. While it is a continuation byte (10xxxxxx), the cut would
  // split a character, so it moves back to that character's lead byte, which is dropped too. With
  // limit 4 and "x" plus two-byte characters, text[4] is a continuation byte and 3 bytes remain.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Numeric identifiers compare as numbers (of any length), others by ASCII; a numeric one
// is below an alphanumeric one.
int compare_identifier(std::string_view a, std::string_view b) {
  const auto numeric = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // With leading zeros gone, the longer number is the larger, so nothing is converted to an
    // integer and nothing can overflow: "2" is below "10" by length alone.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// Holds the whole body in memory; the max_bytes limit set in check_for_update bounds it.
struct TextSink : sync::DownloadSink {
  std::string data;
  Result<void> write(std::span<const char> bytes) override {
    data.append(bytes.data(), bytes.size());
    return {};
  }
};

}  // namespace

Json to_json(const UpdateInfo& info) {
  Json j = Json::object();
  j["version"] = info.version;
  j["notes"] = info.notes;
  return j;
}

int compare_versions(const config::SemanticVersion& a, const config::SemanticVersion& b) {
  // The first differing number decides: 1.10.0 is above 1.2.0 because 10 > 2, whatever the patch.
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // An empty pre_release marks a release, which ranks above its own pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  std::string_view pa = a.pre_release, pb = b.pre_release;
  while (true) {
    const auto da = pa.find('.'), db = pb.find('.');
    // When no dot is left, find gives npos and substr takes the whole rest. "alpha" against
    // "alpha.1" ties here, then the side that has run out is the lower.
    const int c = compare_identifier(pa.substr(0, da), pb.substr(0, db));
    if (c != 0) return c;
    if (da == std::string_view::npos || db == std::string_view::npos) {
      if ((da == std::string_view::npos) == (db == std::string_view::npos)) return 0;
      return da == std::string_view::npos ? -1 : 1;  // fewer identifiers: lower
    }
    pa.remove_prefix(da + 1);
    pb.remove_prefix(db + 1);
  }
}

Result<Offer> parse_manifest(std::string_view body, std::string_view platform) {
  if (body.size() > kManifestMaxBytes || sync::json_nested_deeper_than(body, kMaxDepth)) return fail(kManifestUnreadable);
  Json j;
  try {
    j = Json::parse(body);
  } catch (const Json::exception&) {
    return fail(kManifestUnreadable);
  }
  if (!j.is_object()) return fail(kManifestUnreadable);

  Offer offer;
  auto version = text_member(j, "version");
  // An empty or non-text "version" also falls through to "name".
  if (!version) version = text_member(j, "name");
  if (!version) return fail(kManifestUnreadable);
  if (!config::parse_semantic_version(*version)) {
    return fail("the update manifest's version \"{}\" isn't a version number", *version);
  }
  offer.version = *version;
  if (auto notes = j.find("notes"); notes != j.end() && notes->is_string()) {
    offer.notes = cut_at_character(notes->get<std::string>(), kNotesMaxBytes);
  }

  std::optional<std::string> url, signature;
  if (auto platforms = j.find("platforms"); platforms != j.end() && platforms->is_object()) {
    if (auto entry = platforms->find(std::string(platform)); entry != platforms->end() && entry->is_object()) {
      url = text_member(*entry, "url");
      signature = text_member(*entry, "signature");
    }
  }
  // Address and signature are replaced as a pair, so a platform entry lacking one of them never
  // lends its other half to the top-level values.
  if (!url || !signature) {
    url = text_member(j, "url");
    signature = text_member(j, "signature");
  }
  if (!url || !signature) return fail("the update manifest has no package for {}", platform);
  if (!sync::transport_allowed(*url)) return fail("the update manifest's package address isn't https");
  offer.url = std::move(*url);
  offer.signature = std::move(*signature);
  return offer;
}

Result<std::optional<Offer>> check_for_update(const UpdaterConfig& config, const CancelToken& cancel) {
  sync::TransferRequest request;
  request.url = config.endpoint;
  request.user_agent = "zorvane-updater/" + config.running_version;
  request.limits.connect = config.connect;
  request.limits.idle = config.idle;
  request.limits.max_bytes = kManifestMaxBytes;
  request.cancel = cancel;
  TextSink sink;
  auto reply = sync::download(request, sink);
  if (!reply) {
    // Gives an oversized download the same message parse_manifest gives an oversized body.
    if (reply.error().kind == sync::TransferFailure::too_large) return fail(kManifestUnreadable);
    return fail(reply.error().text);
  }
  // Must come before parsing: a 204 has no body, and an empty body is an unreadable manifest.
  if (reply->status == 204) return std::optional<Offer>();
  if (!reply->success()) return fail("the update host answered {}", sync::status_line(reply->status));

  auto offer = ZV_TRY(parse_manifest(sink.data, config.platform_key));
  const auto running = config::parse_semantic_version(config.running_version);
  const auto offered = config::parse_semantic_version(offer.version);
  // A running version that doesn't parse yields no offer instead of an error, since there is
  // nothing to compare with.
  if (!running || !offered || compare_versions(*offered, *running) <= 0) return std::optional<Offer>();
  return std::optional<Offer>(std::move(offer));
}

}  // namespace zv::updater

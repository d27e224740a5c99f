#include "sync/wire.h"

#include "core/log.h"
#include "sync/converters.h"

namespace zv::sync {

Json push_change_json(const PushChange& c) {
  Json out = Json::object();
  out["collection"] = utf8_replace_invalid(c.collection);
  out["deleted"] = c.deleted;
  out["id"] = utf8_replace_invalid(c.id);
  out["payload"] = c.payload;
  out["updatedAt"] = c.updated_at;
  out["workspaceId"] = c.workspace_id ? Json(utf8_replace_invalid(*c.workspace_id)) : Json(nullptr);
  return out;
}

Json push_request_body(const std::vector<PushChange>& changes) {
  Json list = Json::array();
  for (const auto& c : changes) list.push_back(push_change_json(c));
  return Json{{"changes", std::move(list)}};
}

std::string reply_text(const Json& element, std::string_view key) {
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
    if (!reply.is_object()) break;
    auto it = reply.find(pass);
    if (it == reply.end() || !it->is_array() || it->empty()) continue;
    const bool stale = std::string_view(pass) == "stale";
    std::map<std::string, TelemetryItem> groups;
    for (const auto& element : *it) {
      const std::string id = reply_text(element, "id");
      const std::string reason = stale ? "stale" : reply_text(element, "reason");
      logf("sync: time entry {} {} by the server - {}", id, pass, reason);
      auto& g = groups[reason];
      ++g.count;
      if (g.ids.size() < kTelemetrySamples) g.ids.push_back(id);
    }
    for (auto& [reason, g] : groups) {
      g.collection = "time_segments";
      g.reason = reason;
      items.push_back(std::move(g));
    }
  }
  if (!items.empty()) app.emit("sync-rejected-telemetry", telemetry_payload(items));
}

}  // namespace zv::sync

// Booking widgets: the account's widgets as the client sends them plus the five keys the
// server adds, the business identity refresh, and a minimal public page per widget.
#include "core/standin.h"
#include "core/uuid.h"

namespace zv::standin {
namespace {

// Stores booking widgets as JSON text next to a few columns and serves them to the owning account
// and to anonymous visitors. A write passes through widget_input, which checks the body and strips
// the server's keys; a read passes through widget_json, which puts those keys back from the
// columns. The columns are therefore the authority for id, owner and times, and the stored body
// never decides them. Account routes narrow their statements by the session's account, while the
// public page looks a widget up by id alone.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS booking_widgets(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  body TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS booking_widgets_account ON booking_widgets(account_id);
)SQL";

const char* kServerKeys[] = {"id", "accountId", "createdAt", "updatedAt", "crmEnabled"};

// The widget as sent, without the keys the server owns.
Json widget_input(const Request& req) {
  Json body = req.object();
  // The returned name is not used; the call is here for its check, so a body that fails it never
  // reaches the table.
  need_string(body, "name");
  for (const char* key : kServerKeys) body.erase(key);
  return body;
}

// Expects the columns in the order id, account_id, body, created_ms, updated_ms, so the selects in
// widgets_of and widget_by_id must both keep it.
Json widget_json(store::Stmt& st) {
  // With exceptions switched off, text that does not parse gives a discarded value, which is not
  // an object and becomes an empty one. One bad row then still shows its server keys instead of
  // failing the whole list.
  Json w = Json::parse(st.text(2), nullptr, false);
  if (!w.is_object()) w = Json::object();
  w["id"] = st.text(0);
  w["accountId"] = st.text(1);
  w["createdAt"] = iso_time(st.int64(3));
  w["updatedAt"] = iso_time(st.int64(4));
  // Worked out on each read and never stored. Only a JSON true counts: {"crmDeal": true} gives
  // true, {"crmDeal": "true"} gives false. The contains checks also keep operator[] from adding
  // null members to the answer.
  w["crmEnabled"] = (w.contains("crmContact") && w["crmContact"] == true) || (w.contains("crmDeal") && w["crmDeal"] == true);
  return w;
}

Json widgets_of(store::Db& db, const std::string& account) {
  Json list = Json::array();
  // The rowid settles the order of widgets made in the same millisecond.
  auto st = must(db.prepare_cached(
      "SELECT id, account_id, body, created_ms, updated_ms FROM booking_widgets WHERE account_id = ?1 ORDER BY "
      "created_ms, rowid"));
  must(st.bind_all(account));
  while (must(st.step())) list.push_back(widget_json(st));
  return list;
}

std::optional<Json> widget_by_id(store::Db& db, const std::string& id) {
  auto st = must(db.prepare_cached(
      "SELECT id, account_id, body, created_ms, updated_ms FROM booking_widgets WHERE id = ?1"));
  must(st.bind_all(id));
  if (!must(st.step())) return std::nullopt;
  return widget_json(st);
}

// The handlers hold ctx by reference, so it must outlive the routes registered here.
void register_routes(ServerContext& ctx) {
  ctx.schema(kSchema, {"booking_widgets"});
  ctx.on_account_delete(
      [](store::Db& db, const std::string& id) { must(db.execute("DELETE FROM booking_widgets WHERE account_id = ?1", id)); });
  ctx.on_describe([](store::Db& db, const std::string& id, Json& out) { out["widgets"] = widgets_of(db, id); });

  ctx.api("GET /v1/booking-widgets", [&ctx](Request& req) {
    return Reply::json(200, {{"widgets", widgets_of(ctx.db(), req.session->identity_id)}});
  });
  ctx.api("POST /v1/booking-widgets", [&ctx](Request& req) {
    const Json input = widget_input(req);
    const std::string id = uuid_v4();
    const auto now = ctx.now_ms();
    // ?4 is bound once and used twice, so a new widget starts with equal creation and update
    // times.
    must(ctx.db().execute(
        "INSERT INTO booking_widgets(id, account_id, body, created_ms, updated_ms) VALUES(?1, ?2, ?3, ?4, ?4)", id,
        req.session->identity_id, input.dump(), now));
    return Reply::json(200, {{"widget", *widget_by_id(ctx.db(), id)}});
  });
  ctx.api("PUT /v1/booking-widgets/{id}", [&ctx](Request& req) {
    const std::string id = req.uuid("id", "no_such_widget");
    const Json input = widget_input(req);
    // The new body replaces the old one whole, so a member the client leaves out, "identity"
    // included, is gone afterwards.
    must(ctx.db().execute("UPDATE booking_widgets SET body = ?3, updated_ms = ?4 WHERE id = ?1 AND account_id = ?2", id,
                          req.session->identity_id, input.dump(), ctx.now_ms()));
    // changes() speaks of the latest statement, so it must be read before anything else is
    // executed. Zero covers both an unknown id and another account's widget, and the caller cannot
    // tell them apart.
    if (ctx.db().changes() == 0) return Reply::error(404, "no_such_widget");
    return Reply::json(200, {{"widget", *widget_by_id(ctx.db(), id)}});
  });
  ctx.api("DELETE /v1/booking-widgets/{id}", [&ctx](Request& req) {
    const std::string id = req.uuid("id", "no_such_widget");
    must(ctx.db().execute("DELETE FROM booking_widgets WHERE id = ?1 AND account_id = ?2", id,
                          req.session->identity_id));
    if (ctx.db().changes() == 0) return Reply::error(404, "no_such_widget");
    return Reply::json(200, {{"ok", true}});
  });
  ctx.api("POST /v1/booking-widgets/identity", [&ctx](Request& req) {
    const Json body = req.object();
    Json identity = Json::object();
    // All five are read before the first write, so a refused body changes no widget.
    for (const char* key : {"bizName", "bizLogo", "bizAddress", "bizEmail", "bizPhone"}) {
      identity[key] = need_string(body, key);
    }
    // Every widget of the account shows the business as it now reads.
    std::vector<std::pair<std::string, Json>> updated;
    auto st = must(ctx.db().prepare_cached("SELECT id, body FROM booking_widgets WHERE account_id = ?1"));
    must(st.bind_all(req.session->identity_id));
    while (must(st.step())) {
      Json w = Json::parse(st.text(1), nullptr, false);
      // A body that is not an object is skipped and left out of the "updated" count.
      if (!w.is_object()) continue;
      w["identity"] = identity;
      updated.emplace_back(st.text(0), std::move(w));
    }
    // Drops the select before the loop writes to the table it was reading. The new bodies were
    // gathered in `updated` for the same reason: SQLite does not define whether a running select
    // sees rows changed under it.
    st = store::Stmt();
    for (const auto& [id, w] : updated) {
      must(ctx.db().execute("UPDATE booking_widgets SET body = ?2, updated_ms = ?3 WHERE id = ?1", id, w.dump(),
                            ctx.now_ms()));
    }
    return Reply::json(200, {{"ok", true}, {"updated", static_cast<std::int64_t>(updated.size())}});
  });

  // The public booking page: enough to show that a widget's address leads somewhere.
  ctx.api_public("GET /w/{id}", [&ctx](Request& req) {
    auto missing = Reply::html(404, "<!doctype html><title>Not found</title><p>This booking page does not exist.</p>");
    const std::string id = req.params.at("id");
    // A malformed id and an unknown one get the same page.
    if (!is_uuid_v4(id)) return missing;
    auto w = widget_by_id(ctx.db(), id);
    if (!w) return missing;
    // Falls back when the holder is not an object, or the key is absent or not a string. The
    // contains test must come before o[key], because reading an absent key of a const Json is
    // undefined.
    auto text = [](const Json& o, const char* key, const char* fallback) {
      return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string(fallback);
    };
    const std::string name = text(*w, "name", "");
    // For a widget without an identity, operator[] adds a null member to this local copy and the
    // helper then returns the fallback.
    const std::string business = text((*w)["identity"], "bizName", "");
    std::string body;
    // Only the exact text "paused" closes the page; an absent or different status shows the normal
    // one.
    if (text(*w, "status", "active") == "paused") {
      body = "<p>This booking page is paused.</p>";
    } else {
      // A whole number is shown as it is, so 45 gives "45 minutes"; 45.5, "45" or nothing gives
      // 30.
      const auto duration = (*w)["durationMinutes"].is_number_integer() ? (*w)["durationMinutes"].get<std::int64_t>() : 30;
      body = fmt::format("<p>{}</p><p>{} minutes</p>", html_escape(text(*w, "description", "")), duration);
    }
    // `body` goes in as markup, so whatever text it carries must be escaped where it is built, as
    // the description is above.
    return Reply::html(200, fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
                                        "<body><h1>{0}</h1><h2>{1}</h2>{2}</body></html>",
                                        html_escape(name), html_escape(business), body));
  });
}

}  // namespace

void register_booking(ServerContext& ctx) { register_routes(ctx); }

}  // namespace zv::standin

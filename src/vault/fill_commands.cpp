// The fill and capture commands, and the probe's page messages. Page views belong to the
// main thread: the commands read a view's address and evaluate there, holding no lock.
#include <asio/post.hpp>
#include <sodium.h>

#include <algorithm>

#include "commands/command.h"
#include "core/clock.h"
#include "core/log.h"
#include "store/db_state.h"
#include "store/secret_arg.h"
#include "store/settings.h"
#include "sync/account.h"
#include "tabs/runtime.h"
#include "vault/autofill.h"
#include "vault/credentials.h"
#include "vault/vault.h"
#include "webviews/page_channel.h"
#include "webviews/popups.h"
#include "webviews/tab_views.h"
#include "workspaces/panels.h"
#include "workspaces/seams.h"
#include "workspaces/url.h"
#include "webviews/tab_health.h"
#include "webviews/tab_model_seams.h"

namespace zv::vault {

using commands::AppHandle;
using commands::Application;
using commands::Arg;
using commands::CommandKind;
using commands::IdArg;
using commands::OptArg;
using commands::OptWindowIdArg;
using commands::State;
using commands::command;
using commands::params;
using store::DbState;
using store::SecretArg;
using store::SecretBytes;

namespace {

constexpr const char* kManagerSetting = "password_manager_enabled";

Result<bool> manager_enabled(AppHandle& app) {
  auto* dbs = app.states().try_get<DbState>();
  if (!dbs) return fail("no db");
  auto l = ZV_TRY(dbs->lock("vault: password manager setting"));
  return store::read_bool_setting(*l, kManagerSetting, true);
}

// The active tab of a window (the workspace's own when no window is named).
std::optional<std::string> active_tab(AppHandle& app, const std::string& workspace_id,
                                      const std::optional<std::string>& window_id) {
  auto g = tabs::get_tab_group(app, window_id ? *window_id : workspace_id);
  if (!g || !g->active_tab_id) return std::nullopt;
  return g->active_tab_id;
}

// Where a fill of the tab goes: the tab's sign-in popup when one shows a sign-in form (the
// user signs in there, with the tab behind it), else the tab's own view; a generated
// password goes where its box asked for it, the tab.
enum class Into { SignIn, Tab };

// On the main thread.
std::shared_ptr<platform::TabView> fill_view(AppHandle& app, const std::string& tab_id, Into into) {
  if (into == Into::SignIn)
    if (auto popup = webviews::signin_popup_view(app, tab_id)) return popup;
  const auto label = webviews::tab_webview_label(tab_id);
  return label.empty() ? nullptr : webviews::find_tab_view(app, label);
}

// On the main thread: the canonical origin of the fill's view's current address; none when
// the tab has no live view, "" when the page is not a web page.
std::optional<std::string> view_origin(AppHandle& app, const std::string& tab_id, Into into = Into::SignIn) {
  std::optional<std::string> out;
  (void)app.shell().run_on_main([&] {
    auto view = fill_view(app, tab_id, into);
    if (!view) return;
    out = workspaces::site_origin(view->url()).value_or("");
  });
  return out;
}

// On the main thread: evaluates a script in the isolated world of the fill's view when it
// still shows `origin`. False when nothing reached the page.
bool evaluate_in_tab(AppHandle& app, const std::string& tab_id, const std::string& origin, std::string script,
                     Into into = Into::SignIn) {
  bool reached = false;
  {
    (void)app.shell().run_on_main([&] {
      auto view = fill_view(app, tab_id, into);
      if (!view || workspaces::site_origin(view->url()).value_or("") != origin) return;
      reached = view->evaluate_isolated(script, [tab_id](Result<Json> r) {
        if (!r) logf("PWDIAG {} fill script failed", tab_id);
      });
    });
  }
  sodium_memzero(script.data(), script.size());
  return reached;
}

// A fill the user asked for (the key, a pick, the menu): never held back by the cap on
// the refills of a page that empties its own boxes.
std::string manual_fill_script(bool focused, std::string_view username, std::string_view password,
                               std::string_view origin) {
  return focused ? focused_fill_script(username, password, origin) : asked_fill_script(username, password, origin);
}

struct Held {
  DbState::Lock db;
  VaultState::Lock vault;
  VaultSession* session;
};
Result<Held> prologue(AppHandle& app, const char* holder, bool renew) {
  auto* dbs = app.states().try_get<DbState>();
  if (!dbs) return fail("no db");
  auto* vault = app.states().try_get<VaultState>();
  if (!vault) return fail("no vault");
  auto dbl = ZV_TRY(dbs->lock(holder));
  const auto timeout = vault_autolock_secs(*dbl);
  auto vl = ZV_TRY(vault->lock());
  auto gate = renew ? vault_session(*vault, vl, timeout, dbl.account_id())
                    : vault_session_peek(*vault, vl, timeout, dbl.account_id());
  auto* session = ZV_TRY(std::move(gate));
  return Held{std::move(dbl), std::move(vl), session};
}

Result<bool> fill_active(AppHandle& app, const std::string& ws, const std::optional<std::string>& window_id,
                         bool focused) {
  if (!ZV_TRY(manager_enabled(app))) return false;
  auto tab = active_tab(app, ws, window_id);
  if (!tab) return false;
  auto origin = view_origin(app, *tab);
  if (!origin) return false;
  if (origin->empty()) return fail(kNotAWebPage);
  auto cred = credential_for_fill(app, ws, *origin, false);
  if (!cred) {
    logf("PWDIAG {} manual fill: no credential for {}", *tab, *origin);
    return false;
  }
  // Another origin's sign-in of the site is offered by its name in the key's list, and goes
  // in only when the user picks it there.
  if (!cred->exact) {
    logf("PWDIAG {} manual fill: only a sign-in saved for {} fits {}, which waits for a pick", *tab,
         shown_site(cred->origin), *origin);
    return false;
  }
  note_recent_fill(app, *tab, *origin, cred->username);
  return evaluate_in_tab(app, *tab, *origin, manual_fill_script(focused, cred->username, cred->password.view(), *origin));
}

Result<bool> fill_entry(AppHandle& app, const std::string& ws, const std::string& entry_id,
                        const std::optional<std::string>& window_id, bool focused) {
  auto tab = active_tab(app, ws, window_id);
  if (!tab) return false;
  auto origin = view_origin(app, *tab);
  EntryBlob blob;
  struct Wipe {
    EntryBlob& b;
    ~Wipe() { b.wipe(); }
  } wipe{blob};
  {
    auto held = ZV_TRY(prologue(app, "vault: fill entry", true));
    auto& db = *held.db;
    auto st = ZV_TRY(db.prepare("SELECT vault_id, enc_blob FROM vault_entries WHERE entry_id = ?1 AND deleted = 0"));
    ZV_CHECK(st.bind_all(entry_id));
    auto row = ZV_TRY(st.step());
    if (!row) return fail("Query returned no rows");
    auto key = held.session->vault_keys.find(st.text(0));
    if (key == held.session->vault_keys.end()) return fail(kVaultNotUnlocked);
    auto plain = store::open_sealed(key->second.view(), st.blob(1));
    if (!plain) return fail(kCouldNotOpenEntry);
    blob = ZV_TRY(read_entry_blob(plain->view()));
  }
  if (!origin) return false;
  if (origin->empty()) return fail(kNotAWebPage);
  // A picked sign-in still goes only to its own site, and never from https into http.
  const auto entry_site = site_of_url(blob.origin);
  if (blob.origin != *origin && (!entry_site || entry_site != site_of_url(*origin))) {
    logf("PWDIAG {} manual fill: entry saved for another site than {}", *tab, *origin);
    return false;
  }
  if (!secure_enough(blob.origin, *origin)) return fail(kSecureOnly);
  note_recent_fill(app, *tab, blob.origin, blob.username);
  return evaluate_in_tab(app, *tab, *origin, manual_fill_script(focused, blob.username, blob.password, *origin));
}

Result<void> pwgen_fill(AppHandle& app, const std::string& tab_id, const SecretBytes& password) {
  if (!ZV_TRY(manager_enabled(app))) return {};
  auto origin = view_origin(app, tab_id, Into::Tab);
  if (!origin) return fail(kTabHasNoWebview);
  if (origin->empty()) return fail(kNotAWebPage);
  if (!evaluate_in_tab(app, tab_id, *origin, pwgen_script(password.view()), Into::Tab)) return fail(kTabHasNoWebview);
  return {};
}

Result<bool> origin_has_credential(AppHandle& app, const std::string& ws, const std::string& origin) {
  ZV_CHECK(check_origin(origin));
  auto held = prologue(app, "vault: origin has credential", false);
  if (!held) {
    if (held.error().message == kVaultLocked) return false;
    return std::unexpected(held.error());
  }
  return !credential_matches(*held->db, *held->session, ws, origin, true).empty();
}

Result<Json> match_credentials(AppHandle& app, const std::string& ws, const std::string& origin) {
  ZV_CHECK(check_origin(origin));
  auto held = prologue(app, "vault: match credentials", true);
  if (!held) {
    if (held.error().message == kVaultLocked) return Json(nullptr);
    return std::unexpected(held.error());
  }
  auto found = credential_matches(*held->db, *held->session, ws, origin, true);
  if (found.empty() || !vault_allows_reveal(*held->db, found.front().vault_id, cached_role_lookup(app.states())))
    return Json(nullptr);
  return Json{{"username", found.front().username}, {"password", std::string(found.front().password.view())}};
}

Result<commands::RawJson> credentials_for_origin(AppHandle& app, const std::string& ws, const std::string& origin) {
  ZV_CHECK(check_origin(origin));
  auto held = ZV_TRY(prologue(app, "vault: credentials for origin", true));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& m : credential_matches(*held.db, *held.session, ws, origin, false))
    out.push_back({{"id", m.entry_id}, {"origin", m.origin}, {"username", m.username}, {"scope", m.scope}});
  return commands::RawJson{out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

Json capture_pending(AppHandle& app) {
  auto* cs = app.states().try_get<CaptureState>();
  if (!cs) return nullptr;
  auto l = cs->slot.lock();
  if (!l || !**l) return nullptr;
  const auto& p = ***l;
  return Json{{"workspace_id", p.workspace_id}, {"origin", p.origin}, {"username", p.username}};
}

Result<void> dismiss_capture(AppHandle& app) {
  auto* cs = app.states().try_get<CaptureState>();
  if (!cs) return {};
  std::optional<std::string> ws;
  {
    auto l = ZV_TRY(cs->slot.lock());
    if (*l) ws = (*l)->workspace_id;
    l->reset();
  }
  if (ws) resolve_capture(app, *ws);
  return {};
}

// ---- page messages ----------------------------------------------------------------------

bool flag(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}
std::int64_t integer(const Json& body, const char* key, std::int64_t fallback) {
  auto it = body.find(key);
  if (it == body.end() || !(it->is_number_integer() || it->is_number_unsigned())) return fallback;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return fallback;
  return it->get<std::int64_t>();
}
std::string text(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}
const char* yn(bool b) { return b ? "true" : "false"; }

// Page reports come from our own probe in the isolated world of a tab that is not private.
bool trusted(const webviews::PageSender& s) {
  return s.app && s.view && s.world == platform::ScriptWorld::Isolated &&
         s.view->kind() != platform::TabViewKind::Private && !s.tab_id.empty() && !s.origin.empty();
}

void run_off_main(AppHandle& app, std::function<void()> job) {
  auto* pool = fill_memory(app.states()).pool;
  if (pool)
    asio::post(*pool, std::move(job));
  else
    job();
}

// A page with a sign-in form of an origin that has a sign-in saved for exactly it: the
// toolbar's key lights with the site's name, and the user's press fills. Nothing goes to
// the page from here.
bool on_scan(const webviews::PageSender& s, const webviews::PageMessage& m) {
  if (!trusted(s)) return false;
  const bool pw = flag(m.body, "pw"), user = flag(m.body, "user"), fillable = flag(m.body, "fillable");
  const auto inputs = integer(m.body, "inputs", 0), shadow = integer(m.body, "shadow", 0),
             frames = integer(m.body, "frames", 0);
  AppHandle* app = s.app;
  run_off_main(*app, [app, tab = s.tab_id, ws = s.workspace_id, origin = s.origin, pw, user, fillable, inputs, shadow,
                      frames] {
    auto on = manager_enabled(*app);
    if (!on || !*on) return;
    const bool matched = credential_for_fill(*app, ws, origin, true).has_value();
    logf("PWDIAG {} scan origin={} pw={} user={} inputs={} shadow={} frames={} matched={} fillable={}", tab, origin,
         yn(pw), yn(user), inputs, shadow, frames, yn(matched), yn(fillable));
    // A page of the origin without a form to fill (the next page after the sign-in, the form
    // taken away) takes back what an earlier page of the tab was offered.
    if (!fillable) app->emit("signin-offer-gone-" + ws, Json{{"tabId", tab}, {"origin", origin}});
    if (!matched || !fillable) return;
    logf("PWDIAG {} sign-in offered in the toolbar for {}", tab, origin);
    app->emit("signin-offer-" + ws, Json{{"tabId", tab}, {"origin", origin}});
  });
  return true;
}

bool on_scan_parked(const webviews::PageSender& s, const webviews::PageMessage& m) {
  if (!trusted(s)) return false;
  logf("PWDIAG {} scan PARKED nodes={} shadow={} frames={} tab={}", s.origin, integer(m.body, "nodes", -1),
       integer(m.body, "shadow", -1), integer(m.body, "frames", -1), s.tab_id);
  return true;
}

bool on_pwgen(const webviews::PageSender& s, const webviews::PageMessage&) {
  if (!trusted(s)) return false;
  auto on = manager_enabled(*s.app);
  if (!on || !*on) return true;
  s.app->emit("pwgen-offer", Json{{"workspaceId", s.workspace_id}, {"tabId", s.tab_id}});
  return true;
}

bool on_filled(const webviews::PageSender& s, const webviews::PageMessage& m) {
  if (!trusted(s)) return false;
  logf("PWDIAG {} filled ok={} manual={} hadPw={} hadUser={}", s.tab_id, yn(flag(m.body, "ok")),
       yn(flag(m.body, "manual")), yn(flag(m.body, "hadPw")), yn(flag(m.body, "hadUser")));
  return true;
}

// A probe's name for its document: 32 hex digits.
bool document_name(const std::string& doc) {
  return doc.size() == 32 && std::all_of(doc.begin(), doc.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The probe's document says which origin it is; the view's address says which origin the
// tab shows now. Only where the two agree is the typing that document's.
bool on_typed(const webviews::PageSender& s, const webviews::PageMessage& m) {
  if (!trusted(s)) return false;
  const auto doc = text(m.body, "doc");
  if (!document_name(doc)) return false;
  if (text(m.body, "origin") != s.origin) {
    logf("PWDIAG {} typed in a document the tab no longer shows", s.tab_id);
    return true;
  }
  note_typed_document(*s.app, s.tab_id, doc, s.origin);
  return true;
}

// A sign-in sent, or left, in the document that reports it: offered for the origin the tab
// showed when the user entered its password there. A report from a document in which the
// user entered none offers nothing, whatever the tab showed before or shows now.
bool on_submit(const webviews::PageSender& s, const webviews::PageMessage& m) {
  if (!trusted(s)) return false;
  auto it = m.body.find("password");
  if (it == m.body.end() || !it->is_string()) return true;
  const auto& pw_text = it->get_ref<const std::string&>();
  if (utf8_length(pw_text) > kMaxSubmitPasswordChars) return false;
  const auto doc = text(m.body, "doc");
  if (!document_name(doc)) return false;
  const auto credited = typed_document_origin(*s.app, s.tab_id, doc);
  if (!credited || *credited != text(m.body, "origin")) {
    logf("PWDIAG {} capture skip (no password entered in that document)", s.tab_id);
    return true;
  }
  SecretBytes password(pw_text);
  // Noted before the page's navigation is: a form sent by GET takes it into the address.
  const auto* vault = s.app->states().try_get<VaultState>();
  const auto sent_ms = vault ? now_unix_ms(vault->clock()) : now_unix_ms(RealClock::instance());
  note_sent_password(*s.app, password, sent_ms);
  webviews::retake_titles_carrying_sent_password(*s.app);
  std::string username = text(m.body, "username");
  AppHandle* app = s.app;
  run_off_main(*app, [app, tab = s.tab_id, ws = s.workspace_id, credited = *credited, sent_ms,
                      username = std::move(username), password = std::move(password)]() mutable {
    if (auto* dbs = app->states().try_get<store::DbState>()) {
      if (auto dbl = dbs->lock("vault: keep sent password")) {
        const auto* vault = app->states().try_get<VaultState>();
        if (auto kept = keep_sent_password(**dbl, vault ? vault->protector() : nullptr, password.view(), sent_ms);
            !kept)
          logf("PWDIAG sent password not kept for later runs: {}", kept.error().message);
      }
    }
    if (username.empty()) username = recent_fill_username(*app, tab, credited).value_or("");
    offer_capture(*app, ws, credited, username, std::move(password));
    prune_sent_passwords(*app);
  });
  return true;
}

// "clip" {wrote}: a document of one of the program's views wrote the clipboard (wrote), or a
// document began and asks whether one did before; told to it, however late.
bool on_clip(const webviews::PageSender& s, const webviews::PageMessage& m) {
  if (!trusted(s)) return false;
  constexpr const char* kTold = "window.__zclipTold&&window.__zclipTold(true)";
  if (flag(m.body, "wrote")) {
    note_page_clipboard(*s.app);
    // Every document shown now, of every tab: a paste of it anywhere is the page's text.
    for (const auto& [label, e] : webviews::webviews_state(s.app->states()).views) {
      auto view = e->view.lock();
      if (view && view->alive() && view != s.view) view->evaluate_isolated(kTold);
    }
  }
  const bool noted = page_clipboard_noted(*s.app);
  s.view->evaluate_isolated(noted ? kTold : "window.__zclipTold&&window.__zclipTold(false)");
  return true;
}

}  // namespace

void register_fill_page_kinds(AppHandle& app) {
  auto& channel = webviews::webviews_state(app.states()).channel;
  const auto I = platform::ScriptWorld::Isolated;
  channel.add("scan", I, on_scan);
  channel.add("scan-parked", I, on_scan_parked);
  channel.add("pwgen", I, on_pwgen);
  channel.add("filled", I, on_filled);
  channel.add("typed", I, on_typed);
  channel.add("submit", I, on_submit);
  channel.add("clip", I, on_clip);
}

void register_fill_module(commands::Dispatcher& d, AppHandle& app) {
  fill_memory(app.states()).pool = &d.pool();
  register_fill_page_kinds(app);
  follow_clipboard(app);
  // Every store's door cuts what the user sent, in every workspace of the account.
  auto& memory = fill_memory(app.states());
  auto cut = std::make_shared<SecretCut>();
  cut->address = [sent = memory.sent](std::string_view url) { return address_without_sent_password(*sent, url); };
  cut->title = [sent = memory.sent](std::string_view title) { return title_without_sent_password(*sent, title); };
  cut->text = [sent = memory.sent](std::string_view text) { return text_without_sent_password(*sent, text); };
  memory.cut = cut;
  set_secret_cut(std::move(cut));
  // An account signed in to may have sent passwords in earlier runs: they are cut from its
  // first page on, as at start; those of the account before stay cut for this run.
  auto& hooks = sync::account_hooks(app.states());
  hooks.vault_device_unlock = [unlock = std::move(hooks.vault_device_unlock)](AppHandle& a) {
    load_sent_passwords(a);
    if (unlock) unlock(a);
  };
  const auto S = CommandKind::Sync;
  d.add(command("origin_has_credential", S, params(Application{}, IdArg("workspaceId"), Arg<std::string>("origin")),
                origin_has_credential));
  d.add(command("match_credentials", S, params(Application{}, IdArg("workspaceId"), Arg<std::string>("origin")),
                match_credentials));
  d.add(command("credentials_for_origin", S,
                params(Application{}, IdArg("workspaceId"), Arg<std::string>("origin")), credentials_for_origin));
  d.add(command("autofill_fill_active", S,
                params(Application{}, IdArg("workspaceId"), OptWindowIdArg("windowId"), OptArg<bool>("focused")),
                [](AppHandle& app, std::string ws, std::optional<std::string> win, std::optional<bool> focused) {
                  return fill_active(app, ws, win, focused.value_or(false));
                }));
  d.add(command("autofill_fill_entry", S,
                params(Application{}, IdArg("workspaceId"), Arg<std::string>("entryId"), OptWindowIdArg("windowId"),
                       OptArg<bool>("focused")),
                [](AppHandle& app, std::string ws, std::string id, std::optional<std::string> win,
                   std::optional<bool> focused) { return fill_entry(app, ws, id, win, focused.value_or(false)); }));
  d.add(command("pwgen_fill", S, params(Application{}, IdArg("tabId"), SecretArg("password")),
                [](AppHandle& app, std::string tab, SecretBytes pw) { return pwgen_fill(app, tab, pw); }));
  d.add(command("capture_pending", S, params(Application{}), capture_pending));
  d.add(command("dismiss_capture", S, params(Application{}), dismiss_capture));
  d.add(command("ignore_origin", S, params(Application{}, IdArg("workspaceId"), Arg<std::string>("origin")),
                [](AppHandle& app, std::string ws, std::string origin) { return ignore_origin(app, ws, origin); }));
  d.add(command("save_captured_credential", S, params(Application{}, Arg<std::string>("scope")),
                [](AppHandle& app, std::string scope) { return save_captured_credential(app, scope); }));
  // Windows are the main thread's: the panel is opened there, without waiting for it.
  d.add(command("open_pw_save_panel", CommandKind::Async, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& app, std::string ws) {
                  app.shell().post([&app, ws] { workspaces::open_pw_save_panel_window(app, ws); });
                }));
  d.add(command("close_pw_save_panel", CommandKind::Async, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& app, std::string ws) { webviews::close_pw_save_panels_now(app, ws); }));
}

}  // namespace zv::vault

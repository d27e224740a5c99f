/*
 * Carries out tab mute, find in page and the colour picker for tab pages. Mute is written to the
 * database first, then applied to the live view, then announced. View work is handed to the
 * shell's main thread in two ways: mute and find post steps that own copies of their data and may
 * run after the call has returned, while the eyedropper needs its step's outcome and so runs it
 * before returning.
 */
#include "placement/mute_find.h"

#include <fmt/format.h>

#include "core/log.h"
#include "store/db_state.h"
#include "placement/placement_common.h"
#include "tabs/rows.h"
#include "tabs/views.h"
#include "webviews/tab_views.h"

namespace zv::placement {

using commands::AppHandle;

Result<Json> set_tab_muted(AppHandle& app, const std::string& tab_id, bool muted) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return fail(kPoisonedText);
  // The row comes first: an unknown tab id returns an error from this block, before the view is
  // touched or an event is sent. The window id is read under the same lock and tells tabs_for_app
  // which list to publish. The lock ends with the block, ahead of the view and publishing calls.
  std::string window_id;
  {
    auto l = ZV_TRY(state->lock("set_tab_muted"));
    ZV_CHECK(tabs::set_tab_muted_flag(*l, tab_id, muted));
    window_id = ZV_TRY(tabs::tab_window_id(*l, tab_id));
  }
  apply_tab_mute(app, tab_id, muted);
  ZV_CHECK(tabs::tabs_for_app(app, window_id));
  app.emit("audio-workspaces-changed", webviews::audible_workspaces(app));
  return Json(nullptr);
}

void apply_tab_mute(AppHandle& app, const std::string& tab_id, bool muted) {
  auto label = tabs::tab_webview_label(tab_id);
  if (!label) return;
  // The label is captured by value because a posted step can run after this function has returned.
  // The view is looked up inside the step, so one that closed in the meantime is skipped.
  auto step = [&app, label = *label, muted] {
    if (auto v = webviews::find_tab_view(app, label)) v->set_is_muted(muted);
  };
  if (app.shell().is_main_thread()) {
    step();
  } else {
    (void)app.shell().post(std::move(step));
  }
}

Json open_find(AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_id) {
  // A given window id wins over the workspace id. A target that fails the check sends no event,
  // yet the result is null either way.
  const std::string target = window_id.value_or(workspace_id);
  if (placement::is_valid_window_id(target)) app.emit(fmt::format("find-open-{}", target), nullptr);
  return nullptr;
}

std::string cut_find_term(const std::string& term) {
  if (term.size() <= kMaxFindTermBytes) return term;
  // term[end] is the first byte to be dropped; if it is a continuation byte, the cut lies inside a
  // character. With 998 letters and a three-byte character at 998 to 1000, end steps from 1000 to
  // 999 to 998, where the lead byte stops it, and 998 bytes remain. The index is in range because
  // the term is longer than the limit.
  std::size_t end = kMaxFindTermBytes;
  // Back off continuation bytes so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(term[end]) & 0xC0) == 0x80) --end;
  return term.substr(0, end);
}

Json find_start(AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_id,
                const std::string& term) {
  const std::string target = window_id.value_or(workspace_id);
  (void)app.shell().post([&app, target, term = cut_find_term(term)] {
    // The active tab is resolved when the step runs, so a tab switch before that moves the find to
    // the new tab. Labels without the tabwv_ prefix are ignored. The caller gets null in every
    // case and does not learn whether a find began.
    auto label = tabs::active_tab_label(app, target);
    if (!label || !label->starts_with("tabwv_")) return;
    webviews::start_page_find(app, *label, term);
  });
  return nullptr;
}

// window.__zpick blocks a second picker while one is open, so it has to be reset when a pick ends,
// fails or is cancelled; otherwise later runs on that page would return at once. Browsers may
// refuse to open the picker without a user gesture, so NotAllowedError shows a chip whose click
// supplies one. Copying tries the clipboard API and also a temporary textarea, as either may be
// unavailable on a page.
const char* const kEyedropperScript = R"js((function(){
if(window.__zpick)return;window.__zpick=1;
function pill(t,sw){var d=document.createElement('div');d.style.cssText='position:fixed;left:50%;bottom:24px;transform:translateX(-50%);z-index:2147483647;background:#1f2430;color:#fff;font:13px system-ui,sans-serif;padding:8px 14px;border-radius:999px;box-shadow:0 4px 16px rgba(0,0,0,.35);display:flex;align-items:center;gap:8px';
if(sw){var s=document.createElement('span');s.style.cssText='width:14px;height:14px;border-radius:4px;border:1px solid #fff;background:'+sw;d.appendChild(s);}
d.appendChild(document.createTextNode(t));(document.body||document.documentElement).appendChild(d);setTimeout(function(){d.remove();},2200);}
function copy(c){try{navigator.clipboard&&navigator.clipboard.writeText(c).catch(function(){});}catch(e){}
try{var a=document.createElement('textarea');a.value=c;a.style.cssText='position:fixed;opacity:0';document.body.appendChild(a);a.select();document.execCommand('copy');a.remove();}catch(e){}}
function done(r){var c=(r&&r.sRGBHex)||'';copy(c);window.__zpick=0;pill(c+' copied to clipboard',c);}
if(!window.EyeDropper){window.__zpick=0;pill('Colour picker is not available on this page');return;}
function chip(){var k=document.createElement('div');k.textContent='Click here to pick a colour - Esc cancels';
k.style.cssText='position:fixed;left:50%;top:16px;transform:translateX(-50%);z-index:2147483647;background:#1f2430;color:#fff;font:13px system-ui,sans-serif;padding:8px 14px;border-radius:999px;box-shadow:0 4px 16px rgba(0,0,0,.35);cursor:pointer;user-select:none';
function esc(e){if(e.key==='Escape'){k.remove();document.removeEventListener('keydown',esc,true);window.__zpick=0;}}
document.addEventListener('keydown',esc,true);
k.addEventListener('click',function(){k.style.display='none';new EyeDropper().open().then(function(r){k.remove();document.removeEventListener('keydown',esc,true);done(r);},function(){k.remove();document.removeEventListener('keydown',esc,true);window.__zpick=0;});});
(document.body||document.documentElement).appendChild(k);}
try{new EyeDropper().open().then(done,function(e){if(e&&e.name==='NotAllowedError')chip();else window.__zpick=0;});}catch(e){chip();}
})();)js";

Result<Json> run_page_eyedropper(AppHandle& app, const std::string& workspace_id) {
  Result<Json> out = Json(nullptr);
  // The step writes to out and reads its arguments by reference, so it must finish before this
  // function returns and cannot simply be posted.
  auto step = [&] {
    auto label = tabs::active_tab_label(app, workspace_id);
    if (!label) {
      out = fail("No active tab to pick from");
      return;
    }
    auto view = app.shell().find_view(*label);
    if (!view) {
      out = fail("Active tab webview not found");
      return;
    }
    if (!view->evaluate_script(kEyedropperScript)) out = fail("the page did not take the script");
  };
  if (app.shell().is_main_thread()) {
    step();
  } else {
    // ZV_CHECK passes on a failure to run the step at all; failures inside the step arrive through
    // out. A null result means the page took the script, not that a colour was picked.
    ZV_CHECK(app.shell().run_on_main(step));
  }
  return out;
}

}  // namespace zv::placement

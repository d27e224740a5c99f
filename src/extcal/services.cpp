/*
 * Looks up the calendar-link services held in the program's state registry and answers from them.
 * extcal_services creates the entry when it is absent; the other functions only look for it and
 * otherwise fall back: no protector, the process-wide origins, a vault that counts as locked, or a
 * dirty mark left in the settings for the next unlock.
 */
#include "extcal/services.h"

#include "core/log.h"
#include "store/db_state.h"
#include "store/settings.h"

namespace zv::extcal {

ExtcalServices& extcal_services(commands::StateRegistry& states) {
  if (auto* s = states.try_get<ExtcalServices>()) return *s;
  return states.emplace<ExtcalServices>();
}

platform::Protector* link_protector(commands::AppHandle& app) {
  auto* s = app.states().try_get<ExtcalServices>();
  return s ? s->protector : nullptr;
}

Result<config::ProviderOrigins> provider_endpoints(commands::AppHandle& app) {
  if (auto* s = app.states().try_get<ExtcalServices>(); s && s->origins) return *s->origins;
  return config::provider_origins();
}

bool vault_unlocked(commands::AppHandle& app) {
  auto* s = app.states().try_get<ExtcalServices>();
  // An unset hook counts as locked; calling an empty std::function would throw.
  return s && s->roaming.vault_session_key && s->roaming.vault_session_key(app);
}

void roam_mark_dirty(commands::AppHandle& app, const std::string& workspace_id) {
  auto* s = app.states().try_get<ExtcalServices>();
  if (s && s->roaming.roam_mark_dirty) {
    s->roaming.roam_mark_dirty(app, workspace_id);
    return;
  }
  // No vault to seal with: the link is sealed at the next unlock.
  auto* db = app.states().try_get<store::DbState>();
  if (!db) return;
  auto l = db->lock("extcal: roam mark");
  if (!l) return;
  (void)store::set_app_setting(**l, extcal_key(workspace_id, "roam_dirty"), "1");
  logf("ROAM extcal {}: vault locked - sealed at next unlock", workspace_id);
}

}  // namespace zv::extcal

/*
 * Runs the registered steps of a sync round in slot order and folds their results into one
 * outcome. The steps live in the app's state registry, filled at start-up, and each gets the same
 * RoundContext, which carries the token, the account and the list of replaced changes. The context
 * is checked against the live session and database before and after each step that runs, so a
 * sign-out in the middle yields an empty outcome. A step that fails or throws does not stop the
 * ones after it. The replaced changes are announced once the steps are through.
 */
#include "sync/round.h"

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "core/log.h"
#include "core/uuid.h"
#include "sync/pull.h"
#include "sync/push.h"
#include "sync/round_memberships.h"
#include "sync/session.h"

namespace zv::sync {

namespace {

// Indexed by the slot's value, so the order must follow RoundSlot. A name too few would still
// compile and leave the last slot's name empty.
constexpr std::string_view kSlotNames[kRoundSlots] = {
    "push",       "pull",          "time segments", "member backfill",  "membership refresh",
    "chat",       "vault push",    "vault records", "password sharing", "mail-in",
};

// Plain substring tests on the step's own failure text; a flag once set stays set.
void flags_from(std::string_view text, RoundOutcome& out, bool network) {
  if (text.find("auth401") != std::string_view::npos) out.session_rejected = true;
  if (text.find("upgrade426") != std::string_view::npos) out.upgrade_required = true;
  if (network && text.find("error sending request") != std::string_view::npos) out.network_failed = true;
}

}  // namespace

std::string_view round_slot_name(RoundSlot slot) { return kSlotNames[static_cast<std::size_t>(slot)]; }

// Takes the database lock and lets it go at once, so the answer may be outdated by the time the
// caller acts on it. Writes go through lock() and keep what it returns.
bool RoundContext::bound() const { return lock("sync: round still bound").has_value(); }

std::optional<store::DbState::Lock> RoundContext::lock(const char* holder) const {
  // Asked first, so that a stopped round does not wait for the database.
  if (stop.stop_requested()) return std::nullopt;
  auto* db = app.states().try_get<store::DbState>();
  auto* session = app.states().try_get<SyncSession>();
  if (!db || !session) return std::nullopt;
  // DbState before SyncSession, the order every taker keeps.
  auto l = db->lock(holder);
  if (!l || l->account_id() != account_id) return std::nullopt;
  const auto now = current_server_session(*session);
  // The token counts as well as the account: signing in again to the same account with a new token
  // ends the old round.
  if (!now || now->token != token || now->account_id != account_id) return std::nullopt;
  return std::move(*l);
}

void RoundSteps::fill(RoundSlot slot, RoundStep step) {
  auto& place = steps_[static_cast<std::size_t>(slot)];
  if (place) {
    std::fprintf(stderr, "fatal: the sync round's %s step is registered twice\n",
                 std::string(round_slot_name(slot)).c_str());
    std::abort();
  }
  place = std::move(step);
}

const RoundStep* RoundSteps::step(RoundSlot slot) const {
  const auto& place = steps_[static_cast<std::size_t>(slot)];
  // Points into the registry's own array, so callers must not keep it beyond the registry.
  return place ? &*place : nullptr;
}

RoundSteps& round_steps(commands::StateRegistry& states) {
  if (auto* s = states.try_get<RoundSteps>()) return *s;
  return states.emplace<RoundSteps>();
}

SyncSeams& sync_seams(commands::StateRegistry& states) {
  if (auto* s = states.try_get<SyncSeams>()) return *s;
  return states.emplace<SyncSeams>();
}

void log_step_exception(std::string_view slot, std::string_view text) {
  logf("sync: {} step failed \u2014 {}", slot, text);
}

namespace {

RoundOutcome run_steps(RoundContext& ctx) {
  RoundOutcome out;
  const auto& steps = round_steps(ctx.app.states());
  bool vault_records_done = false;
  for (std::size_t i = 0; i < kRoundSlots; ++i) {
    const auto slot = static_cast<RoundSlot>(i);
    const RoundStep* step = steps.step(slot);
    if (!step || !step->body) continue;
    // Password sharing works on what the vault records step brought in whole.
    if (slot == RoundSlot::password_sharing && !vault_records_done) continue;
    // A round whose account is gone says nothing more: no write, flag or event.
    if (!ctx.bound()) return {};
    const auto name = round_slot_name(slot);
    Result<std::uint64_t> r = 0;
    try {
      // The gate comes after the bound check because it may claim something, as chat's does with
      // its in-flight flag; a round ending between gate and body would leave that claimed. A gate
      // that throws is logged like a failed body.
      if (step->gate && !step->gate(ctx)) continue;
      r = step->body(ctx);
    } catch (const std::exception& e) {
      log_step_exception(name, e.what());
      // Skips the outcome below: an exception's text sets no flag, and a vault records step that
      // threw leaves password sharing out of this round.
      continue;
    } catch (...) {
      log_step_exception(name, "unknown exception");
      continue;
    }
    // A step cut short by a sign-out, an adoption or the stop is no failure of the server's.
    if (!ctx.bound()) return {};
    switch (slot) {
      case RoundSlot::push:
        if (!r) {
          logf("sync: push failed \u2014 {}", r.error().message);
          flags_from(r.error().message, out, true);
        }
        break;
      case RoundSlot::pull:
        if (r) {
          // Set here and added to by the time segments, which relies on the pull's slot coming
          // first: 12 pulled and 3 segments give 15, a failed pull and 3 segments give 3.
          out.applied_count = *r;
        } else {
          logf("sync: pull failed \u2014 {}", r.error().message);
          flags_from(r.error().message, out, true);
          out.applied_count = 0;
        }
        break;
      case RoundSlot::time_segments:
        if (r) {
          out.applied_count += *r;
        } else {
          logf("sync: segment sync failed \u2014 {}", r.error().message);
          // A transport failure met only here does not make the server unreachable.
          flags_from(r.error().message, out, false);
        }
        break;
      case RoundSlot::vault_records:
        // Success is what counts, not the number: a step that brought in 0 records still lets
        // password sharing run.
        vault_records_done = r.has_value();
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace

namespace {
std::atomic<std::uint64_t>& rounds_begun() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}
}  // namespace

std::string round_mark() {
  // Made on the first call and kept until the program ends. The number after it is 0 until a round
  // begins and 1 during the first.
  static const std::string run = uuid_v4();
  return fmt::format("{}:{}", run, rounds_begun().load());
}

void begin_round_mark() { rounds_begun().fetch_add(1); }

RoundOutcome run_sync_round(RoundContext& ctx) {
  // Has to come before the steps, since the membership refresh reads the mark to tell this round's
  // reads from those of another.
  begin_round_mark();
  RoundOutcome out = run_steps(ctx);
  // A round whose account is gone raises nothing, but what was lost is still logged.
  announce_replaced(ctx.app, ctx.replaced, ctx.bound());
  return out;
}

RoundOutcome run_sync_round(commands::AppHandle& app, const std::string& token, const std::string& account_id,
                            std::stop_token stop, const Clock& clock) {
  RoundContext ctx{app, token, account_id, std::move(stop), clock};
  return run_sync_round(ctx);
}

// Call once per registry: a second call finds the push slot filled and aborts the program.
void register_round_steps(commands::StateRegistry& states) {
  auto& steps = round_steps(states);
  steps.fill(RoundSlot::push, {[](RoundContext& c) -> Result<std::uint64_t> {
               auto& s = c.app.states();
               return push_outbox(c.app, s.get<store::DbState>(), s.get<SyncSession>());
             },
                               {}});
  steps.fill(RoundSlot::pull, {[](RoundContext& c) -> Result<std::uint64_t> {
               auto& s = c.app.states();
               // Set by the pull when it released changes that were held back. The extra push runs
               // only after a successful pull, and its failure is only logged: the step still
               // answers with the pull's count.
               bool freed = false;
               auto pulled = pull_changes(c.app, s.get<store::DbState>(), s.get<SyncSession>(), &c.replaced, &freed);
               // What waited for this pull goes in this round, not the next.
               if (pulled && freed)
                 if (auto pushed = push_outbox(c.app, s.get<store::DbState>(), s.get<SyncSession>()); !pushed)
                   logf("sync: push after the pull failed \u2014 {}", pushed.error().message);
               return pulled;
             },
                               {}});
  steps.fill(RoundSlot::member_backfill, {&run_member_backfill, {}});
  steps.fill(RoundSlot::membership_refresh, {&run_membership_refresh, {}});
}

}  // namespace zv::sync

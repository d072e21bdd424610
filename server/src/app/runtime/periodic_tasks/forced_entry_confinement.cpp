#include "app/runtime/periodic_tasks/forced_entry_confinement.hpp"

#include <algorithm>
#include <utility>

#include "commands/live_settings/live_settings.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

constexpr std::uint8_t kHighestForcedLevel = 4;  // Elite; the console is never forced

bool rule_names_level(const open_nap_settings::ForceEnterRule& rule, std::uint8_t level) {
  if (level > kHighestForcedLevel) return false;
  return std::any_of(rule.levels.begin(), rule.levels.end(),
                     [&](open_nap_settings::ForceEnterLevel named) { return static_cast<std::uint8_t>(named) == level; });
}

}  // namespace

rt::Awaitable<void> confine_forced_entry_once(const ForcedEntryConfinement& confinement, rt::Clock::time_point now) {
  const auto settings = live_settings::read_force_enter_settings(*confinement.settings);
  if (!settings.enabled || !settings.confinement_enabled || settings.rules.empty()) co_return;
  auto sessions = confinement.registry->snapshot_all_sessions();
  if (!sessions) co_return;
  std::set<session_registry::SessionHandle> live;
  for (const auto& session : *sessions) live.insert(session.share_key);
  (void)confinement.backoff->with([&](auto& backoff) {
    std::erase_if(backoff, [&](const auto& entry) { return entry.second <= now || !live.contains(entry.first); });
  });

  for (const auto& rule : settings.rules) {
    const auto members = confinement.channels->find_channel_members(rule.channel_name);
    if (!members) continue;
    for (const auto& session : *sessions) {
      const auto& handle = session.share_key;
      if (members->contains(handle) || confinement.channels->force_enter_pending(handle)) continue;
      if (!rule_names_level(rule, session.identity.level)) continue;
      const bool waiting = confinement.backoff->with([&](auto& backoff) { return backoff.contains(handle); }).value_or(false);
      if (waiting) continue;
      auto still_here = confinement.registry->snapshot_session(handle);
      if (!still_here || !*still_here) continue;
      co_await confinement.channels->force_join_channel(**still_here, rule.channel_name);
      if (confinement.channels->channel_has_session(rule.channel_name, handle).value_or(false)) continue;
      (void)confinement.backoff->with([&](auto& backoff) { backoff[handle] = now + kForcedEntryBackoff; });
    }
  }
}

rt::Awaitable<void> run_forced_entry_confinement_on(ForcedEntryConfinement confinement,
                                                    std::shared_ptr<TaskClock> clock) {
  auto shared = std::make_shared<const ForcedEntryConfinement>(std::move(confinement));
  auto pass = [shared, clock]() { return confine_forced_entry_once(*shared, clock->now()); };
  co_await run_periodic(clock, kForcedEntryPeriod, rt::MissedTick::Delay, std::move(pass));
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks

#include "state/channels/joins/force_enter.hpp"

#include <algorithm>

#include "commands/live_settings/live_settings.hpp"
#include "rt/task.hpp"
#include "rt/time.hpp"
#include "state/session_registry/session_registry.hpp"
#include "shares/runtime/share_session.hpp"
#include "commands/user_services/settle/share_settle.hpp"

namespace korvane::channel_joins {
namespace {

constexpr std::uint8_t kConsoleLevel = 5;

std::optional<session_registry::SessionSnapshot> force_enter_snapshot(const ForceEnterTask& task) {
  auto snapshot = task.context->session_registry->snapshot_session(task.session);
  if (!snapshot || !*snapshot) return std::nullopt;
  return std::move(**snapshot);
}

bool share_work_pending(const ForceEnterTask& task) {
  return task.share && task.share->spool() && task.share->spool()->pending_count() > 0;
}

rt::Awaitable<void> make_forced_entries(const ForceEnterTask& task) {
  if (!force_enter_snapshot(task) || !task.context->cells.force_enter) co_return;
  // The rules and the switch in force now, not those of the login.
  const auto settings = live_settings::read_force_enter_settings(*task.context->cells.force_enter);
  if (!settings.enabled || settings.rules.empty()) co_return;
  for (const auto& rule : settings.rules) {
    auto snapshot = force_enter_snapshot(task);
    if (!snapshot) co_return;
    const std::uint8_t level = snapshot->identity.level;
    if (level == kConsoleLevel) co_return;
    if (level > static_cast<std::uint8_t>(open_nap_settings::ForceEnterLevel::elite)) continue;
    const auto wanted = static_cast<open_nap_settings::ForceEnterLevel>(level);
    if (std::ranges::find(rule.levels, wanted) == rule.levels.end()) continue;
    auto joining = join_channel_on_behalf(*task.context, task.session, std::move(*snapshot),
                                          OnBehalfJoin{rule.channel_name, JoinOrigin::ForceEnter}, task.write_line);
    (void)co_await std::move(joining);
  }
}

rt::Awaitable<void> make_deferred_autojoins(const ForceEnterTask& task, std::vector<std::string> deferred) {
  if (deferred.empty()) co_return;
  auto snapshot = force_enter_snapshot(task);
  if (!snapshot) co_return;
  for (auto& channel : deferred) {
    auto joining = join_channel_on_behalf(*task.context, task.session, *snapshot,
                                          OnBehalfJoin{std::move(channel), JoinOrigin::Client}, task.write_line);
    (void)co_await std::move(joining);
  }
}

}  // namespace

// The settle wait runs in the task's own frame, with the sleep as the only frame beneath it: a
// session holds this wait for the whole settle period.
rt::Awaitable<void> force_enter_task(ForceEnterTask task) {
  if (!task.context->share_settle || !task.context->session_registry) co_return;
  // Until the settle deadline has passed with no newer one set; not settled when the session
  // left the settle table or the registry meanwhile (nothing is joined then).
  bool settled = false;
  for (;;) {
    const auto deadline = user_services::share_settle_deadline(*task.context->share_settle, task.session);
    if (!deadline) break;
    if (task.context->share_settle->clock() < *deadline) {
      if (task.sleep_until) {
        co_await task.sleep_until(*deadline);
      } else {
        co_await rt::sleep_until(*deadline);
      }
      if (!force_enter_snapshot(task)) break;
      continue;
    }
    if (share_work_pending(task)) write_join_line(task.write_line, "KORVANE_FORCE_ENTER_DEGRADED share-settle-timeout");
    settled = true;
    break;
  }
  auto deferred = user_services::finish_share_settle(*task.context->share_settle, task.session);
  if (!settled) co_return;
  co_await make_forced_entries(task);
  co_await make_deferred_autojoins(task, std::move(deferred));
}

void spawn_force_enter_task(rt::IoContextRef where, ForceEnterTask task) {
  if (!task.context->share_settle) return;
  (void)rt::spawn(where, force_enter_task(std::move(task)));
}

}  // namespace korvane::channel_joins

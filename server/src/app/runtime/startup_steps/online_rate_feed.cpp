#include "app/runtime/startup_steps/online_rate_feed.hpp"

#include <iostream>
#include <utility>

namespace korvane::runtime_bootstrap::startup_steps {

std::optional<online_rates::OnlineRateEvent> online_rate_event_of(const session_registry::LifecycleEvent& event,
                                                                  std::int64_t now) {
  if (!event.terminal || !event.identity.user_id) return std::nullopt;
  return online_rates::OnlineRateEvent{*event.identity.user_id, now,
                                       event.kind == session_registry::LifecycleEvent::kLogin};
}

LifecycleEventRecorder with_online_rate_feed(LifecycleEventRecorder record, online_rates::OnlineRateSender rates) {
  return [record = std::move(record), rates = std::move(rates)](const session_registry::LifecycleEvent& event) mutable {
    if (auto sample = online_rate_event_of(event, online_rates::online_rate_clock_now())) {
      if (!rates.try_send(*sample)) std::cerr << "KORVANE_ONLINE_RATE_DEGRADED error_id=queue-full\n" << std::flush;
    }
    if (record) record(event);
  };
}

}  // namespace korvane::runtime_bootstrap::startup_steps

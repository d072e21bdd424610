#include "state/channels/membership/registry/session_end.hpp"

#include <utility>

#include "state/channels/store/channel_diagnostics.hpp"
#include "state/channels/membership/texts/presence_notices.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"

namespace korvane::channel_membership {
namespace {

using session_registry::SessionRegistryError;

void mark_session_end_finished(SessionEndContext& context) {
  context.registration.clear_active();
  context.pending_cleanup.clear();
}

}  // namespace

std::expected<void, SessionRegistryError> finish_session_end(SessionEndContext& context) {
  if (!context.committed || !context.registration.active()) return {};
  auto& registry = *context.registration.registry();
  const SessionHandle handle = context.registration.handle();

  // Declared before the lock, so the notices go out after it is released on every path.
  channel_notifications::PendingChannelNotifications departures;
  bool membership_failed = false;
  std::expected<void, SessionRegistryError> removed;
  {
    auto lifecycle = registry.lock_lifecycle();
    if (!lifecycle) return std::unexpected(lifecycle.error());
    if (context.channels) {
      auto report = leave_all_channels(*context.channels, handle);
      if (!report) {
        membership_failed = true;
      } else {
        departures = channel_notifications::PendingChannelNotifications(std::move(report->notifications));
        if (report->encoding_failed) {
          channel::write_channel_diagnostic("KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED command=session-end");
        }
        // Only a poisoned registry fails this, and then the removal below fails too.
        [[maybe_unused]] auto stored = registry.replace_session_channels(handle, std::move(report->departed_channels));
      }
    }
    removed = registry.remove_session_now(handle, true);
  }
  channel_notifications::flush_membership_notices(departures);

  if (!removed) {
    if (removed.error() != SessionRegistryError::LifecycleBackpressure) return removed;
    auto handed = registry.enqueue_cleanup_retry(handle);
    if (handed) {
      mark_session_end_finished(context);
      return std::unexpected(SessionRegistryError::LifecycleBackpressure);
    }
    if (auto cleared = registry.clear_session_cleanup_flag(handle); !cleared) return cleared;
    return handed;
  }
  mark_session_end_finished(context);
  if (membership_failed) return std::unexpected(SessionRegistryError::MembershipCleanupFailed);
  return {};
}

}  // namespace korvane::channel_membership

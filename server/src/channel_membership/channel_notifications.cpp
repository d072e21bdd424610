#include "channel_membership/channel_notifications.hpp"

#include <iostream>
#include <string_view>
#include <algorithm>

#include "channel_notifications/pending_channel_notifications.hpp"
#include "session_registry/user_egress.hpp"

namespace korvane::channel_membership {
namespace {

std::string_view command_word(NotificationKind kind) {
  switch (kind) {
    case NotificationKind::Membership: return "channel-membership";
    case NotificationKind::Public: return "channel-public";
    case NotificationKind::Emote: return "channel-emote";
    case NotificationKind::OperatorEmote: return "channel-operator-emote";
  }
  return "channel-membership";
}

void deliver_and_report(std::vector<ChannelNotification> notifications) {
  if (notifications.empty()) return;
  report_dropped_notifications(deliver_coalesced_notifications(std::move(notifications)),
                               NotificationKind::Membership);
}

}  // namespace

DeliveryCounts deliver_coalesced_notifications(std::vector<ChannelNotification> notifications) {
  std::vector<session_registry::QueuedNotification> queued;
  std::vector<SessionHandle> without_queue;  // each counts once, as a closed recipient
  queued.reserve(notifications.size());
  for (auto& notification : notifications) {
    if (notification.frames.empty()) continue;
    if (!notification.egress) {
      if (std::ranges::find(without_queue, notification.session) == without_queue.end()) {
        without_queue.push_back(notification.session);
      }
      continue;
    }
    queued.push_back(session_registry::QueuedNotification{std::move(notification.frames), *notification.egress,
                                                          notification.session});
  }
  DeliveryCounts counts = session_registry::deliver_coalesced_notifications(std::move(queued));
  counts.attempted += without_queue.size();
  counts.closed += without_queue.size();
  counts.failed += without_queue.size();
  return counts;
}

void report_dropped_notifications(const DeliveryCounts& counts, NotificationKind kind, std::ostream& diagnostics) {
  channel_notifications::report_dropped_notifications(command_word(kind), counts, diagnostics);
}

void report_dropped_notifications(const DeliveryCounts& counts, NotificationKind kind) {
  report_dropped_notifications(counts, kind, std::cerr);
}

PendingMembershipNotices& PendingMembershipNotices::operator=(PendingMembershipNotices&& other) noexcept {
  if (this != &other) {
    deliver_and_report(take());
    notifications_ = std::exchange(other.notifications_, std::nullopt);
  }
  return *this;
}

PendingMembershipNotices::~PendingMembershipNotices() { deliver_and_report(take()); }

std::vector<ChannelNotification> PendingMembershipNotices::take() {
  auto list = std::exchange(notifications_, std::nullopt);
  return list ? std::move(*list) : std::vector<ChannelNotification>{};
}

void flush_membership_notices(PendingMembershipNotices& pending) { deliver_and_report(pending.take()); }

}  // namespace korvane::channel_membership

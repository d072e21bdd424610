#include "channel_membership/channel_notifications.hpp"

#include <iostream>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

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
  struct Batch {
    std::shared_ptr<const session_registry::UserEgress> egress;
    std::vector<protocol::Bytes> frames;
  };
  std::vector<Batch> batches;
  std::unordered_map<const session_registry::UserEgress*, std::size_t> index;
  for (auto& notification : notifications) {
    if (notification.frames.empty()) continue;
    const auto [slot, fresh] = index.try_emplace(notification.egress.get(), batches.size());
    if (fresh) batches.push_back(Batch{notification.egress, {}});
    auto& frames = batches[slot->second].frames;
    for (auto& frame : notification.frames) frames.push_back(std::move(frame));
  }
  DeliveryCounts counts;
  for (auto& batch : batches) {
    ++counts.attempted;
    if (!batch.egress) {
      ++counts.closed;
      continue;
    }
    auto sent = session_registry::try_send_user_egress(
        *batch.egress, session_registry::EgressMessage::plain_frames(std::move(batch.frames)));
    if (sent) continue;
    if (sent.error().kind == session_registry::EgressSendErrorKind::Full) {
      ++counts.queue_full;
    } else {
      ++counts.closed;
    }
  }
  counts.failed = counts.queue_full + counts.closed;
  return counts;
}

void report_dropped_notifications(const DeliveryCounts& counts, NotificationKind kind, std::ostream& diagnostics) {
  if (counts.failed == 0) return;
  diagnostics << fmt::format("OPENNAP_CHANNEL_NOTIFICATION_DROPPED command={} attempted={} failed={} queue_full={} closed={}\n",
                             command_word(kind), counts.attempted, counts.failed, counts.queue_full, counts.closed);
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

#include "state/channels/notices/pending_channel_notifications.hpp"

#include <iostream>
#include <utility>

#include <fmt/format.h>

namespace korvane::channel_notifications {

std::string_view notification_command_word(NotificationKind kind) {
  switch (kind) {
    case NotificationKind::Membership: return "channel-membership";
    case NotificationKind::Public: return "channel-public";
    case NotificationKind::Emote: return "channel-emote";
    case NotificationKind::OperatorEmote: return "channel-operator-emote";
  }
  return "channel-membership";
}

void report_dropped_notifications(const DeliveryCounts& counts, NotificationKind kind, std::ostream& diagnostics) {
  if (counts.failed == 0) return;
  diagnostics << fmt::format("OPENNAP_CHANNEL_NOTIFICATION_DROPPED command={} attempted={} failed={} queue_full={} "
                             "closed={}\n",
                             notification_command_word(kind), counts.attempted, counts.failed, counts.queue_full,
                             counts.closed);
}

void report_dropped_notifications(const DeliveryCounts& counts, NotificationKind kind) {
  report_dropped_notifications(counts, kind, std::cerr);
}

PendingChannelNotifications::PendingChannelNotifications(std::vector<ChannelNotification> notifications,
                                                         Recipients recipients)
    : notifications_(std::move(notifications)), diagnostics_(&std::cerr), recipients_(recipients) {}

PendingChannelNotifications::PendingChannelNotifications(PendingChannelNotifications&& other) noexcept
    : notifications_(std::exchange(other.notifications_, std::nullopt)),
      diagnostics_(other.diagnostics_),
      recipients_(other.recipients_) {}

PendingChannelNotifications& PendingChannelNotifications::operator=(PendingChannelNotifications&& other) noexcept {
  if (this != &other) {
    release();
    notifications_ = std::exchange(other.notifications_, std::nullopt);
    diagnostics_ = other.diagnostics_;
    recipients_ = other.recipients_;
  }
  return *this;
}

PendingChannelNotifications::~PendingChannelNotifications() { release(); }

std::vector<ChannelNotification> PendingChannelNotifications::take() {
  auto list = std::exchange(notifications_, std::nullopt);
  return list ? std::move(*list) : std::vector<ChannelNotification>{};
}

void PendingChannelNotifications::release() noexcept {
  auto notifications = std::exchange(notifications_, std::nullopt);
  if (!notifications || notifications->empty()) return;
  try {
    const auto counts = recipients_ == Recipients::Distinct
                            ? session_registry::deliver_distinct_notifications(std::move(*notifications))
                            : deliver_coalesced_notifications(std::move(*notifications));
    report_dropped_notifications(counts, NotificationKind::Membership,
                                 diagnostics_ != nullptr ? *diagnostics_ : std::cerr);
  } catch (...) {
    // Out of memory while batching: the notices are lost, as refused ones would be.
  }
}

void flush_membership_notices(PendingChannelNotifications& guard) { guard.release(); }

void send_channel_reply(rt::oneshot::Sender<JoinReply> slot, JoinReply reply) {
  auto sent = std::move(slot).send(std::move(reply));
  if (sent) return;
  JoinReply returned = std::move(sent.error());
  returned.joiner_frames.clear();
  flush_membership_notices(returned.notices);
}

}  // namespace korvane::channel_notifications

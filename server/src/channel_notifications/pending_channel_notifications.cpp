#include "channel_notifications/pending_channel_notifications.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace korvane::channel_notifications {

void report_dropped_notifications(std::string_view command, const NotificationCounts& counts,
                                  std::ostream& diagnostics) {
  if (counts.failed == 0) return;
  diagnostics << fmt::format("OPENNAP_CHANNEL_NOTIFICATION_DROPPED command={} attempted={} failed={} queue_full={} "
                             "closed={}\n",
                             command, counts.attempted, counts.failed, counts.queue_full, counts.closed);
}

PendingChannelNotifications::PendingChannelNotifications(PendingChannelNotifications&& other) noexcept
    : deliveries_(std::exchange(other.deliveries_, std::nullopt)), diagnostics_(other.diagnostics_) {}

PendingChannelNotifications& PendingChannelNotifications::operator=(PendingChannelNotifications&& other) noexcept {
  if (this != &other) {
    release();
    deliveries_ = std::exchange(other.deliveries_, std::nullopt);
    diagnostics_ = other.diagnostics_;
  }
  return *this;
}

PendingChannelNotifications::~PendingChannelNotifications() { release(); }

void PendingChannelNotifications::release() noexcept {
  auto deliveries = std::exchange(deliveries_, std::nullopt);
  if (!deliveries) return;
  try {
    const auto counts = deliver_coalesced_notifications(std::move(*deliveries));
    if (diagnostics_ != nullptr) report_dropped_notifications(kCommand, counts, *diagnostics_);
  } catch (...) {
    // Out of memory while batching: the notices are lost, as refused ones would be.
  }
}

void drop_membership_notices(PendingChannelNotifications& guard) { guard.release(); }

void send_channel_reply(rt::oneshot::Sender<JoinReply> slot, JoinReply reply) {
  auto sent = std::move(slot).send(std::move(reply));
  if (sent) return;
  JoinReply returned = std::move(sent.error());
  returned.joiner_frames.clear();
  drop_membership_notices(returned.notices);
}

}  // namespace korvane::channel_notifications

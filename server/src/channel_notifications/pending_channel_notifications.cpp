#include "channel_notifications/pending_channel_notifications.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace korvane::channel_notifications {

NotificationCounts deliver_coalesced_notifications(std::vector<ChannelDelivery> deliveries) {
  // One batch per session, in the order sessions first appear.
  std::vector<ChannelDelivery> batches;
  for (auto& delivery : deliveries) {
    auto batch = std::ranges::find_if(batches, [&](const ChannelDelivery& b) { return b.session == delivery.session; });
    if (batch == batches.end()) {
      batches.push_back(std::move(delivery));
    } else {
      std::ranges::move(delivery.frames, std::back_inserter(batch->frames));
    }
  }
  NotificationCounts counts;
  for (auto& batch : batches) {
    ++counts.attempted;
    auto sent = session_registry::try_send_user_egress(
        batch.egress, session_registry::EgressMessage::plain_frames(std::move(batch.frames)));
    if (sent) continue;
    ++counts.failed;
    if (sent.error().kind == session_registry::EgressSendErrorKind::Full) {
      ++counts.queue_full;
    } else {
      ++counts.closed;
    }
    session_registry::raise_stop_signal(batch.egress);
  }
  return counts;
}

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

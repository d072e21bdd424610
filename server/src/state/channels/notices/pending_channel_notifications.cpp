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

PendingChannelNotifications::PendingChannelNotifications(std::vector<ChannelNotification> notifications)
    : held_(std::move(notifications)), diagnostics_(&std::cerr) {}

PendingChannelNotifications::PendingChannelNotifications(SharedFrameNotices notices)
    : held_(std::move(notices)), diagnostics_(&std::cerr) {}

PendingChannelNotifications::PendingChannelNotifications(PendingChannelNotifications&& other) noexcept
    : held_(std::exchange(other.held_, std::monostate{})), diagnostics_(other.diagnostics_) {}

PendingChannelNotifications& PendingChannelNotifications::operator=(PendingChannelNotifications&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, std::monostate{});
    diagnostics_ = other.diagnostics_;
  }
  return *this;
}

PendingChannelNotifications::~PendingChannelNotifications() { release(); }

std::vector<ChannelNotification> PendingChannelNotifications::take() {
  auto held = std::exchange(held_, std::monostate{});
  if (auto* list = std::get_if<std::vector<ChannelNotification>>(&held)) return std::move(*list);
  std::vector<ChannelNotification> list;
  if (auto* shared = std::get_if<SharedFrameNotices>(&held); shared != nullptr && shared->members) {
    list.reserve(shared->members->size());
    for (const auto& member : *shared->members) {
      if (const auto& frame = shared->frames[member.utf8]) list.push_back(ChannelNotification{{*frame}, member.session, member.egress});
    }
  }
  return list;
}

namespace {

// Each member its encoding's frame as a message of its own, counted as the coalesced delivery
// counts; a member whose encoding has no frame is left out.
DeliveryCounts deliver_shared_frames(const SharedFrameNotices& notices) {
  DeliveryCounts counts;
  if (!notices.members) return counts;
  for (const auto& member : *notices.members) {
    if (const auto& frame = notices.frames[member.utf8]) {
      session_registry::send_frames_counted(member.egress.get(), {*frame}, counts);
    }
  }
  return counts;
}

}  // namespace

void PendingChannelNotifications::release() noexcept {
  auto held = std::exchange(held_, std::monostate{});
  if (std::holds_alternative<std::monostate>(held)) return;
  try {
    DeliveryCounts counts;
    if (auto* list = std::get_if<std::vector<ChannelNotification>>(&held)) {
      if (list->empty()) return;
      counts = deliver_coalesced_notifications(std::move(*list));
    } else {
      counts = deliver_shared_frames(std::get<SharedFrameNotices>(held));
    }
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

#pragma once
// Channel notifications and their delivery. Channel operations compute, under the registry lock,
// the frames each affected member must receive; only after the lock is released are they sent,
// without waiting, one batch per recipient. A full or closed queue drops that recipient's batch
// (channel notices are never retried) and one OPENNAP_CHANNEL_NOTIFICATION_DROPPED line reports
// the counts.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "bytes.hpp"
#include "channel_membership/channel_registry.hpp"
#include "session_registry/delivery.hpp"

namespace korvane::channel_membership {

// The frames for one recipient session, in sending order.
struct ChannelNotification {
  std::vector<protocol::Bytes> frames;
  SessionHandle session;
  std::shared_ptr<const session_registry::UserEgress> egress;
};

// What a delivery counted: attempted recipients, full and closed queues (a recipient without a
// queue counts as closed), failed = queue_full + closed.
using DeliveryCounts = session_registry::CoalescedCounts;

// The command word of the drop line.
enum class NotificationKind : std::uint8_t {
  Membership = 0,     // "channel-membership"
  Public = 1,         // "channel-public"
  Emote = 2,          // "channel-emote"
  OperatorEmote = 3,  // "channel-operator-emote"
};

// Groups the notifications by recipient session (first appearance order) and tries to send each
// group's frames as one message, never waiting, through the registry's coalesced delivery; a
// refused recipient gets its stop signal raised.
DeliveryCounts deliver_coalesced_notifications(std::vector<ChannelNotification> notifications);

// Writes "OPENNAP_CHANNEL_NOTIFICATION_DROPPED command=... attempted=N failed=N queue_full=N
// closed=N" when something failed.
void report_dropped_notifications(const DeliveryCounts& counts, NotificationKind kind,
                                  std::ostream& diagnostics);
void report_dropped_notifications(const DeliveryCounts& counts, NotificationKind kind);

// Membership notifications owned by the operation that prepared them: delivered exactly once,
// by flush_membership_notices or when the holder goes with the list still in it.
class PendingMembershipNotices {
 public:
  PendingMembershipNotices() = default;
  explicit PendingMembershipNotices(std::vector<ChannelNotification> notifications)
      : notifications_(std::move(notifications)) {}
  PendingMembershipNotices(PendingMembershipNotices&& other) noexcept
      : notifications_(std::exchange(other.notifications_, std::nullopt)) {}
  PendingMembershipNotices& operator=(PendingMembershipNotices&& other) noexcept;
  PendingMembershipNotices(const PendingMembershipNotices&) = delete;
  PendingMembershipNotices& operator=(const PendingMembershipNotices&) = delete;
  ~PendingMembershipNotices();

  // The list, leaving the holder without one.
  std::vector<ChannelNotification> take();

 private:
  std::optional<std::vector<ChannelNotification>> notifications_;
};

// Delivers what the holder still holds and reports drops as "channel-membership".
void flush_membership_notices(PendingMembershipNotices& pending);

}  // namespace korvane::channel_membership

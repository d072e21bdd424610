#pragma once
// Channel notices computed under the channel registry lock and queued after it is released. A
// holder keeps them in a PendingChannelNotifications guard: the normal path delivers them with
// drop_membership_notices; any other path (an error after the registry change, a task dropped at
// an await, a shutdown) delivers them when the guard goes away. Delivery never waits: each
// recipient's frames go to its egress queue as one batch, and what a queue refuses is counted,
// reported in one line and not retried.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "rt/oneshot.hpp"
#include "session_registry/delivery.hpp"
#include "session_registry/session_id.hpp"
#include "session_registry/user_egress.hpp"

namespace korvane::channel_notifications {

// The frames owed to one local member, with the member's egress and session, and what their
// delivery counted: the registry's coalesced delivery serves channel notices as it is.
using ChannelDelivery = session_registry::QueuedNotification;
using NotificationCounts = session_registry::CoalescedCounts;
using session_registry::deliver_coalesced_notifications;

// "OPENNAP_CHANNEL_NOTIFICATION_DROPPED command=<word> attempted=.. failed=.. queue_full=..
// closed=..\n" when failed is not 0; nothing otherwise.
void report_dropped_notifications(std::string_view command, const NotificationCounts& counts,
                                  std::ostream& diagnostics);

class PendingChannelNotifications {
 public:
  static constexpr std::string_view kCommand = "channel-membership";

  PendingChannelNotifications() = default;
  // `diagnostics` must outlive the guard (the process's error stream in the server).
  PendingChannelNotifications(std::vector<ChannelDelivery> deliveries, std::ostream& diagnostics)
      : deliveries_(std::move(deliveries)), diagnostics_(&diagnostics) {}
  PendingChannelNotifications(PendingChannelNotifications&& other) noexcept;
  PendingChannelNotifications& operator=(PendingChannelNotifications&& other) noexcept;
  PendingChannelNotifications(const PendingChannelNotifications&) = delete;
  PendingChannelNotifications& operator=(const PendingChannelNotifications&) = delete;
  // Delivers what is still held. Takes no registry lock and never waits.
  ~PendingChannelNotifications();

  bool empty() const { return !deliveries_.has_value(); }

 private:
  friend void drop_membership_notices(PendingChannelNotifications& guard);
  void release() noexcept;

  std::optional<std::vector<ChannelDelivery>> deliveries_;
  std::ostream* diagnostics_ = nullptr;
};

// The explicit delivery: takes the notices out, delivers and reports them; the guard is empty
// afterwards, so its release does nothing.
void drop_membership_notices(PendingChannelNotifications& guard);

// A finished join: the joiner's frames and the members' notices. Dropped unsent, the joiner's
// frames go first and the notices are still delivered.
struct JoinReply {
  PendingChannelNotifications notices;
  std::vector<protocol::Bytes> joiner_frames;
};

// Hands the reply to the requester waiting for it. When the requester is gone, its frames are
// dropped and the notices delivered at once.
void send_channel_reply(rt::oneshot::Sender<JoinReply> slot, JoinReply reply);

}  // namespace korvane::channel_notifications

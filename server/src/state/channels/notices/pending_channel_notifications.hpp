#pragma once
// Channel notices computed under the channel registry lock and delivered after it is released.
// Every channel operation that tells members something hands back a list of ChannelNotification
// (the frames for one recipient session, its handle and a clone of its egress), or, for one
// frame per encoding to every member (a topic), that frame pair and the members' shared
// addresses. A holder keeps the membership notices in a PendingChannelNotifications guard: the
// normal path delivers them with flush_membership_notices; any other path (an error after the
// registry change, a task dropped at an await, a shutdown) delivers them when the guard goes
// away. Delivery never waits: each recipient's frames go to its egress queue as one batch, and
// what a queue refuses is counted, reported in one line and not retried.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "rt/sync/oneshot.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "state/session_registry/session_id.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::channel_notifications {

// The frames owed to one member, with the member's session and egress, and what their delivery
// counted (attempted recipients, full and closed queues, failed = queue_full + closed): the
// registry's coalesced delivery serves channel notices as it is.
using ChannelNotification = session_registry::QueuedNotification;
using DeliveryCounts = session_registry::CoalescedCounts;
using session_registry::deliver_coalesced_notifications;

// The command word of the drop line.
enum class NotificationKind : std::uint8_t {
  Membership = 0,     // "channel-membership"
  Public = 1,         // "channel-public"
  Emote = 2,          // "channel-emote"
  OperatorEmote = 3,  // "channel-operator-emote"
};

std::string_view notification_command_word(NotificationKind kind);

// "OPENNAP_CHANNEL_NOTIFICATION_DROPPED command=<word> attempted=.. failed=.. queue_full=..
// closed=..\n" when failed is not 0; nothing otherwise. Without a stream: standard error.
void report_dropped_notifications(const DeliveryCounts& counts, NotificationKind kind, std::ostream& diagnostics);
void report_dropped_notifications(const DeliveryCounts& counts, NotificationKind kind);

// Where one channel member is reached: its egress (none: counted closed), session and encoding.
struct MemberAddress {
  std::shared_ptr<const session_registry::UserEgress> egress;
  session_registry::SessionHandle session;
  bool utf8 = false;
};

// One notice whose frame is the same for every member of an encoding, each member sitting in the
// channel once (a topic's 410): the frame per encoding (none: its members are left out) and the
// members' addresses as the channel record shares them. Built under the registry lock with
// nothing copied per member; each member gets its frame as a message of its own at delivery.
struct SharedFrameNotices {
  std::array<std::optional<protocol::Bytes>, 2> frames;  // [0] CP932, [1] UTF-8
  std::shared_ptr<const std::vector<MemberAddress>> members;
};

// Pending membership notices: delivered exactly once, by flush_membership_notices or when the
// guard goes away with the list still in it; taking the list out leaves the guard empty.
class PendingChannelNotifications {
 public:
  PendingChannelNotifications() = default;
  // Drop lines go to standard error. One recipient may have several notices: they are joined
  // into one message at delivery.
  explicit PendingChannelNotifications(std::vector<ChannelNotification> notifications);
  // Drop lines go to standard error.
  explicit PendingChannelNotifications(SharedFrameNotices notices);
  // `diagnostics` must outlive the guard.
  PendingChannelNotifications(std::vector<ChannelNotification> notifications, std::ostream& diagnostics)
      : held_(std::move(notifications)), diagnostics_(&diagnostics) {}
  PendingChannelNotifications(SharedFrameNotices notices, std::ostream& diagnostics)
      : held_(std::move(notices)), diagnostics_(&diagnostics) {}
  PendingChannelNotifications(PendingChannelNotifications&& other) noexcept;
  PendingChannelNotifications& operator=(PendingChannelNotifications&& other) noexcept;
  PendingChannelNotifications(const PendingChannelNotifications&) = delete;
  PendingChannelNotifications& operator=(const PendingChannelNotifications&) = delete;
  // Delivers what is still held. Takes no registry lock and never waits.
  ~PendingChannelNotifications();

  bool empty() const { return std::holds_alternative<std::monostate>(held_); }
  // The list (shared frames as one notification per member), leaving the guard without one
  // (nothing is delivered).
  std::vector<ChannelNotification> take();

 private:
  friend void flush_membership_notices(PendingChannelNotifications& guard);
  void release() noexcept;

  std::variant<std::monostate, std::vector<ChannelNotification>, SharedFrameNotices> held_;
  std::ostream* diagnostics_ = nullptr;
};

// The explicit delivery: takes the notices out, delivers them and reports drops as
// "channel-membership"; the guard is empty afterwards, so its release does nothing.
void flush_membership_notices(PendingChannelNotifications& guard);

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

#pragma once
// Delivery of one message to one user: to a local session's egress queue, or to the server link
// that owns a remote user; the fan-out of one frame to a recipient list; and the outcome type
// every delivery answers. Any task; no registry lock is held while encoding, sending or
// awaiting.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rt/awaitable.hpp"
#include "state/session_registry/registry_lock.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_message.hpp"

namespace korvane::session_registry {

enum class DeliveryOutcome : std::uint8_t {
  Delivered = 0,      // queued on a local session's egress queue
  Forwarded = 1,      // handed to the server link that owns the user
  Offline = 2,        // no such session here (gone, closed, or no local session)
  Undeliverable = 3,  // refused (full or closed), no link route, text not representable, lock poisoned
  EncodingFailed = 4, // the message does not fit one frame
};

// The outcome as diagnostics print it: Local, Linked, Offline, Unavailable, PayloadTooLarge.
std::string_view delivery_outcome_name(DeliveryOutcome outcome);

// Folds the outcome of one more session into the outcome of a user: one delivery wins, a
// forward comes next, otherwise the first failure other than Offline stays. Start at Offline.
DeliveryOutcome combine_delivery_outcomes(DeliveryOutcome so_far, DeliveryOutcome next);

// Link identities as the link layer hands them out.
using LegacyServerHandle = std::uint32_t;
using LinkGeneration = std::uint64_t;

// The route service of the server links: true once the message is queued on the link that
// owns the user.
class LinkRouteService {
 public:
  virtual ~LinkRouteService() = default;
  virtual rt::Awaitable<bool> route_to_user(std::string user_name, LegacyServerHandle server,
                                            LinkGeneration generation, protocol::WireMessage message) = 0;
};

// The slot through which deliveries reach the link route service: a weak reference, installed
// while server links run. Empty until then; the service may already be gone.
class LinkRouteHook {
 public:
  void install(std::weak_ptr<LinkRouteService> service);
  void clear();
  // The live service; none when the slot is empty or the service is gone.
  [[nodiscard]] std::expected<std::shared_ptr<LinkRouteService>, SessionRegistryError> upgrade();

 private:
  RegistryMutex mutex_{lock_rank::LockRank::LinkRouteHook};
  std::weak_ptr<LinkRouteService> service_;
};

struct LocalTarget {
  SessionSnapshot snapshot;
  std::string name_key;
  SessionHandle handle;
};

struct RemoteTarget {
  std::string user_name;
  LegacyServerHandle server = 0;
  LinkGeneration generation = 0;
};

using DeliveryTarget = std::variant<LocalTarget, RemoteTarget>;

// What deliveries use of the caller's runtime context.
struct DeliveryContext {
  std::shared_ptr<SessionRegistry> registry;
  std::size_t max_payload = 0;
  std::shared_ptr<LinkRouteHook> link_route_hook;
};

// The entry must still exist (else Offline); the message is framed (else EncodingFailed) and
// try-sent on the target's egress (Delivered); a refusal raises the session's stop signal and
// answers Undeliverable.
DeliveryOutcome deliver_frame_to_session(const DeliveryContext& context, const LocalTarget& target,
                                         const protocol::WireMessage& message);

// A local target as deliver_frame_to_session; a remote one through the link route service.
rt::Awaitable<DeliveryOutcome> deliver_to_user(const DeliveryContext& context, DeliveryTarget target,
                                               protocol::WireMessage message);

// As deliver_to_user, but a local session must still be open, and a refused send does not raise
// the stop signal.
rt::Awaitable<DeliveryOutcome> deliver_message_to_session(const DeliveryContext& context, DeliveryTarget target,
                                                          protocol::WireMessage message);

// A text received over a link (UTF-8 when `utf8`, else CP932) re-encoded for every local session
// of the user as a message of the given type; the outcomes folded.
DeliveryOutcome deliver_text_to_user_sessions(const DeliveryContext& context, std::string_view name_key,
                                              std::string_view text, bool utf8, std::uint16_t type);

// What one fan-out did, recipient by recipient: attempted = enqueued + stale + queue_full +
// closed. Callers log them under these names.
struct FanOutCounts {
  std::uint64_t attempted = 0;
  std::uint64_t enqueued = 0;
  std::uint64_t stale = 0;  // the session was already closing: nothing was sent
  std::uint64_t queue_full = 0;
  std::uint64_t closed = 0;
  friend bool operator==(const FanOutCounts&, const FanOutCounts&) = default;
};

// Sends one encoded frame (shared, never copied) to every recipient as a message for that
// session alone; never waits. A recipient whose queue is full or closed gets its stop signal
// raised (when its session still watches it) and is not retried.
FanOutCounts fan_out_frame(const std::vector<RecipientSnapshot>& recipients, const protocol::Bytes& frame);

// One queued notification: frames for one recipient session, prepared where the recipient's
// egress was at hand (a channel member carries a shared clone of it).
struct QueuedNotification {
  std::vector<protocol::Bytes> frames;
  SessionHandle session;  // the grouping key: id and generation
  std::shared_ptr<const UserEgress> egress;  // none: the recipient has no queue (counted closed)
};

// attempted: one per distinct recipient; failed = queue_full + closed.
struct CoalescedCounts {
  std::uint64_t attempted = 0;
  std::uint64_t queue_full = 0;
  std::uint64_t closed = 0;
  std::uint64_t failed = 0;
  friend bool operator==(const CoalescedCounts&, const CoalescedCounts&) = default;
};

// One recipient's frames as one message, sent without waiting and counted; a refused recipient
// gets its stop signal raised, one without a queue (null) counts as closed.
void send_frames_counted(const UserEgress* egress, std::vector<protocol::Bytes> frames, CoalescedCounts& counts);

// Joins the frames of each recipient (in notification order, recipients in order of their first
// notification) into one message per recipient and sends it without waiting; a refused
// recipient gets its stop signal raised. Notifications without frames are left out; a recipient
// without a queue counts once, as closed.
CoalescedCounts deliver_coalesced_notifications(std::vector<QueuedNotification> notifications);

// The text before the first space and the text after it; none without a space.
std::optional<std::pair<std::string, std::string>> split_first_word(std::string_view text);

}  // namespace korvane::session_registry

#pragma once
// Privileged link messages that operator commands send to the linked servers (a wallop, an
// announcement, a reflected ban). The command never waits for the links: it queues the request
// for the broadcaster's one sender task and goes on. One task per broadcaster, fed through a
// bounded first-in-first-out queue, keeps the requests in the order the commands made them (a
// cloak-off never overtakes the cloak-on before it). A full queue drops the request with the
// degraded line.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::privileged_link_broadcast {

struct PrivilegedLinkRequest {
  std::uint16_t message_type = 0;
  std::string first;
  std::string second;
  std::uint8_t flag = 0;
};

// Hands one request to the linked servers; the error text goes into the degraded line.
using PrivilegedLinkBroadcastFn =
    std::function<rt::Awaitable<std::expected<void, std::string>>(const PrivilegedLinkRequest&)>;

inline constexpr std::size_t kPrivilegedBroadcastQueueCapacity = 256;

// The queue of one broadcaster. Its sender task ends once this is gone and the queue is drained.
class PrivilegedBroadcastSender;

// Starts the sender task on `where`.
std::shared_ptr<PrivilegedBroadcastSender> start_privileged_broadcast_sender(
    rt::IoContextRef where, PrivilegedLinkBroadcastFn broadcast,
    std::size_t capacity = kPrivilegedBroadcastQueueCapacity);

// The command context's reference to the link side's broadcaster, set once the links are up.
using PrivilegedBroadcastSlot = rt::Mutex<std::weak_ptr<PrivilegedBroadcastSender>>;

// Queues the request without waiting. Nothing happens before a broadcaster exists, after it is
// gone or when the slot's lock is poisoned. A failed broadcast, or a full queue, writes
// "OPENNAP_PRIVILEGED_LINK_BROADCAST_DEGRADED error=<error> message_type=<type>".
void spawn_privileged_link_broadcast(PrivilegedBroadcastSlot& slot, PrivilegedLinkRequest request);

}  // namespace korvane::privileged_link_broadcast

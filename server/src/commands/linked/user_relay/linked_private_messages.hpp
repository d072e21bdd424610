#pragma once
// Private messages that users of linked servers send to users here: the link event 205 (the
// receiver's name first, then the sender and the text) and the 205 a link routes to a local user
// inside a user delivery. Both check the sender against the link it came through, apply the
// receiver's restrictions (MSG hidden, a cloaked operator, the ignore list, the byte limit) and
// deliver "<sender> <text>" to every session of the receiver. A message whose text begins with
// "Server " comes from the server itself and skips the sender's checks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "commands/user_lookup/lookup_context.hpp"
#include "links/events/link_event.hpp"
#include "state/session_registry/delivery/delivery.hpp"

namespace korvane::linked_user_relay {

// The link a message came through: the id of the server it comes from, the link session that
// delivered it and the encoding of its texts.
struct LinkSource {
  std::uint32_t link_id = 0;
  std::uint64_t generation = 0;
  bool utf8 = false;
};
LinkSource link_source_of(const link_events::LinkEvent& event);

struct LinkedMessageContext {
  user_lookup::LookupContext lookup;
  // privateMessageByteLimit; none: 8192 bytes.
  std::shared_ptr<std::atomic<std::uint16_t>> byte_limit;
  // Hands on a message for a user who is not here (the link it came through, the receiver's name,
  // the decoded sender and text); true when it was taken. Empty: such messages are dropped.
  std::function<bool(const LinkSource&, std::string_view, std::string_view)> forward;
  std::function<void(std::string_view)> write_line;  // standard error when empty
};

// The message (sender, one space, text, in the link's encoding) for the named receiver (decoded).
// Delivered also when a restriction of the receiver suppressed it; Undeliverable when the sender
// is not a user of the source link or the text has no form for the receiver; Offline when the
// receiver is not here and nothing took the message on.
session_registry::DeliveryOutcome deliver_linked_private_message(const LinkedMessageContext& context,
                                                                 const LinkSource& source, std::string_view receiver,
                                                                 std::string_view client_payload);

// The 205 link event: Rejected (with its line) on the broadcast route, without a receiver and a
// sender, or with a receiver that is not valid text; otherwise Consumed, delivered or not.
link_events::LinkEventDisposition apply_linked_private_message(const LinkedMessageContext& context,
                                                               const link_events::LinkEvent& event);

}  // namespace korvane::linked_user_relay

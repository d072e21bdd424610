#pragma once
// The decoding of a client's transfer-state message (218-221 and the counter report 8112).

#include <optional>

#include "wire_message.hpp"
#include "state/session_registry/operations/operation_types.hpp"

namespace korvane::session_registry {

// None for any other message type, and for a counter report with fewer than four arguments.
std::optional<TransferEvent> decode_transfer_event(const protocol::WireMessage& message);

}  // namespace korvane::session_registry

#pragma once
// WireMessage: one protocol message, a 16-bit message type and an immutable shared payload.
// Values are cheap to clone and may be handed to other tasks and to many recipients.

#include <cstdint>

#include "bytes.hpp"
#include "message_types.hpp"

namespace korvane::protocol {

struct WireMessage {
  std::uint16_t type = 0;
  Bytes payload;

  friend bool operator==(const WireMessage&, const WireMessage&) = default;
};

}  // namespace korvane::protocol

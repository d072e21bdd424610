#pragma once
// How a frame is judged for one destination peer before it is queued there. Peers of the older
// kinds read neither the korvane-ext1 tails, nor the points balance of a user record, nor a ban
// on an address (they would take it as a ban on a name), so each destination gets the frame as
// it is, a copy cut down to what its kind reads (with the tail that kind expects), or nothing.
// Pure: destinations are judged independently, and nothing here fails beyond a drop.

#include <cstddef>
#include <optional>
#include <string_view>

#include "arguments.hpp"
#include "links/transport/link_text_codec.hpp"
#include "wire_message.hpp"

namespace korvane::link_extension {

using server_link_transport::LinkDialect;

enum class AdaptationOutcome : std::uint8_t {
  Unchanged = 0,  // send the frame as it is
  Replaced = 1,   // send `frame` instead: the same type, another payload
  Dropped = 2,    // send nothing to this destination
};

struct FrameAdaptation {
  AdaptationOutcome outcome = AdaptationOutcome::Unchanged;
  std::optional<protocol::WireMessage> frame;  // set only when replaced
};

// `source` is the kind whose form the frame is in: the peer it came from, or for a frame this
// server builds, the kind the caller built it for. `sync_registered` is the link option that lets
// registered accounts travel.
[[nodiscard]] FrameAdaptation adapt_frame_for_peer(LinkDialect source, LinkDialect destination,
                                                   const protocol::WireMessage& frame, bool sync_registered);

// Ban and unban frames (612, 614, 8030, 8116, 8117 by their second argument, 8022 by its
// first) whose target's address part is an IP address or network.
[[nodiscard]] bool is_address_ban_frame(const protocol::WireMessage& frame);

// The payload up to the separator before argument n (the opening quote of a quoted argument
// belongs to it); the whole payload when n is the argument count; none when n is past it or
// nothing separates argument n from the one before.
[[nodiscard]] std::optional<std::string_view> truncate_payload_at_arg(std::string_view payload,
                                                                      const protocol::ArgumentSpans& spans,
                                                                      std::size_t n);

}  // namespace korvane::link_extension

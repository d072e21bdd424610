#pragma once
// Channel clear (820), drop (10207) and mode (10209) commands, their linked-server forms 8028
// and 8002, the whole-payload extensions 8122 and 8128, and the echo of type 4. Pure codecs for
// sessions, command execution and the link-event code.

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "secret.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

// Both fields are copies, not slices of the frame.
struct ChannelWithReason {
  Bytes channel;
  Bytes reason;  // may be empty; one pair of enclosing quotes is dropped
};

struct ChannelMode {  // 10209; copies
  Bytes channel;
  std::vector<Bytes> modes;  // may be empty: then the mode is shown
};

struct LinkedChannelClear {  // 8028
  Bytes channel;
  Bytes second;
};

struct LinkedChannelMode {  // 8002
  Bytes channel;
  Bytes mode_text;  // the rest from the second argument; may be empty
};

Decoded<ChannelWithReason> decode_clear_channel(const WireMessage& message);   // 820
Decoded<ChannelWithReason> decode_drop_channel(const WireMessage& message);  // drop a channel
Decoded<ChannelMode> decode_channel_mode(const WireMessage& message);
// Link forms; every failure is not this message.
Decoded<LinkedChannelClear> decode_linked_channel_clear(const WireMessage& message);
Decoded<LinkedChannelMode> decode_linked_channel_mode(const WireMessage& message);

// 8122: the whole payload.
Decoded<Bytes> decode_server_allowed_request(const WireMessage& message);
// 8128: the whole payload, which carries the password given with the request.
Decoded<SecretBytes> decode_server_reboot_request(const WireMessage& message);

// A type-4 message framed back unchanged; none for any other type.
std::optional<std::expected<Bytes, FrameError>> encode_echo_frame(const WireMessage& message,
                                                                  std::size_t max_payload);

}  // namespace korvane::protocol

#pragma once
// The channel ban family (420 list, 422 add, 423 remove, 424 clear, 8111) and the ban-list
// replies 420 and 421. Pure codecs for sessions, command execution and the link-event code.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

enum class ChannelBanKind : std::uint8_t {
  List = 0,    // 420
  Add = 1,     // 422
  Remove = 2,  // 423
  Clear = 3,   // 424
  Link = 4,    // 8111
};

struct ChannelBanMessage {  // copies
  ChannelBanKind kind = ChannelBanKind::List;
  Bytes first;
  std::optional<Bytes> second;  // also kept for the kinds that need only one word
};

// The first two words at ASCII white space; further words are ignored.
Decoded<ChannelBanMessage> decode_channel_ban_message(const WireMessage& message);

[[nodiscard]] std::expected<Bytes, FrameError> encode_channel_ban_list_message(
    std::string_view text,
    std::size_t max_payload);  // 420
// 421: first second.
[[nodiscard]] std::expected<Bytes, FrameError> encode_channel_ban_list_entry(
    std::string_view first, std::string_view second, std::size_t max_payload);

}  // namespace korvane::protocol

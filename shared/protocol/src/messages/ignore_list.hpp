#pragma once
// The ignore-list commands (320 show, 322 add, 323 remove, 326 clear) and their one-text
// replies. Pure codecs for sessions and command execution.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

enum class IgnoreListKind { Show, Add, Remove, Clear };

struct IgnoreListCommand {
  IgnoreListKind kind = IgnoreListKind::Show;
  Bytes user;  // add and remove: a copy of the whole payload as it stands
};

Decoded<IgnoreListCommand> decode_ignore_list_command(const WireMessage& message);

// A frame of the given type whose payload is a copy of the text (the ignore-list replies use
// 320 to 326).
[[nodiscard]] std::expected<Bytes, FrameError> encode_text_message(std::uint16_t type,
                                                                   std::string_view text,
                                                                   std::size_t max_payload);

}  // namespace korvane::protocol

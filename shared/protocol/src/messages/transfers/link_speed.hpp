#pragma once
// Link speeds as users see them: the word shown for a numeric speed (0 to 10) and the 601
// reply that tells a user another user's speed. Pure; command execution and the admin console
// call them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "bytes.hpp"
#include "frame.hpp"

namespace korvane::protocol {

// "14.4" ... "T3" for 1 to 10; "Unknown" for 0 and any other value.
std::string_view link_speed_word(std::uint64_t speed);

// 601: user name and speed.
[[nodiscard]] std::expected<Bytes, FrameError> encode_link_speed_reply(std::string_view user,
                                                                       std::uint8_t speed,
                                                                       std::size_t max_payload);

}  // namespace korvane::protocol

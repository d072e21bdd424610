#pragma once
// The server ping family: the link ping 10120 in its short and "pingall" forms, and the 751
// line that shows a pingall answer to a user. Pure codecs for command execution and the
// server-link transport.

#include <cstdint>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "decoded.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

inline constexpr std::string_view kPingallWord = "pingall";

struct ServerPingall {
  Bytes user;
  Bytes channel;  // empty when the four-argument form ended in a single space
};

struct ServerPing {
  std::int64_t origin = 0;
  std::uint32_t sent_time = 0;
  std::optional<ServerPingall> pingall;
};

// At least two arguments: a signed 64-bit and an unsigned 32-bit decimal, optionally followed
// by "pingall", a user and a channel.
Decoded<ServerPing> decode_link_ping(const WireMessage& message);

// "origin sent_time"; none when either is 0.
std::optional<WireMessage> encode_link_ping(std::uint64_t origin, std::uint32_t sent_time);

// "origin sent_time pingall user channel"; none when either number is 0 or the user is empty.
std::optional<WireMessage> encode_link_pingall(std::uint64_t origin,
                                                        std::uint32_t sent_time,
                                                        std::string_view user,
                                                        std::string_view channel);

// "name pingall text token"; none when the name is empty or the token is 0.
std::optional<WireMessage> encode_pingall_notice(std::string_view name,
                                                      std::string_view text,
                                                      std::uint32_t token);

}  // namespace korvane::protocol

#pragma once
// The server ping 750, the user ping and pong 751/752 with the keepalive test, the operator
// commands redirect 821 and cycle 822, the boxed notice and the pair formatter. Pure codecs
// for sessions, command execution and the link-event code.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {


struct ServerPingRequest {  // 750
  Bytes server;
};

enum class PingPongKind { Ping, Pong };  // 751, 752

struct PingPong {
  Bytes user;
  std::optional<Bytes> text;  // the rest from the second argument; none with one argument
  PingPongKind kind = PingPongKind::Ping;
};

struct UserAndRest {
  Bytes user;
  Bytes rest;  // the rest from the second argument, unsplit
};

Decoded<ServerPingRequest> decode_server_ping(const WireMessage& message);
// 750 carrying a copy of the text (the server name).
[[nodiscard]] std::expected<Bytes, FrameError> encode_server_ping(std::string_view text,
                                                                  std::size_t max_payload);

Decoded<PingPong> decode_ping_pong(const WireMessage& message);
// 822: user and the server the user is sent to.
Decoded<UserAndRest> decode_cycle_user(const WireMessage& message);
// 821: user, then server and port.
Decoded<UserAndRest> decode_redirect_user(const WireMessage& message);
// User and rest when the payload is not empty and has at least `min_arguments` arguments;
// the type is not looked at.
std::optional<UserAndRest> decode_user_and_rest(const WireMessage& message,
                                                std::size_t min_arguments);

// A pong from "server" (any ASCII case) answers the session's own keepalive ping.
bool is_server_keepalive_pong(const PingPong& record);

// 751 or 752: user, then the text when given; none for any other type.
std::optional<WireMessage> encode_ping_pong(std::uint16_t type, std::string_view user,
                                            const std::optional<std::string_view>& text);

// Three 404 frames: "--", the text, "--"; the first frame error and no frames otherwise.
[[nodiscard]] std::expected<std::vector<Bytes>, FrameError> encode_boxed_notice_frames(
    std::string_view text, std::size_t max_payload);

// first + " " + second.
std::string format_space_joined_pair(std::string_view first, std::string_view second);

}  // namespace korvane::protocol

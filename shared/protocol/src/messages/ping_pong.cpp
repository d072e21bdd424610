#include "messages/ping_pong.hpp"

#include <array>

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kPingPongKinds{TypeKind<PingPongKind>{kUserPingType, PingPongKind::Ping},
                                    TypeKind<PingPongKind>{kUserPongType, PingPongKind::Pong}};
constexpr std::string_view kKeepaliveUser = "server";
constexpr std::string_view kBoxRule = "--";

Decoded<UserAndRest> decode_user_and_rest_of(const WireMessage& message, std::uint16_t type,
                                             std::size_t min_arguments) {
  if (message.type != type) return NotThisMessage{};
  auto record = decode_user_and_rest(message, min_arguments);
  if (!record) return Refused{};
  return std::move(*record);
}

}  // namespace

Decoded<ServerPingRequest> decode_server_ping(const WireMessage& message) {
  return decode_arguments(message, kServerPingRequestType, 1,
                          [](const Arguments& a) { return ServerPingRequest{a[0]}; });
}

std::expected<Bytes, FrameError> encode_server_ping(std::string_view text,
                                                                  std::size_t max_payload) {
  return bytes_frame(kServerPingRequestType, text, max_payload);
}

Decoded<PingPong> decode_ping_pong(const WireMessage& message) {
  return decode_arguments_of_kind(message, kPingPongKinds, 1,
                                  [](PingPongKind kind, const Arguments& a) {
                                    return PingPong{a[0], a.size() > 1 ? a.rest(1) : std::nullopt,
                                                    kind};
                                  });
}

Decoded<UserAndRest> decode_cycle_user(const WireMessage& message) {
  return decode_user_and_rest_of(message, kCycleUserType, 2);
}

Decoded<UserAndRest> decode_redirect_user(const WireMessage& message) {
  return decode_user_and_rest_of(message, kRedirectUserType, 3);
}

std::optional<UserAndRest> decode_user_and_rest(const WireMessage& message,
                                                std::size_t min_arguments) {
  if (message.payload.empty()) return std::nullopt;
  const Arguments arguments(message.payload);
  if (arguments.size() < min_arguments) return std::nullopt;
  return UserAndRest{arguments[0], arguments.rest_or_empty(1)};
}

bool is_server_keepalive_pong(const PingPong& record) {
  return record.kind == PingPongKind::Pong &&
         equals_ascii_case_insensitive(record.user.view(), kKeepaliveUser);
}

std::optional<WireMessage> encode_ping_pong(std::uint16_t type, std::string_view user,
                                            const std::optional<std::string_view>& text) {
  if (type != kUserPingType && type != kUserPongType) return std::nullopt;
  if (!text) return fields_message(type, {Field::text(user)});
  return fields_message(type, {Field::text(user), Field::text(*text)});
}

std::expected<std::vector<Bytes>, FrameError> encode_boxed_notice_frames(
    std::string_view text, std::size_t max_payload) {
  std::vector<Bytes> frames;
  for (const auto line : {kBoxRule, text, kBoxRule}) {
    auto frame = bytes_frame(kErrorMessageType, line, max_payload);
    if (!frame) return std::unexpected(frame.error());
    frames.push_back(std::move(*frame));
  }
  return frames;
}

std::string format_space_joined_pair(std::string_view first, std::string_view second) {
  return join_fields({Field::text(first), Field::text(second)});
}

}  // namespace korvane::protocol

#include "messages/server_control.hpp"

#include <array>

#include "messages/message_decoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kLinkCommandKinds{
    TypeKind<ServerLinkCommandKind>{10100, ServerLinkCommandKind::Connect},
    TypeKind<ServerLinkCommandKind>{10101, ServerLinkCommandKind::Disconnect},
    TypeKind<ServerLinkCommandKind>{10110, ServerLinkCommandKind::Kill},
    TypeKind<ServerLinkCommandKind>{10111, ServerLinkCommandKind::Remove}};

}  // namespace

Decoded<UnregisterRequest> decode_message_8124(const WireMessage& message) {
  return decode_arguments(message, 8124, 1, [](const Arguments& a) {
    return UnregisterRequest{a[0], a.payload()};
  });
}

Decoded<SetUserPassword> decode_set_user_password(const WireMessage& message) {
  return decode_arguments(message, 753, 2, [](const Arguments& a) {
    return SetUserPassword{a[0], SecretBytes(a[1]), SecretBytes(a.payload())};
  });
}

Decoded<ChangeUserLevel> decode_change_user_level(const WireMessage& message) {
  return decode_arguments(message, 606, 2, [](const Arguments& a) {
    return ChangeUserLevel{a[0], a[1], a.payload()};
  });
}

Decoded<ChangePassword> decode_change_password(const WireMessage& message) {
  return decode_arguments(message, 701, 1,
                          [](const Arguments& a) { return ChangePassword{SecretBytes(a[0])}; });
}

Decoded<ServerLinkCommand> decode_server_link_command(const WireMessage& message) {
  const auto kind = kind_for_type(kLinkCommandKinds, message.type);
  if (!kind) return NotThisMessage{};
  if (*kind == ServerLinkCommandKind::Connect) {
    const Arguments arguments(message.payload);
    if (arguments.size() == 0) return Refused{};
    return ServerLinkCommand{*kind, arguments[0]};
  }
  auto server = trim_ascii_whitespace(message.payload);
  if (server.empty()) return Refused{};
  return ServerLinkCommand{*kind, std::move(server)};
}

Decoded<Linked<UnregisterRequest>> decode_linked_unregister_user(const WireMessage& message) {
  return decode_linked(message, {8124}, OriginSplit::FirstSpace, decode_message_8124);
}

Decoded<Linked<SetUserPassword>> decode_linked_set_user_password(const WireMessage& message) {
  return decode_linked(message, {753}, OriginSplit::FirstSpace, decode_set_user_password);
}

Decoded<Linked<ChangeUserLevel>> decode_linked_change_user_level(const WireMessage& message) {
  return decode_linked(message, {606}, OriginSplit::FirstSpace, decode_change_user_level);
}

Decoded<Linked<ChangePassword>> decode_linked_change_password(const WireMessage& message) {
  return decode_linked(message, {701}, OriginSplit::FirstSpace, decode_change_password);
}

}  // namespace korvane::protocol

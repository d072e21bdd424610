#include "messages/operator_commands/server_control.hpp"

#include <array>

#include "messages/message_decoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kLinkCommandKinds{
    TypeKind<ServerLinkCommandKind>{kServerConnectType, ServerLinkCommandKind::Connect},
    TypeKind<ServerLinkCommandKind>{kServerDisconnectType, ServerLinkCommandKind::Disconnect},
    TypeKind<ServerLinkCommandKind>{kServerKillType, ServerLinkCommandKind::Kill},
    TypeKind<ServerLinkCommandKind>{kServerRemoveType, ServerLinkCommandKind::Remove}};

}  // namespace

Decoded<UnregisterRequest> decode_unregister_user(const WireMessage& message) {
  return decode_arguments(message, kUnregisterUserType, 1, [](const Arguments& a) {
    return UnregisterRequest{a[0], a.payload()};
  });
}

Decoded<SetUserPassword> decode_set_user_password(const WireMessage& message) {
  return decode_arguments(message, kSetUserPasswordType, 2, [](const Arguments& a) {
    // The payload copy comes first: taking the password wipes it from the payload.
    SecretBytes payload(a.payload().view());
    return SetUserPassword{a[0], SecretBytes::take_from(a[1]), std::move(payload)};
  });
}

Decoded<ChangeUserLevel> decode_change_user_level(const WireMessage& message) {
  return decode_arguments(message, kChangeUserLevelType, 2, [](const Arguments& a) {
    return ChangeUserLevel{a[0], a[1], a.payload()};
  });
}

Decoded<ChangePassword> decode_change_password(const WireMessage& message) {
  return decode_arguments(message, kChangePasswordType, 1,
                          [](const Arguments& a) {
                            return ChangePassword{SecretBytes::take_from(a[0])};
                          });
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
  return decode_linked(message, {kUnregisterUserType}, OriginSplit::FirstSpace,
                       decode_unregister_user);
}

Decoded<Linked<SetUserPassword>> decode_linked_set_user_password(const WireMessage& message) {
  return decode_linked(message, {kSetUserPasswordType}, OriginSplit::FirstSpace,
                       decode_set_user_password);
}

Decoded<Linked<ChangeUserLevel>> decode_linked_change_user_level(const WireMessage& message) {
  return decode_linked(message, {kChangeUserLevelType}, OriginSplit::FirstSpace,
                       decode_change_user_level);
}

Decoded<Linked<ChangePassword>> decode_linked_change_password(const WireMessage& message) {
  return decode_linked(message, {kChangePasswordType}, OriginSplit::FirstSpace,
                       decode_change_password);
}

}  // namespace korvane::protocol

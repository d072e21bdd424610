#include "messages/operator_commands/set_server_passwords.hpp"

#include <array>

#include "messages/message_decoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kInviteKinds{
    TypeKind<ChannelInviteKind>{kChannelInviteType, ChannelInviteKind::Invite},
    TypeKind<ChannelInviteKind>{kChannelInviteChannelFirstType, ChannelInviteKind::ChannelFirst}};

}  // namespace

Decoded<ChannelLevelChange> decode_set_channel_level(const WireMessage& message) {
  return decode_arguments(message, kSetChannelLevelType, 2, [](const Arguments& a) {
    return ChannelLevelChange{a[0], a[1], a.span(1).end};
  });
}

Decoded<ChannelLimitChange> decode_set_channel_limit(const WireMessage& message) {
  return decode_arguments(message, kSetChannelLimitType, 2, [](const Arguments& a) {
    return ChannelLimitChange{a[0], a[1], a.span(1).end};
  });
}

Decoded<ChannelTopicRequest> decode_channel_topic(const WireMessage& message) {
  return decode_arguments(message, kChannelTopicType, 1, [](const Arguments& a) {
    ChannelTopicRequest request{a[0], std::nullopt, a.span(0).end};
    if (a.size() < 2) return request;
    if (const auto span = find_argument_span(a.payload().view(), 1)) {
      request.topic = a.payload().slice(span->start, span->size());
      request.end_offset = span->end;
    }
    return request;
  });
}

Decoded<ChannelInvitation> decode_channel_invite(const WireMessage& message) {
  return decode_arguments_of_kind(message, kInviteKinds, 2,
                                  [](ChannelInviteKind kind, const Arguments& a) {
                                    return kind == ChannelInviteKind::Invite
                                               ? ChannelInvitation{kind, a[0], a[1]}
                                               : ChannelInvitation{kind, a[1], a[0]};
                                  });
}

Decoded<ServerPasswordChange> decode_set_server_passwords(const WireMessage& message) {
  return decode_arguments(message, kSetServerPasswordsType, 1, [](const Arguments& a) {
    return ServerPasswordChange{SecretBytes::take_from(a[0])};
  });
}

}  // namespace korvane::protocol

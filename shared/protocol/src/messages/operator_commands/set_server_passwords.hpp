#pragma once
// Channel settings requests (minimum level, member limit, topic, invitation) and the request
// that sets the link password of every configured server. Decoders only; sessions, command
// execution and the link-event code call them.

#include <cstddef>
#include <optional>

#include "bytes.hpp"
#include "decoded.hpp"
#include "secret.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

// end_offset: the payload offset just past the last argument the decoder took (for a quoted
// argument, the position of its closing quote).
struct ChannelLevelChange {  // 823
  Bytes channel;
  Bytes level;  // as text; the channel handler interprets it
  std::size_t end_offset = 0;
};

struct ChannelLimitChange {  // 826
  Bytes channel;
  Bytes limit;  // as text
  std::size_t end_offset = 0;
};

struct ChannelTopicRequest {  // 410; without a topic it asks for the current one
  Bytes channel;
  std::optional<Bytes> topic;
  std::size_t end_offset = 0;
};

enum class ChannelInviteKind { Invite, ChannelFirst };  // 430 "user channel", 10210 "channel user"

struct ChannelInvitation {
  ChannelInviteKind kind = ChannelInviteKind::Invite;
  Bytes user;
  Bytes channel;
};

struct ServerPasswordChange {  // 8125
  SecretBytes password;  // an owned copy, wiped from the payload
};

Decoded<ChannelLevelChange> decode_set_channel_level(const WireMessage& message);
Decoded<ChannelLimitChange> decode_set_channel_limit(const WireMessage& message);
Decoded<ChannelTopicRequest> decode_channel_topic(const WireMessage& message);
Decoded<ChannelInvitation> decode_channel_invite(const WireMessage& message);
Decoded<ServerPasswordChange> decode_set_server_passwords(const WireMessage& message);

}  // namespace korvane::protocol

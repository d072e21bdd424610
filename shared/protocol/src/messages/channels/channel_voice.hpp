#pragma once
// Channel voice: the give/take voice command (10211, 10212) and the link message 8009 that
// carries one member's voice state. Pure codecs for sessions, command execution and links.

#include <cstdint>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "decoded.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

enum class VoiceChangeKind { Give, Take };  // 10211, 10212

struct VoiceChange {  // copies
  std::vector<Bytes> users;  // one or more
  Bytes channel;
  VoiceChangeKind kind = VoiceChangeKind::Give;
};

struct LinkVoiceState {  // 8009
  Bytes channel;
  Bytes member;
  Bytes number;  // a signed decimal kept as text
  bool first_flag = false;
  bool second_flag = false;
};

// Words split at ASCII white space; the channel, then the users.
Decoded<VoiceChange> decode_channel_voice_change(const WireMessage& message);
// Another type and a malformed payload are both not this message.
Decoded<LinkVoiceState> decode_link_voice_state(const WireMessage& message);
WireMessage encode_link_voice_state(std::string_view channel, std::string_view member,
                                     std::int64_t number, bool first_flag, bool second_flag);

}  // namespace korvane::protocol

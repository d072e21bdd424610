#include "messages/channels/channel_voice.hpp"

#include <array>

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kVoiceKinds{TypeKind<VoiceChangeKind>{kVoiceGiveType, VoiceChangeKind::Give},
                                 TypeKind<VoiceChangeKind>{kVoiceTakeType, VoiceChangeKind::Take}};
constexpr std::size_t kVoiceStateArguments = 5;

}  // namespace

Decoded<VoiceChange> decode_channel_voice_change(const WireMessage& message) {
  const auto kind = kind_for_type(kVoiceKinds, message.type);
  if (!kind) return NotThisMessage{};
  const auto words = split_ascii_words(message.payload);
  if (words.size() < 2) return Refused{};
  VoiceChange change{{}, Bytes::copy_of(words[0].view()), *kind};
  for (std::size_t i = 1; i < words.size(); ++i) {
    change.users.push_back(Bytes::copy_of(words[i].view()));
  }
  return change;
}

Decoded<LinkVoiceState> decode_link_voice_state(const WireMessage& message) {
  if (message.type != kLinkVoiceStateType) return NotThisMessage{};
  const Arguments arguments(message.payload);
  if (arguments.size() < kVoiceStateArguments) return NotThisMessage{};
  for (std::size_t i = 0; i < kVoiceStateArguments; ++i) {
    if (arguments[i].empty()) return NotThisMessage{};
  }
  return LinkVoiceState{arguments[0], arguments[1], arguments[2], arguments[3] == "1",
                        arguments[4] == "1"};
}

WireMessage encode_link_voice_state(std::string_view channel, std::string_view member,
                                     std::int64_t number, bool first_flag, bool second_flag) {
  return fields_message(kLinkVoiceStateType, {Field::text(channel), Field::text(member),
                               Field::signed_number(number), Field::flag(first_flag),
                               Field::flag(second_flag)});
}

}  // namespace korvane::protocol

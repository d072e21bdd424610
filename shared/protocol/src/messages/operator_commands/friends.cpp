#include "messages/operator_commands/friends.hpp"

#include <array>

#include "arguments.hpp"
#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

struct Verb {
  std::string_view word;
  FriendAction action;
};

constexpr std::array<Verb, 3> kVerbs = {
    {{"add", FriendAction::Add}, {"remove", FriendAction::Remove}, {"list", FriendAction::List}}};

}  // namespace

Decoded<FriendCommand, FriendRefusal> decode_friend_command(const WireMessage& message) {
  if (message.type != kFriendsType) return NotThisMessage{};
  const auto trimmed = trim_ascii_whitespace(message.payload);
  if (trimmed.empty()) return FriendRefusal::MissingArgument;
  std::size_t verb_end = 0;
  while (verb_end < trimmed.size() && !is_ascii_whitespace(trimmed[verb_end])) ++verb_end;
  const auto verb = trimmed.view().substr(0, verb_end);
  const auto argument = trim_ascii_whitespace(trimmed.slice(verb_end));
  for (const auto& known : kVerbs) {
    if (!equals_ascii_case_insensitive(verb, known.word)) continue;
    if (known.action == FriendAction::List) return FriendCommand{FriendAction::List, {}};
    if (argument.empty()) return FriendRefusal::MissingArgument;
    return FriendCommand{known.action, Bytes::copy_of(argument.view())};
  }
  return FriendRefusal::UnknownCommand;
}

std::expected<Bytes, FrameError> encode_login_error(std::string_view text,
                                                                  std::size_t max_payload) {
  return bytes_frame(kLoginErrorType, text, max_payload);
}

}  // namespace korvane::protocol

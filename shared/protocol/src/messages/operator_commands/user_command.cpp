#include "messages/operator_commands/user_command.hpp"

#include "messages/message_decoding.hpp"

namespace korvane::protocol {
namespace {

Decoded<UserCommand> decode_user_command(const WireMessage& message, std::uint16_t type) {
  return decode_arguments(message, type, 1,
                          [](const Arguments& a) { return UserCommand{a[0], a.payload()}; });
}

}  // namespace

Decoded<UserCommand> decode_kill_user(const WireMessage& message) {
  return decode_user_command(message, kKillUserType);
}

Decoded<UserCommand> decode_nuke_user(const WireMessage& message) {
  return decode_user_command(message, kNukeUserType);
}

Decoded<Linked<UserCommand>> decode_linked_kill_user(const WireMessage& message) {
  return decode_linked(message, {kKillUserType}, OriginSplit::FirstSpace, decode_kill_user);
}

Decoded<Linked<UserCommand>> decode_linked_nuke_user(const WireMessage& message) {
  return decode_linked(message, {kNukeUserType}, OriginSplit::FirstSpace, decode_nuke_user);
}

}  // namespace korvane::protocol

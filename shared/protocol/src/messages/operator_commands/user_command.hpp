#pragma once
// The operator commands that act on one user by name, kill (610) and nuke (611), in client and
// linked forms. Pure decoders for sessions, command execution and the link-event code.

#include "bytes.hpp"
#include "decoded.hpp"
#include "messages/links/linked_form.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

struct UserCommand {
  Bytes target;
  Bytes payload;  // the handler reads the optional reason from it
};

Decoded<UserCommand> decode_kill_user(const WireMessage& message);
Decoded<UserCommand> decode_nuke_user(const WireMessage& message);
// Origin cut at the first space; every failure is not this message.
// The origin is unchecked: the caller matches it to the link before applying the record.
Decoded<Linked<UserCommand>> decode_linked_kill_user(const WireMessage& message);
Decoded<Linked<UserCommand>> decode_linked_nuke_user(const WireMessage& message);

}  // namespace korvane::protocol

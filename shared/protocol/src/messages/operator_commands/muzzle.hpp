#pragma once
// Muzzle commands: 622 muzzle, 623 unmuzzle, 8108 invert, and the linked form of 622 and 623.
// Pure decoders for sessions, command execution and the link-event code.

#include "bytes.hpp"
#include "decoded.hpp"
#include "messages/links/linked_form.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

enum class MuzzleKind { Muzzle, Unmuzzle, Invert };

struct MuzzleCommand {
  MuzzleKind kind = MuzzleKind::Muzzle;
  Bytes target;
  Bytes payload;  // the handler reads the optional reason from it
};

Decoded<MuzzleCommand> decode_muzzle_command(const WireMessage& message);
// 622 and 623 with the origin cut at the first space; every failure is not this message.
// The origin is unchecked: the caller matches it to the link before applying the record.
Decoded<Linked<MuzzleCommand>> decode_linked_muzzle_command(const WireMessage& message);

}  // namespace korvane::protocol

#pragma once
// The ghost command 8120 (end another session of one's own user, proved by the password) and
// its empty reply. Pure codecs for sessions and the NickServ text-command dispatcher.

#include <cstddef>
#include <expected>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "secret.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

struct GhostCommand {
  Bytes user;
  SecretBytes password;
};

enum class GhostRefusal { EmptyPayload, TooFewArguments };

Decoded<GhostCommand, GhostRefusal> decode_ghost_command(const WireMessage& message);

[[nodiscard]] std::expected<Bytes, FrameError> encode_ghost_reply(std::size_t max_payload);

}  // namespace korvane::protocol

#pragma once
// A search that the session may have answered from memory before it hands its frame over as a
// command: what the command would carry, and the answerer command execution gives the listener
// (session_command_runner.hpp). The answerer runs on the session's own thread and never waits;
// it answers none when the search needs the command's run after all.

#include <functional>
#include <optional>
#include <vector>

#include "bytes.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "state/session_registry/session_id.hpp"
#include "wire_message.hpp"

namespace korvane::open_nap_session {

struct SessionShareQuery {
  const session_registry::SessionHandle& session;
  const protocol::WireMessage& frame;
  bool utf8 = false;
  const ClientAddress& client_address;
};

// The frames that answer the search, in order; none: the command runs as usual.
using AnswerFromMemory = std::function<std::optional<std::vector<protocol::Bytes>>(const SessionShareQuery&)>;

}  // namespace korvane::open_nap_session

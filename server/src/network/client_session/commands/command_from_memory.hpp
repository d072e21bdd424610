#pragma once
// A command that the session may have answered from memory instead of starting it: the answerer
// command execution gives the listener (session_command_runner.hpp) for the kinds whose rows run
// in the session. It runs on the session's own thread, before the command's reply exists, and
// never waits; it answers none, with nothing done, when the command needs its run after all.

#include <functional>
#include <optional>
#include <vector>

#include "bytes.hpp"
#include "network/client_session/commands/session_command.hpp"

namespace korvane::open_nap_session {

// The frames that answer the command, in order; none inside: the command ended without an
// answer, and the session ends as when a command drops its reply.
using CommandAnswer = std::optional<std::vector<protocol::Bytes>>;
using AnswerCommandFromMemory = std::function<std::optional<CommandAnswer>(const SessionCommand&)>;

}  // namespace korvane::open_nap_session

#pragma once
// What the messaging arms hand their handlers: the private-message handlers' context over the
// execution context (its lookup, the live cells it reads, the consent name, the MsgServ write),
// and the answerer of the commands a session may answer from memory (a private message to a user
// who is here).

#include <cstddef>
#include <memory>
#include <string>

#include "commands/execution/execution_frame.hpp"
#include "commands/private_messages/private_message_context.hpp"
#include "network/client_session/commands/command_from_memory.hpp"

namespace korvane::command_execution {

private_messages::PrivateMessageContext private_message_context_of(const ExecutionFrame& frame);

// Field `index` of the command's request as bytes; empty when the request has none.
std::string message_request_field(const SessionCommand& command, std::size_t index);

// Whether a private message may be a reply to the login consent notice, which is recorded in the
// consent store before it goes on.
bool records_consent_replies(const ExecutionFrame& frame);

// The session's answer from memory, built once over the shared context (private_message_from_memory.cpp).
open_nap_session::AnswerCommandFromMemory command_answerer(std::shared_ptr<const ExecutionContext> context);

}  // namespace korvane::command_execution

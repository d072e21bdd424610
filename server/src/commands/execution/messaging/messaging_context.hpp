#pragma once
// What the messaging arms hand their handlers: the private-message handlers' context over the
// execution context (its lookup, the live cells it reads, the consent name, the MsgServ write).

#include "commands/execution/execution_frame.hpp"
#include "commands/private_messages/private_message_context.hpp"

namespace korvane::command_execution {

private_messages::PrivateMessageContext private_message_context_of(const ExecutionFrame& frame);

}  // namespace korvane::command_execution

#pragma once
// The service nicknames: a private message to OperServ, NickServ, ChanServ or MsgServ is not
// delivered to anybody; its text is a command line (a verb and its arguments) that the service
// answers with notices from its own name, running most verbs as a nested command of the acting
// session, as if the client had sent the message the verb stands for.
//
// Every service has its verb table (service_verb_tables.hpp); a verb no table holds answers
// "Invalid command".

#include <optional>
#include <string_view>

#include "commands/execution/execution_frame.hpp"
#include "commands/execution/reply_slot.hpp"
#include "messages/notice.hpp"
#include "rt/awaitable.hpp"

namespace korvane::command_execution {

using ServiceNick = protocol::NoticeSender;

// The service a private message's target names: the whole target, ASCII letters folded
// ("NICKSERV", "NickServ"); none for anything else.
std::optional<ServiceNick> classify_service_nickname(std::string_view target);

// Runs a private message (kind 69: the target and the text in its request) addressed to the
// service, and gives its answer: one list of frames, or none when a nested command it ran ended
// without its answer.
rt::Awaitable<FramesAnswer> dispatch_text_command(ExecutionFrame frame, SessionCommand command, ServiceNick service);

}  // namespace korvane::command_execution

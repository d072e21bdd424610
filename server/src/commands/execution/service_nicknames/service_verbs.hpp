#pragma once
// Inside the service nicknames: the private message read as a command line, the notices a
// service answers with, and the verbs of each service.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "commands/execution/reply_slot.hpp"
#include "commands/execution/service_nicknames/service_dispatch.hpp"
#include "commands/login/handlers/own_password_change.hpp"
#include "secret.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::command_execution {

// A private message to a service as a command line.
struct ServiceLine {
  protocol::Bytes payload;    // the private message as sent: the service's name, the verb, its arguments
  std::string verb;           // lower-cased; "help" when there is none or it is not valid text
  protocol::Bytes rest;       // the payload from the verb's first argument to the end; empty without one
  std::size_t argument_count = 0;  // the arguments of the whole message, the service's name counted
  session_registry::SessionHandle session;
  bool utf8 = false;
  open_nap_session::ClientAddress address;  // where the private message came from
};

// What a verb answers: the frames, or none when a command it ran ended without its answer (then
// nothing at all is sent).
using ServiceAnswer = std::optional<FrameList>;

// One notice from the service with the (UTF-8) text; none when it cannot be encoded.
std::optional<protocol::Bytes> service_notice(const ExecutionFrame& frame, ServiceNick service, std::string_view text,
                                              bool utf8);
// The notice of a catalog text without placeholders, as a list of zero or one frame.
FrameList service_key_notice(const ExecutionFrame& frame, ServiceNick service, protocol_text::Key key, bool utf8);
// The service's help lines, one notice each, in catalog order.
FrameList service_help_notices(const ExecutionFrame& frame, ServiceNick service, bool utf8);
// "Invalid command [<verb>]" from the service (MsgServ's own wording for MsgServ).
FrameList service_invalid_verb(const ExecutionFrame& frame, ServiceNick service, std::string_view verb, bool utf8);

// The user's own password change asked by a password word of the service, answered along it;
// the new password also goes to the linked servers as typed.
login_handlers::PasswordChangeCommand service_password_change(ServiceNick service, const ServiceLine& line,
                                                              protocol::SecretBytes password);

rt::Awaitable<ServiceAnswer> run_nickserv_verb(ExecutionFrame frame, ServiceLine line);
rt::Awaitable<ServiceAnswer> run_msgserv_verb(ExecutionFrame frame, ServiceLine line);
// A ChanServ or OperServ verb: most run as the client message they stand for, nested, with the
// service's notices.
rt::Awaitable<ServiceAnswer> run_chanserv_verb(ExecutionFrame frame, ServiceLine line);
rt::Awaitable<ServiceAnswer> run_operserv_verb(ExecutionFrame frame, ServiceLine line);
// The rest of the line as the payload of the message type, run nested with the service's notices.
rt::Awaitable<ServiceAnswer> run_service_message_verb(ExecutionFrame frame, ServiceNick service, ServiceLine line,
                                                      std::uint16_t message_type);

// After NickServ "register" set the password: the user's own name registered from its live
// session (its level and the password it has now). The frames say what happened.
rt::Awaitable<FrameList> register_own_name(ExecutionFrame frame, session_registry::SessionHandle session, bool utf8);

}  // namespace korvane::command_execution

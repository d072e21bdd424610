#pragma once
// A client message that an in-chat command or a service verb stands for, run nested for the
// acting session: the message goes through the same decoder a client's frame of that type
// passes (client_commands.hpp), and the command it makes runs through execute_nested_command
// with the notices sent where the typed line was (a channel or the service), so it gets every
// check, reply, notice and link hand-over of the message itself. Called by the channel text
// interpreter, its ">admin" and ">server" families and the service nicknames.

#include <cstdint>

#include "bytes.hpp"
#include "commands/execution/execution_frame.hpp"
#include "commands/execution/reply_slot.hpp"
#include "messages/notice.hpp"
#include "rt/awaitable.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::command_execution {

// The message a typed command stands for: its type and its payload as the client would send it.
struct TranslatedMessage {
  std::uint16_t type = 0;
  protocol::Bytes payload;
};

// Who typed it and where its notices go.
struct NestedOrigin {
  session_registry::SessionHandle session;
  bool utf8 = false;
  open_nap_session::ClientAddress address;
  protocol::NoticeTarget notice_target;
};

// Runs the message's command nested and gives its frames; none when the command ended without
// its answer (the typed line then aborts as the message would) or the session could not have
// sent it. A message no command takes, or one its decoder drops, answers the empty list.
rt::Awaitable<FramesAnswer> execute_translated_message(ExecutionFrame outer, NestedOrigin origin,
                                                       TranslatedMessage message);

// Runs a command built for the acting session nested, on a reply slot of its own, and gives its
// frames; none when it ended without its answer. Only for kinds that answer a list of frames.
rt::Awaitable<FramesAnswer> execute_nested_for_frames(ExecutionFrame outer, SessionCommand command);

}  // namespace korvane::command_execution

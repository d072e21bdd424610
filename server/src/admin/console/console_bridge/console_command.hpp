#pragma once
// The steps every console route shares: the checks of names and texts, the wire encoding, one
// command of the console user executed by the command execution that network users run (one
// direct call, awaited in the request's task), the reply list's first notice, and the hand-over
// of the reply list to the console user's own stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "commands/execution/execution_frame.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/oneshot.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::console_bridge {

using ReplyList = std::vector<protocol::Bytes>;
using ConsoleLine = std::function<void(std::string_view)>;

// 1 to 256 bytes without white space, control characters or double quotes.
bool is_valid_console_target(std::string_view name);

// At most 256 bytes, not empty or blank after trimming white space, and without spaces or
// control characters; the channel registry applies its own rules to the name afterwards.
bool is_valid_console_channel(std::string_view name);

// Not empty or blank after trimming white space and at most 4096 bytes untrimmed; a private
// message's text also holds no line feed and no carriage return.
bool is_valid_console_text(std::string_view text, bool private_message);

// The text as the console user's wire bytes (strict CP932 unless `utf8`); none when it has none.
std::optional<std::string> console_wire_text(std::string_view text, bool utf8);

// Whether the list holds a frame of the type (one of at least 4 bytes).
bool has_frame_of_type(const ReplyList& replies, std::uint16_t type);
// Whether the list holds a notice (a 404 frame).
bool has_notice(const ReplyList& replies);
// The payload of the first notice that decodes; none when none does.
std::optional<std::string> first_notice_text(const ReplyList& replies, bool utf8);

// Puts the whole list into the console user's egress queue as one message, never waiting. A
// refused list is dropped with the line "KORVANE_CONSOLE_REPLY_DEGRADED route=<route>
// reason=<full|closed> frames=<count>".
void deliver_console_replies(const session_registry::UserEgress& egress, ReplyList replies, std::string_view route,
                             const ConsoleLine& write_line);

// Executes one command of the console user and gives what it sent on its reply channel; none
// when nothing came (the actor was unavailable) or when the command failed with an exception,
// which is written as one line naming the route. The command always runs to its end.
template <class T>
rt::Awaitable<std::optional<T>> run_console_command(std::shared_ptr<const command_execution::ExecutionContext> context,
                                                    open_nap_session::SessionCommand command,
                                                    rt::oneshot::Receiver<T> replies, std::string_view route,
                                                    const ConsoleLine& write_line);

// The same for a command answered with a reply list: the reply channel made and put into the
// command, the command executed, the list it answered (none: the route answers 503).
rt::Awaitable<std::optional<ReplyList>> run_console_frames(
    std::shared_ptr<const command_execution::ExecutionContext> context, open_nap_session::SessionCommand command,
    std::string_view route, const ConsoleLine& write_line);

// The diagnostic writer of the console routes: the given one, or standard error.
void write_console_line(const ConsoleLine& write_line, std::string_view line);

}  // namespace korvane::console_bridge

#include "admin/console/console_bridge/console_command_impl.hpp"

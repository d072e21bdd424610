#pragma once
// The arm column of the command table: for every session command kind, the function that runs it
// and the form in which it answers. The table has three parts, arranged so that no module needs
// one above it:
//   - the kind rows (network/client_session/commands/command_kinds.hpp): name, reply shape, carried fields;
//   - the message rows (network/client_session/session/client_commands.hpp): one per client
//     message type and phase, with its kind, decoder and hand-over, read by the session;
//   - this arm column, indexed by kind, read by the pump (execute_session_command).
// The column is checked at compile time: one row per kind, in kind order, each arm of the form
// its kind's reply shape asks for. The pump takes the reply slot the shape names, runs the arm
// and, for an arm that returns its frames, sends them; a command that carries another reply is
// dropped, which closes it. A kind whose family is not built yet has the NotBuilt arm: the pump
// answers the empty answer of its reply and the client stays connected.

#include <cstddef>
#include <variant>

#include "commands/execution/execution_frame.hpp"
#include "commands/execution/reply_slot.hpp"
#include "rt/awaitable.hpp"

namespace korvane::command_execution {

namespace arm {
// ReplyShape::None: the arm answers elsewhere (the login, on the login-answer queue).
using Unanswered = rt::Awaitable<void> (*)(ExecutionFrame, SessionCommand);
// ReplyShape::Frames: the arm returns its frames; the pump sends them.
using Frames = rt::Awaitable<FramesAnswer> (*)(ExecutionFrame, SessionCommand);
// ReplyShape::Frames, for an arm that answers before it has finished (a link hand-over after the
// reply): it gets the slot itself.
using FramesFirst = rt::Awaitable<void> (*)(ExecutionFrame, SessionCommand, FramesSlot);
using FrameOrExit = rt::Awaitable<void> (*)(ExecutionFrame, SessionCommand, FrameOrExitSlot);
using PasswordCheck = rt::Awaitable<void> (*)(ExecutionFrame, SessionCommand, PasswordCheckSlot);
using FrameStream = rt::Awaitable<void> (*)(ExecutionFrame, SessionCommand, open_nap_session::FrameStreamReply);
using ShareAnswers = rt::Awaitable<void> (*)(ExecutionFrame, SessionCommand, ShareAnswersSlot);
using OptionalBytes = rt::Awaitable<void> (*)(ExecutionFrame, SessionCommand, OptionalBytesSlot);
// The family is not built yet: the empty answer of the reply the command carries.
struct NotBuilt {};
// The listener's nudge (kind 90): one more pass of the pump, nothing else.
struct Nudge {};
}  // namespace arm

using Arm = std::variant<arm::NotBuilt, arm::Nudge, arm::Unanswered, arm::Frames, arm::FramesFirst, arm::FrameOrExit,
                         arm::PasswordCheck, arm::FrameStream, arm::ShareAnswers, arm::OptionalBytes>;

struct ArmRow {
  SessionCommandKind kind;
  Arm arm;
  // The command's first argument names a channel (a part: its whole payload), which the pump
  // resolves as a join would before the arm runs.
  bool names_channel = false;
};

// The row of a kind; none for a number outside the kinds (a corrupted command).
const ArmRow* arm_row(SessionCommandKind kind);

// Whether the kind's family is built (its arm is not NotBuilt).
bool is_built(SessionCommandKind kind);

// What a kind whose family is not built answers: the empty answer of whatever reply the command
// carries, which the session takes without ending (an empty list, an empty frame, a silent
// password check, a stream ended without items, no link-extension context, a closed queue).
void answer_without_effect(SessionCommand command);

}  // namespace korvane::command_execution

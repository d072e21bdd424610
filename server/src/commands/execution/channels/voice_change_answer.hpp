#pragma once
// The second half of the voice command (kind 68): what the arm answers, tells and relays once
// the channel list service has made the change. Internal to the channel arms; the arm runs it
// after the service's step, and a test hands it an outcome list of any length.

#include "commands/execution/command_arms.hpp"
#include "state/channels/list/operator_voice_changes.hpp"

namespace korvane::command_execution {

// The voice command's own checks (the acting session, the request, the channel's name), then
// the answer to `changed`: per target, as many as both its targets and its outcomes hold, the
// actor's refusal text or the notices of the change, and the relay to every linked server.
ExecutionAnswer answer_channel_voice_change(ExecutionFrame frame, SessionCommand command,
                                            channel_list::VoiceChangeResult changed);

}  // namespace korvane::command_execution

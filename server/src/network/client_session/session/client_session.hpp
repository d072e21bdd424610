#pragma once
// The client session over a plain TCP stream: its main loop with the waits of each phase, the
// frame run through the type gates, the frames before login and the login hand-off, and the
// command hand-overs that keep the connection served while they wait. Socket-facing code only.

#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "network/client_session/session/session_record.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/oneshot.hpp"

namespace korvane::open_nap_session {

// Go on (none) or the reason the session ends.
using SessionStep = std::optional<SessionExitReason>;

// The session's loop, run by its entry (the loop lives in the entry's frame, so an idle session
// keeps no frame of its own for it): start_session arms the login timer (a reason when the
// session is to end at once), then serve_session_turn until it gives a reason. One turn takes
// input (pre-read bytes, the spill buffer, then the wait of the phase), feeds it to the decoder
// and runs the complete frames.
SessionStep start_session(SessionRecord& record);
rt::Awaitable<SessionStep> serve_session_turn(SessionRecord& record);

// The input of a phase's wait: the read that ended it, none when the login answer was applied
// (what is buffered is then decoded at once) or when the wait served an egress message or the
// barriers; or the reason the session ends.
struct LoopInput {
  std::optional<ReadOutcome> read;
  bool redecode = false;
  bool served = false;  // an egress message or the barriers: nothing new to decode
};
using PhaseInput = std::expected<LoopInput, SessionExitReason>;

// The turn of a logged-in session with nothing to write or take first (no backlog, no pre-read
// bytes, an empty spill buffer, room in the decoder), in steps its caller runs in its own frame:
// while such a session idles, no frame of the turn lives beside the wait's. idle_turn_room gives
// the decoder's room when the turn is such a turn (none: serve_session_turn); then the wait,
// take_turn_input with its input (a step to end the turn with, or none when the frames the input
// completed are to be run) and run_turn_frames. serve_session_turn runs the same steps.
std::optional<std::size_t> idle_turn_room(const SessionRecord& record);
rt::Awaitable<PhaseInput> logged_in_idle_wait(SessionRecord& record, std::size_t room);
std::optional<SessionStep> take_turn_input(SessionRecord& record, const PhaseInput& input);
rt::Awaitable<SessionStep> run_turn_frames(SessionRecord& record);

// Applies the login answer: a refusal ends the session; an acceptance is installed, its welcome
// frames and the login notice are written and the phase becomes LoggedIn.
rt::Awaitable<SessionStep> apply_login_answer(SessionRecord& record, LoginAnswer answer);

// The command hand-over: waits for a slot of the command queue while the connection stays served
// (egress messages to the backlog, input read); `raced` also ends the wait when the shutdown
// signal is raised, the login time limit passes (before login) or the backpressure signal
// changes (after it). The command is sent from where the caller keeps it (taken only by the
// send): each frame of the chain from the dispatch to the send would otherwise hold its own
// copy, and a burst of logins waiting for the queue holds all of them at once.
rt::Awaitable<SessionStep> hand_over_session_command(SessionRecord& record, SessionCommand&& command, bool raced);

// The login that found every login slot taken (the login stage's `queued`, which must be set):
// started in the first login slot freed, or, without a runner that could start it, handed over
// to the queue as above with the races; before login the login timer ends either wait. The
// session loop awaits it before the next turn, where the turn that dispatched the login would
// have waited, so that the wait holds no frame of a turn.
rt::Awaitable<SessionStep> hand_over_queued_login(SessionRecord& record);

// Waits for a command's reply while the connection stays served; a reply channel closed without
// a reply is Io.
rt::Awaitable<std::expected<std::vector<protocol::Bytes>, SessionExitReason>> await_frames_reply(
    SessionRecord& record, rt::oneshot::Receiver<std::vector<protocol::Bytes>>& reply);
rt::Awaitable<std::expected<std::optional<protocol::Bytes>, SessionExitReason>> await_optional_bytes_reply(
    SessionRecord& record, rt::oneshot::Receiver<std::optional<protocol::Bytes>>& reply);
rt::Awaitable<std::expected<std::variant<protocol::Bytes, SessionExitReason>, SessionExitReason>> await_frame_or_exit_reply(
    SessionRecord& record, rt::oneshot::Receiver<std::variant<protocol::Bytes, SessionExitReason>>& reply);
rt::Awaitable<std::expected<std::variant<PasswordCheckAnswer, SessionExitReason>, SessionExitReason>>
await_password_check_reply(SessionRecord& record,
                           rt::oneshot::Receiver<std::variant<PasswordCheckAnswer, SessionExitReason>>& reply);

// Writes encoded frames to the client, one run after another.
rt::Awaitable<SessionStep> write_session_frames(SessionRecord& record, const std::vector<protocol::Bytes>& frames);

}  // namespace korvane::open_nap_session

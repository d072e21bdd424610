#pragma once
// Command kind 78: the share-family frames of a logged-in client (100, 102, 110, 870 and 10300
// change the shared list; 200 searches, 211 browses a user's list, 9274 finds a file by its hash).
// `execute_share_frame_command` answers the session on the command's answer queue: it runs
// `run_share_frame` for the frame and for each list change the session took right behind it,
// writes their frames in order and closes the queue; a search, browse or hash find that the
// executor could not finish still gets its bare end frame (202, 213 or the hash "end" line).
// A search or browse handed to a query worker is answered by that worker on the same queue,
// which then ends with the worker's own end frame.
//
// The executor applies the gates in a fixed order (hash commands, share activity, consent,
// settling, the Leech and membership checks, the share runtime, the maintenance pause), parses
// the frame, keeps blocked file names out of the counts, hands list changes to the session's
// share spool and the counted file names to keyword autojoin, and runs the share threshold and
// the point charge before a search or browse is started. Store reads run on the blocking pool.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/execution/execution_frame.hpp"
#include "commands/execution/reply_slot.hpp"
#include "network/client_session/commands/session_share_query.hpp"
#include "settings/documents/point_settings.hpp"
#include "storage/points/share_threshold.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/mpsc.hpp"
#include "wire_message.hpp"

namespace korvane::command_execution {

// One frame as the executor runs it.
struct ShareFrameRequest {
  session_registry::SessionHandle session;
  protocol::WireMessage frame;
  bool utf8 = false;
  // The session's share session (carried by list changes only) and the share identity it was
  // opened under.
  std::shared_ptr<shares::ShareSession> share_session;
  session_registry::SessionHandle share_identity;
  // The client's IPv4 address as results show addresses (first byte lowest); none for IPv6.
  std::optional<std::uint32_t> address;
};

// The executor stopped without a reply: a registry that could not be read, a failed membership
// lookup or share threshold check.
enum class ShareFrameFailure : std::uint8_t { ActorClosed };

// The answer queue of the command; a query worker that takes over the answer takes the sender.
using ShareAnswerSink = std::optional<rt::mpsc::Sender<protocol::Bytes>>;

// What one frame answers: frames for the session, in order (possibly none).
using ShareFrameOutcome = std::expected<FrameList, ShareFrameFailure>;

// The work of a list change that the spool must account for (the session's counted token),
// handed over with the frame's last spooled change.
struct ShareFrameToken {
  std::shared_ptr<shares::SpoolToken> token;
  bool hand_over = false;  // this frame is the last of its command
};

rt::Awaitable<ShareFrameOutcome> run_share_frame(ExecutionFrame frame, ShareFrameRequest request, ShareAnswerSink& sink,
                                                 ShareFrameToken token);

// The arm of kind 78: the answer queue goes to the session at once, the answers follow on it.
rt::Awaitable<void> execute_share_frame_command(ExecutionFrame frame, SessionCommand command, ShareAnswersSlot slot);

// --- Steps the executor is built from, visible for their tests ---

// The search threshold (no target) or the browse threshold (the browsed user's name) of the
// session's user, judged on the blocking pool with the user's share totals over every session.
rt::Awaitable<points::ShareThresholdVerdict> check_share_threshold(ExecutionFrame frame,
                                                                   session_registry::SessionHandle session,
                                                                   std::optional<std::string> target,
                                                                   points::ShareRestriction restriction);

// The verdict with the point settings it was judged on (none without a main database or when
// they could not be read), which the search's point charge then uses instead of reading them
// again.
struct ShareThresholdCheck {
  points::ShareThresholdVerdict verdict;
  std::optional<open_nap_settings::PointSettings> settings;
};
rt::Awaitable<ShareThresholdCheck> judge_share_threshold(ExecutionFrame frame, session_registry::SessionHandle session,
                                                         std::optional<std::string> target,
                                                         points::ShareRestriction restriction);

// The frames of a threshold refusal: for a search the 404 text, then 202; for a browse the 213
// end frame (the request's payload), then the text, which for too few files begins with
// "<" server name "> ". Empty when the end frame cannot be built.
FrameList share_threshold_refusal(const runtime_bootstrap::SessionRuntimeContext& runtime,
                                  const protocol::WireMessage& request, const points::ShareThresholdVerdict& verdict,
                                  bool utf8);

// Whether the login consent still holds the session's user back from searches and browses (the
// consent phrase not yet accepted, or a mistype ban); an unreadable state counts as accepted.
// The command's handler slot is given back while the state is read.
rt::Awaitable<bool> share_consent_restricted(const ExecutionFrame& frame, const session_registry::SessionHandle& session);

// Whether the login consent can hold anyone back: the feature is on with its store (the state
// is then read on the blocking pool).
bool share_consent_checked(const runtime_bootstrap::SessionRuntimeContext& runtime);

// Steps 4, 6 and 7 of a search: while the session's shares settle, the pending notice; the
// membership gate; a Leech; no share runtime. The frames when the search ends there, none when
// it goes on (the requester's profile then in `profile`).
std::expected<std::optional<FrameList>, ShareFrameFailure> search_gate_answer(
    const ExecutionFrame& frame, const session_registry::SessionHandle& session, bool utf8,
    std::optional<session_registry::SessionProfile>& profile);

// The threshold's verdict when memory decides it (no main database, or the point settings held
// in memory and a gate that looks nothing up under them); otherwise the job that reads the
// settings and judges, for the blocking pool.
using ShareThresholdJudgement = std::variant<ShareThresholdCheck, std::function<ShareThresholdCheck()>>;
ShareThresholdJudgement prepare_share_threshold(const ExecutionFrame& frame, session_registry::SessionHandle session,
                                                std::optional<std::string> target,
                                                points::ShareRestriction restriction);

// The client's IPv4 address as results show addresses (first byte lowest); none for IPv6.
std::optional<std::uint32_t> share_requester_address(const open_nap_session::ClientAddress& client);

// A search (200) answered whole from memory, as the executor and its worker would answer it,
// on the calling thread: its gates, its threshold and point check when they need no store, and a
// search that the share database's name filter shows to match nothing, counted, admitted and
// recorded as the worker's would be. None, with nothing counted, when any of it needs a wait or a
// store (the command then runs as usual), or for any other frame.
std::optional<FrameList> answer_search_from_memory(const ExecutionFrame& frame,
                                                   const open_nap_session::SessionShareQuery& query);
// The same over the listener's execution context, as the session calls it.
open_nap_session::AnswerFromMemory share_search_answerer(std::shared_ptr<const ExecutionContext> context);

// The bare end frame of a share frame whose executor gave no reply: 202 after a search, 213 with
// the request's payload after a browse, the hash "end" line after a hash find; none otherwise.
std::optional<protocol::Bytes> share_frame_fallback_end(const protocol::WireMessage& request, std::size_t frame_limit);

}  // namespace korvane::command_execution

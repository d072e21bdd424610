#pragma once
// The session's side of file sharing: share frames (100, 102, 110, 870, 10300, 200, 211 and the
// hash "find" command) handed to command execution as one ShareFrame command per run of
// share-list changes, with the answer frames streamed back; the answers when sharing is not
// usable; and the share-done requests (9240), answered in request order from the main loop.
// Socket-facing code only.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "network/client_session/session/ncp/ncp_session_state.hpp"
#include "network/client_session/session/ncp/session_waits.hpp"
#include "rt/tasks/time.hpp"
#include "wire_message.hpp"

namespace korvane::open_nap_session {

// Whether the share runtime can serve this session's share work now.
bool share_runtime_usable(const SessionRecord& record);

// Starts the wait until the session's share commands are all taken by the share runtime; none
// when there is nothing to wait for.
std::optional<rt::oneshot::Receiver<bool>> start_hash_settle(SessionRecord& record);

// A logged-in share frame (or a hash find command), run to its last answer frame.
rt::Awaitable<NcpStep> handle_share_frame(SessionRecord& record, const protocol::WireMessage& frame);

// A 9240: queued; at the queue's limit the session waits for the front's answer first.
rt::Awaitable<NcpStep> request_share_done(SessionRecord& record);

// Sends the front request's answer (9241, or 9242 "1" with its line) and starts the next.
rt::Awaitable<NcpStep> answer_share_done(SessionRecord& record, ShareDoneResult result);

// A branch that is never ready while it holds nothing.
template <class B>
struct MaybeBranch {
  using Output = typename B::Output;
  std::optional<B> inner;
  std::optional<Output> poll(rt::detail::PollContext& cx) {
    if (!inner) return std::nullopt;
    return inner->poll(cx);
  }
};

// The branches of the logged-in wait: the answer for the hash batch in flight, the front
// share-done request, and the hash-proof timer.
MaybeBranch<rt::oneshot::Receiver<bool>::RecvBranch> hash_attach_branch(SessionRecord& record);

class ShareDoneFrontBranch {
 public:
  using Output = ShareDoneResult;
  // Never ready while the session has no share-done request.
  explicit ShareDoneFrontBranch(const NcpSessionState& ncp);
  std::optional<Output> poll(rt::detail::PollContext& cx);

 private:
  NcpActivity* ncp_;
  std::optional<rt::oneshot::Receiver<ShareDoneResult>::RecvBranch> running_;
};
ShareDoneFrontBranch share_done_branch(SessionRecord& record);

MaybeBranch<rt::SleepBranch> hash_proof_timer_branch(SessionRecord& record);

}  // namespace korvane::open_nap_session

#include "open_nap_session/client_session/ncp/share_frames.hpp"

#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "frame.hpp"
#include "message_types.hpp"
#include "messages/ncp_hash_lines.hpp"
#include "messages/ncp_texts.hpp"
#include "open_nap_session/client_session/inbound_framing.hpp"
#include "open_nap_session/client_session/ncp/hash_proof.hpp"
#include "open_nap_session/client_session/ncp/ncp_frames.hpp"
#include "rt/task.hpp"

namespace korvane::open_nap_session {
namespace {

// The terminal frame of a share frame that is not executed: 202 after a search, 213 with the
// request's payload after a browse, the "end" hash line after a hash find; nothing otherwise.
rt::Awaitable<NcpStep> share_terminal_frame(SessionRecord& record, const protocol::WireMessage& frame) {
  std::optional<std::expected<protocol::Bytes, protocol::FrameError>> encoded;
  std::string_view code;
  switch (frame.type) {
    case protocol::kSearchType:
      encoded = protocol::encode_frame_bytes(protocol::kSearchEndType, "", record.max_payload);
      code = "KORVANE_SHARE_SEARCH_TERMINAL_DEGRADED";
      break;
    case protocol::kBrowseType:
      encoded = protocol::encode_frame_bytes(protocol::kBrowseEndType, frame.payload.view(), record.max_payload);
      code = "KORVANE_SHARE_BROWSE_TERMINAL_DEGRADED";
      break;
    case kNcpHashCommandType: {
      const auto command = protocol::parse_hash_command(frame.payload);
      const auto* find = command ? std::get_if<protocol::FindRoot>(&*command) : nullptr;
      if (find == nullptr) co_return std::nullopt;
      encoded = protocol::encode_frame_bytes(kNcpHashLineType, protocol::format_hash_end_line(find->root, 0),
                                             record.max_payload);
      break;
    }
    default:
      co_return std::nullopt;
  }
  if (!*encoded) {
    if (!code.empty()) {
      write_session_line(record.end_steps.write_line,
                         fmt::format("{} {} error={}", code, session_log_context(record), encoded->error().message()));
    }
    co_return std::nullopt;
  }
  const protocol::Bytes bytes = std::move(**encoded);
  co_return co_await write_session_run(record, bytes);
}

// A share frame that is not executed: one line each time, then its terminal frame.
rt::Awaitable<NcpStep> share_degraded_answer(SessionRecord& record, const protocol::WireMessage& frame,
                                             std::string_view id) {
  write_session_line(record.end_steps.write_line, fmt::format("KORVANE_SHARE_COMMAND_DEGRADED {} {} message_type={}",
                                                              session_log_context(record), id, frame.type));
  co_return co_await share_terminal_frame(record, frame);
}

// Starts the front request's work when it has some and nothing runs yet.
rt::Awaitable<void> share_done_start_front(NcpSessionState& ncp) {
  if (ncp.share_done.empty() || ncp.share_done_running || ncp.share_done.front().ready) co_return;
  auto [sender, receiver] = rt::oneshot::channel<ShareDoneResult>();
  ncp.share_done_running.emplace(std::move(receiver));
  auto work = std::move(ncp.share_done.front().work);
  const auto where = co_await boost::asio::this_coro::executor;
  (void)rt::spawn(where, [](std::function<rt::Awaitable<ShareDoneResult>()> run,
                            rt::oneshot::Sender<ShareDoneResult> answer) -> rt::Awaitable<void> {
    ShareDoneResult result = co_await run();
    (void)std::move(answer).send(std::move(result));
  }(std::move(work), std::move(sender)));
}

}  // namespace

bool share_runtime_usable(const SessionRecord& record) {
  // No share availability reaches a session while the share runtime is not wired into the
  // session runtime context.
  (void)record;
  return false;
}

std::optional<rt::oneshot::Receiver<bool>> start_hash_settle(SessionRecord& record) {
  if (!share_runtime_usable(record)) return std::nullopt;
  return std::nullopt;
}

rt::Awaitable<NcpStep> handle_share_frame(SessionRecord& record, const protocol::WireMessage& frame) {
  if (!share_runtime_usable(record) || !record.share_identity) {
    co_return co_await share_degraded_answer(record, frame, "runtime-unavailable");
  }
  if (!record.registered) co_return co_await share_degraded_answer(record, frame, "session-unavailable");
  co_return co_await share_degraded_answer(record, frame, "runtime-unavailable");
}

rt::Awaitable<NcpStep> request_share_done(SessionRecord& record) {
  NcpSessionState& ncp = record.ncp;
  ShareDoneRequest request;
  request.ready = ShareDoneResult(std::unexpect, "share-unavailable");
  ncp.share_done.push_back(std::move(request));
  co_await share_done_start_front(ncp);
  // At the limit no further frame is taken until the front is answered.
  while (ncp.share_done.size() >= kShareDoneQueueLimit) {
    const auto front_answer = [&ncp] { return ShareDoneFrontBranch(ncp); };
    auto front = co_await wait_serving_session(record, front_answer);
    if (!front) co_return front.error();
    if (auto ended = co_await answer_share_done(record, std::move(*front))) co_return ended;
  }
  co_return std::nullopt;
}

rt::Awaitable<NcpStep> answer_share_done(SessionRecord& record, ShareDoneResult result) {
  NcpSessionState& ncp = record.ncp;
  if (!ncp.share_done.empty()) ncp.share_done.pop_front();
  ncp.share_done_running.reset();
  co_await share_done_start_front(ncp);
  std::expected<protocol::Bytes, protocol::FrameError> frame;
  if (result) {
    frame = protocol::encode_frame_bytes(kNcpShareDoneAnswerType, fmt::format("{} {}", result->files, result->bytes),
                                         record.max_payload);
  } else {
    write_session_line(record.end_steps.write_line, fmt::format("KORVANE_NCP_SHARE_DONE_FAILED {} error_id={}",
                                                                session_log_context(record), result.error()));
    frame = protocol::encode_frame_bytes(kNcpShareDoneFailedType, "1", record.max_payload);
  }
  if (!frame) co_return SessionExitReason::rejected(Framing{});
  co_return co_await write_session_run(record, *frame);
}

MaybeBranch<rt::oneshot::Receiver<bool>::RecvBranch> hash_attach_branch(SessionRecord& record) {
  MaybeBranch<rt::oneshot::Receiver<bool>::RecvBranch> branch;
  if (record.ncp.batch_in_flight) branch.inner.emplace(record.ncp.batch_in_flight->answer.recv_branch());
  return branch;
}

ShareDoneFrontBranch::ShareDoneFrontBranch(NcpSessionState& ncp) : ncp_(&ncp) {
  if (ncp.share_done_running) running_.emplace(ncp.share_done_running->recv_branch());
}

std::optional<ShareDoneResult> ShareDoneFrontBranch::poll(rt::detail::PollContext& cx) {
  if (ncp_->share_done.empty()) return std::nullopt;
  if (const auto& ready = ncp_->share_done.front().ready) return *ready;
  if (!running_) return std::nullopt;
  auto answer = running_->poll(cx);
  if (!answer) return std::nullopt;
  if (!*answer) return ShareDoneResult(std::unexpect, "share-writer-task-failed");
  return std::move(**answer);
}

ShareDoneFrontBranch share_done_branch(SessionRecord& record) { return ShareDoneFrontBranch(record.ncp); }

MaybeBranch<rt::SleepBranch> hash_proof_timer_branch(SessionRecord& record) {
  MaybeBranch<rt::SleepBranch> branch;
  if (auto at = hash_proof_timer_at(record.ncp.proof)) branch.inner.emplace(*at);
  return branch;
}

}  // namespace korvane::open_nap_session

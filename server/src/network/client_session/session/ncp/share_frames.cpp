#include "network/client_session/session/ncp/share_frames.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "frame.hpp"
#include "message_types.hpp"
#include "messages/ncp/ncp_hash_lines.hpp"
#include "messages/ncp/ncp_texts.hpp"
#include "network/client_session/session/client_session.hpp"
#include "network/client_session/session/inbound_framing.hpp"
#include "network/client_session/session/ncp/hash_batches.hpp"
#include "network/client_session/session/ncp/hash_proof.hpp"
#include "network/client_session/session/ncp/ncp_frames.hpp"
#include "messages/shares/share.hpp"
#include "name_key.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "rt/tasks/task.hpp"
#include "shares/runtime/share_session.hpp"
#include "shares/runtime/share_writer_queue.hpp"

namespace korvane::open_nap_session {
namespace {

// The terminal frame of a share frame that is not executed: 202 after a search, 213 with the
// request's payload after a browse, the "end" hash line after a hash find; nothing otherwise.
rt::Awaitable<NcpStep> share_terminal_frame(SessionRecord& record, const protocol::WireMessage& frame) {
  std::optional<std::expected<protocol::Bytes, protocol::FrameError>> encoded;
  std::string_view code;
  switch (frame.type) {
    case protocol::kSearchType:
      encoded = protocol::encode_frame_bytes(protocol::kSearchEndType, "", record.connection.max_payload);
      code = "KORVANE_SHARE_SEARCH_TERMINAL_DEGRADED";
      break;
    case protocol::kBrowseType:
      encoded =
          protocol::encode_frame_bytes(protocol::kBrowseEndType, frame.payload.view(), record.connection.max_payload);
      code = "KORVANE_SHARE_BROWSE_TERMINAL_DEGRADED";
      break;
    case kNcpHashCommandType: {
      const auto command = protocol::parse_hash_command(frame.payload);
      const auto* find = command ? std::get_if<protocol::FindRoot>(&*command) : nullptr;
      if (find == nullptr) co_return std::nullopt;
      encoded = protocol::encode_frame_bytes(kNcpHashLineType, protocol::format_hash_end_line(find->root, 0),
                                             record.connection.max_payload);
      break;
    }
    default:
      co_return std::nullopt;
  }
  if (!*encoded) {
    if (!code.empty()) {
      write_session_line(record.end_steps().write_line,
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
  write_session_line(record.end_steps().write_line, fmt::format("KORVANE_SHARE_COMMAND_DEGRADED {} {} message_type={}",
                                                              session_log_context(record), id, frame.type));
  co_return co_await share_terminal_frame(record, frame);
}

// Starts the front request's work when it has some and nothing runs yet.
rt::Awaitable<void> share_done_start_front(NcpActivity& ncp) {
  if (ncp.share_done.empty() || ncp.share_done_running || ncp.share_done.front().ready) co_return;
  auto [sender, receiver] = rt::oneshot::channel<ShareDoneResult>();
  ncp.share_done_running.emplace(std::move(receiver));
  auto work = std::move(ncp.share_done.front().work);
  const auto where = co_await boost::asio::this_coro::executor;
  auto task = rt::spawn(where, [](std::function<rt::Awaitable<ShareDoneResult>()> run,
                                  rt::oneshot::Sender<ShareDoneResult> answer) -> rt::Awaitable<void> {
    ShareDoneResult result = co_await run();
    (void)std::move(answer).send(std::move(result));
  }(std::move(work), std::move(sender)));
  ncp.share_done_task = task.abort_handle();
}

bool is_share_list_change(std::uint16_t type) {
  switch (type) {
    case protocol::kAddShareType: case protocol::kRemoveShareType: case protocol::kUnshareAllType:
    case protocol::kShareDirectoryType: case protocol::kAddTypedShareType:
      return true;
    default:
      return false;
  }
}

// A search runs beside the session's own task, outside the endpoint's handler slots and its
// command pump: its own work is a few registry reads, a word that no file holds is answered from
// memory, and what waits for a store waits on a pool of its own (the point settings on the
// blocking pool, the rows on the share readers). The session is serial, so its frames keep
// their order either way.
bool runs_beside_session(std::uint16_t type) { return type == protocol::kSearchType; }

bool is_share_add(std::uint16_t type) {
  return type == protocol::kAddShareType || type == protocol::kShareDirectoryType || type == protocol::kAddTypedShareType;
}

// The files a share-list change names (none for 110, which names them all).
std::vector<protocol::Bytes> share_frame_file_names(const protocol::WireMessage& frame) {
  std::vector<protocol::Bytes> names;
  auto decoded = protocol::decode_share_message(frame);
  const auto* message = decoded.record();
  if (message == nullptr) return names;
  if (const auto* add = std::get_if<protocol::AddShare>(message)) names.push_back(add->entry.path);
  if (const auto* typed = std::get_if<protocol::AddTypedShare>(message)) names.push_back(typed->path);
  if (const auto* removed = std::get_if<protocol::RemoveShare>(message)) names.push_back(removed->path);
  if (const auto* directory = std::get_if<protocol::ShareDirectory>(message)) {
    for (const auto& entry : directory->entries) names.push_back(entry.path);
  }
  return names;
}

// The share-list changes right behind the first one: from the expanded frames first, then, once
// those are used up, from what the decoder holds complete.
std::vector<protocol::WireMessage> share_follow_ups(SessionRecord& record) {
  std::vector<protocol::WireMessage> follow_ups;
  while (!record.expanded_frames.empty() && is_share_list_change(record.expanded_frames.front().type)) {
    follow_ups.push_back(std::move(record.expanded_frames.front()));
    record.expanded_frames.pop_front();
  }
  if (!record.expanded_frames.empty()) return follow_ups;
  while (true) {
    const auto type = protocol::peek_frame_type(record.decoder);
    if (!type || !is_share_list_change(*type)) break;
    auto decoded = protocol::decode_frame(record.decoder);
    if (!decoded || !*decoded) break;
    record.last_frame = LastFrame{(*decoded)->type, SessionClock::now()};
    record.outbound.charge_probes(protocol::kFrameHeaderSize + (*decoded)->payload.size());
    follow_ups.push_back(std::move(**decoded));
  }
  return follow_ups;
}

bool share_browse_of_self(const SessionRecord& record, const protocol::WireMessage& frame) {
  if (frame.type != protocol::kBrowseType || !record.identity) return false;
  auto decoded = protocol::decode_share_message(frame);
  const auto* message = decoded.record();
  const auto* browse = message ? std::get_if<protocol::BrowseRequest>(message) : nullptr;
  return browse != nullptr &&
         encoding::lowercase_chars(browse->user_name) == encoding::lowercase_chars(record.identity->nickname);
}

// Sharing is set up for the session but not usable: the line and the notice once, then the
// terminal frame.
rt::Awaitable<NcpStep> share_storage_unavailable(SessionRecord& record, const protocol::WireMessage& frame) {
  if (!record.ncp.share_unavailable_logged) {
    record.ncp.share_unavailable_logged = true;
    write_session_line(record.end_steps().write_line,
                       fmt::format("KORVANE_SHARE_COMMAND_DEGRADED {} share-storage-unavailable message_type={}",
                                   session_log_context(record), frame.type));
    if (record.connection.client_settings) {
      const auto locale =
          snapshot_client_settings(*record.connection.client_settings).snapshot.settings.protocol_locale;
      const auto text =
          protocol_text::render_share_unavailable_text(open_nap_settings::to_catalog_locale(locale), record.utf8);
      const std::size_t max_payload = record.connection.max_payload;
      auto notice = text ? protocol::encode_frame_bytes(protocol::kErrorMessageType, *text, max_payload)
                         : std::expected<protocol::Bytes, protocol::FrameError>(std::unexpect);
      if (notice) {
        if (auto failed = co_await write_session_run(record, *notice)) co_return failed;
      }
    }
  }
  co_return co_await share_terminal_frame(record, frame);
}

// One answer frame and, under compression, the answer frames waiting behind it (`waiting`), as
// one run.
protocol::Bytes share_answer_run(SessionRecord& record, protocol::Bytes first,
                                 const std::function<std::optional<protocol::Bytes>()>& waiting) {
  if (!record.outbound.compression) return first;
  return record.outbound.coalesce_result_chunks(std::move(first), waiting);
}

// Writes the answer frames as command execution puts them in the queue, until it closes it.
rt::Awaitable<NcpStep> share_stream_answers(SessionRecord& record, rt::mpsc::Receiver<protocol::Bytes>& answers) {
  while (true) {
    const auto next_answer = [&answers] { return answers.recv_branch(); };
    auto taken = co_await wait_serving_session(record, next_answer);
    if (!taken) co_return taken.error();
    if (!*taken) co_return std::nullopt;
    const protocol::Bytes run = share_answer_run(record, std::move(**taken), [&answers]() -> std::optional<protocol::Bytes> {
      auto waiting = answers.try_recv();
      if (!waiting) return std::nullopt;
      return std::move(*waiting);
    });
    if (auto failed = co_await write_session_run(record, run)) co_return failed;
  }
}

// Writes a search's answer that memory gave, as the stream writes the same frames queued at once.
rt::Awaitable<NcpStep> share_write_answers(SessionRecord& record, std::vector<protocol::Bytes> frames) {
  std::size_t next = 0;
  while (next < frames.size()) {
    const protocol::Bytes run =
        share_answer_run(record, std::move(frames[next++]), [&frames, &next]() -> std::optional<protocol::Bytes> {
          if (next == frames.size()) return std::nullopt;
          return std::move(frames[next++]);
        });
    if (auto failed = co_await write_session_run(record, run)) co_return failed;
  }
  co_return std::nullopt;
}

// A search that memory answers whole is answered here, as an echo is, without a command.
std::optional<std::vector<protocol::Bytes>> share_answer_from_memory(const SessionRecord& record,
                                                                     const protocol::WireMessage& frame) {
  const auto& runner = record.connection.command_runner;
  if (!runs_beside_session(frame.type) || !runner || !runner->answer_from_memory) {
    return std::nullopt;
  }
  return runner->answer_from_memory(
      SessionShareQuery{*record.registered, frame, record.utf8, record.client_address});
}

rt::Awaitable<bool> share_commands_idle(std::shared_ptr<shares::ShareSession> session) {
  co_await shares::wait_share_commands_idle(std::move(session));
  co_return false;
}

rt::Awaitable<ShareDoneResult> share_done_work(std::shared_ptr<shares::ShareSession> session, std::uint64_t target) {
  auto applied = co_await shares::wait_share_applied(session, target);
  if (!applied) co_return ShareDoneResult(std::unexpect, std::move(applied.error()));
  auto totals = co_await shares::read_share_totals(std::move(session));
  if (!totals) co_return ShareDoneResult(std::unexpect, std::string(shares::share_error_id(totals.error())));
  co_return ShareTotals{totals->files, totals->bytes};
}

}  // namespace

bool share_runtime_usable(const SessionRecord& record) {
  const auto& health = record.connection.share_health;
  return health && !health->state() && record.share_frames_served && record.end.share_session;
}

std::optional<rt::oneshot::Receiver<bool>> start_hash_settle(SessionRecord& record) {
  if (!share_runtime_usable(record)) return std::nullopt;
  auto [sender, receiver] = rt::oneshot::channel<bool>();
  auto task = rt::spawn(record.end.share_session->where(),
                        [](std::shared_ptr<shares::ShareSession> session,
                           rt::oneshot::Sender<bool> answer) -> rt::Awaitable<void> {
                          co_await shares::wait_share_commands_idle(std::move(session));
                          (void)std::move(answer).send(false);
                        }(record.end.share_session, std::move(sender)));
  record.ncp.active().settle_task = task.abort_handle();
  return std::move(receiver);
}

rt::Awaitable<NcpStep> handle_share_frame(SessionRecord& record, const protocol::WireMessage& frame) {
  NcpSessionState& ncp = record.ncp;
  const bool available = record.connection.share_health != nullptr;
  if (available && (!record.share_frames_served || record.connection.share_health->state())) {
    co_return co_await share_storage_unavailable(record, frame);
  }
  if (!available || !record.share_frames_served) co_return co_await share_degraded_answer(record, frame, "runtime-unavailable");
  if (!record.registered) co_return co_await share_degraded_answer(record, frame, "session-unavailable");
  if (auto answer = share_answer_from_memory(record, frame)) co_return co_await share_write_answers(record, std::move(*answer));

  const bool change = is_share_list_change(frame.type);
  std::vector<protocol::WireMessage> follow_ups;
  if (change) follow_ups = share_follow_ups(record);
  const NcpActivity* const active = ncp.activity();
  if (change && (!ncp.hash_batches.empty() || (active != nullptr && active->batch_in_flight))) {
    refuse_waiting_hash_items(ncp, share_frame_file_names(frame), frame.type == protocol::kUnshareAllType);
    for (const auto& next : follow_ups) {
      refuse_waiting_hash_items(ncp, share_frame_file_names(next), next.type == protocol::kUnshareAllType);
    }
  }

  ShareFrameFields fields;
  fields.adds = is_share_add(frame.type);
  for (const auto& next : follow_ups) fields.adds = fields.adds || is_share_add(next.type);
  const std::shared_ptr<shares::ShareSession> session = record.end.share_session;
  if (session && change) {
    fields.share_session = session;
    fields.token = std::make_shared<shares::SpoolToken>(shares::take_share_token(*session, true));
  }
  fields.frame = frame;
  fields.follow_ups = std::move(follow_ups);
  fields.share_identity = *record.registered;

  if (session && share_browse_of_self(record, frame)) {
    auto idle = co_await run_serving_session(record, share_commands_idle(session));
    if (!idle) co_return idle.error();
  }
  auto [sender, receiver] = rt::oneshot::channel<rt::mpsc::Receiver<protocol::Bytes>>();
  SessionCommand command;
  command.kind = SessionCommandKind::ShareFrame;
  command.client_address = record.client_address;
  command.payload = frame.payload;
  command.utf8 = record.utf8;
  command.message_type = frame.type;
  command.handle = record.registered;
  command.share = std::move(fields);
  command.reply = ShareAnswersReply(std::move(sender));
  bool started = false;
  if (runs_beside_session(frame.type)) {
    const auto where = co_await boost::asio::this_coro::executor;
    started = record.command_tasks.start_without_slot(record.connection.command_runner, where, command);
  }
  if (!started) {
    if (auto ended = co_await hand_over_session_command(record, std::move(command), true)) co_return ended;
  }
  const auto reply_branch = [&receiver] { return receiver.recv_branch(); };
  auto reply = co_await wait_serving_session(record, reply_branch);
  if (!reply) co_return reply.error();
  if (!*reply) co_return SessionExitReason::of(SessionExitReason::Kind::Io);
  rt::mpsc::Receiver<protocol::Bytes> answers = std::move(**reply);
  co_return co_await share_stream_answers(record, answers);
}

rt::Awaitable<NcpStep> request_share_done(SessionRecord& record) {
  NcpActivity& ncp = record.ncp.active();
  ShareDoneRequest request;
  if (share_runtime_usable(record)) {
    // The target is fixed now (which also flushes the spool); the waiting starts at the front.
    std::shared_ptr<shares::ShareSession> session = record.end.share_session;
    const std::uint64_t target = shares::submitted_share_target(*session);
    request.work = [session, target] { return share_done_work(session, target); };
  } else {
    request.ready = ShareDoneResult(std::unexpect, "share-unavailable");
  }
  ncp.share_done.push_back(std::move(request));
  co_await share_done_start_front(ncp);
  // At the limit no further frame is taken until the front is answered.
  while (ncp.share_done.size() >= kShareDoneQueueLimit) {
    const auto front_answer = [&record] { return ShareDoneFrontBranch(record.ncp); };
    auto front = co_await wait_serving_session(record, front_answer);
    if (!front) co_return front.error();
    if (auto ended = co_await answer_share_done(record, std::move(*front))) co_return ended;
  }
  co_return std::nullopt;
}

rt::Awaitable<NcpStep> answer_share_done(SessionRecord& record, ShareDoneResult result) {
  NcpActivity& ncp = record.ncp.active();
  if (!ncp.share_done.empty()) ncp.share_done.pop_front();
  ncp.share_done_running.reset();
  co_await share_done_start_front(ncp);
  std::expected<protocol::Bytes, protocol::FrameError> frame;
  if (result) {
    frame = protocol::encode_frame_bytes(kNcpShareDoneAnswerType, fmt::format("{} {}", result->files, result->bytes),
                                         record.connection.max_payload);
  } else {
    write_session_line(record.end_steps().write_line, fmt::format("KORVANE_NCP_SHARE_DONE_FAILED {} error_id={}",
                                                                session_log_context(record), result.error()));
    frame = protocol::encode_frame_bytes(kNcpShareDoneFailedType, "1", record.connection.max_payload);
  }
  if (!frame) co_return SessionExitReason::rejected(Framing{});
  co_return co_await write_session_run(record, *frame);
}

MaybeBranch<rt::oneshot::Receiver<bool>::RecvBranch> hash_attach_branch(SessionRecord& record) {
  MaybeBranch<rt::oneshot::Receiver<bool>::RecvBranch> branch;
  if (NcpActivity* const active = record.ncp.activity(); active != nullptr && active->batch_in_flight) {
    branch.inner.emplace(active->batch_in_flight->answer.recv_branch());
  }
  return branch;
}

ShareDoneFrontBranch::ShareDoneFrontBranch(const NcpSessionState& ncp) : ncp_(ncp.activity()) {
  if (ncp_ != nullptr && ncp_->share_done_running) running_.emplace(ncp_->share_done_running->recv_branch());
}

std::optional<ShareDoneResult> ShareDoneFrontBranch::poll(rt::detail::PollContext& cx) {
  if (ncp_ == nullptr || ncp_->share_done.empty()) return std::nullopt;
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
  const NcpActivity* const active = record.ncp.activity();
  if (active == nullptr) return branch;
  if (auto at = hash_proof_timer_at(active->proof)) branch.inner.emplace(*at);
  return branch;
}

}  // namespace korvane::open_nap_session

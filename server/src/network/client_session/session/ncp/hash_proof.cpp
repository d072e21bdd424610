#include "network/client_session/session/ncp/hash_proof.hpp"

#include <chrono>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "frame.hpp"
#include "messages/ncp/ncp_hash_lines.hpp"
#include "protocol/ncp_hash/hash_proof_log.hpp"
#include "network/client_session/session/ncp/ncp_frames.hpp"
#include "network/client_session/session/ncp/share_frames.hpp"
#include "shares/runtime/share_session.hpp"
#include "shares/runtime/share_writer_queue.hpp"

namespace korvane::open_nap_session {
namespace {

std::uint64_t proof_u64_le(const std::array<std::uint8_t, 16>& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}

// Seconds and nanoseconds of a non-negative duration.
ncp_hash::HashProofOutcome proof_outcome_of(const HashProofReport& report) {
  const auto elapsed = report.elapsed < NcpClock::duration::zero() ? NcpClock::duration::zero() : report.elapsed;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return ncp_hash::HashProofOutcome{static_cast<std::uint64_t>(seconds.count()),
                                    static_cast<std::uint32_t>(nanoseconds.count()), report.root, report.piece,
                                    report.outcome};
}

// Clears the pending challenge, schedules the next one and gives the report of `outcome`.
HashProofReport proof_conclude(HashProofState& state, NcpClock::time_point now, protocol::HashProofResult outcome) {
  HashProofReport report{now - state.challenged_at.value_or(now), state.challenge_root, state.challenge_piece, outcome};
  state.challenged_at.reset();
  schedule_next_hash_proof(state, now);
  return report;
}

rt::Awaitable<NcpStep> issue_hash_challenge(SessionRecord& record, NcpClock::time_point now) {
  HashProofState& state = record.ncp.active().proof;
  std::array<std::uint8_t, 16> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    write_session_line(record.end_steps().write_line,
                       fmt::format("KORVANE_NCP_HASH_DEGRADED {} error_id=proof-random", session_log_context(record)));
    state.next_due.reset();
    co_return std::nullopt;
  }
  auto answer = co_await run_share_hash_operation(record, PickProofTarget{proof_u64_le(random, 0)});
  if (!answer) co_return answer.error();
  const std::optional<ProofTarget>* target =
      *answer ? std::get_if<std::optional<ProofTarget>>(&**answer) : nullptr;
  if (target == nullptr || !*target) {
    state.next_due.reset();
    co_return std::nullopt;
  }
  state.challenge_root = (*target)->root;
  state.challenge_size = (*target)->size;
  state.challenge_piece = challenge_piece_for(random, (*target)->size);
  state.challenged_at = now;
  state.challenge_deadline = state.reply_timeout > NcpClock::time_point::max() - now ? NcpClock::time_point::max()
                                                                                      : now + state.reply_timeout;
  state.next_due.reset();
  auto frame = protocol::encode_frame_bytes(
      kNcpHashChallengeType, protocol::format_piece_challenge_line(state.challenge_root, state.challenge_piece),
      record.connection.max_payload);
  if (!frame) co_return SessionExitReason::rejected(Framing{});
  co_return co_await write_session_run(record, *frame);
}

using ShareHashOutcome = std::expected<ShareHashAnswer, std::string>;

ShareHashOutcome share_hash_failed(const shares::ShareError& error) {
  return ShareHashOutcome(std::unexpect, std::string(shares::share_error_id(error)));
}

// The share runtime's operation for the request, in a task of its own.
rt::Awaitable<ShareHashOutcome> share_hash_work(std::shared_ptr<shares::ShareSession> session, ShareHashRequest request) {
  if (const auto* pick = std::get_if<PickProofTarget>(&request)) {
    auto picked = co_await shares::pick_proof_target(session, pick->seed);
    if (!picked) co_return share_hash_failed(picked.error());
    std::optional<ProofTarget> target;
    if (*picked) target = ProofTarget{(*picked)->root, (*picked)->size};
    co_return ShareHashAnswer(std::move(target));
  }
  if (const auto* remove = std::get_if<RemoveByRoot>(&request)) {
    auto removed = co_await shares::remove_by_root(session, remove->root);
    if (!removed) co_return share_hash_failed(removed.error());
    co_return ShareHashAnswer(*removed);
  }
  std::vector<share_writer::RootEntry> entries;
  for (auto& entry : std::get<AttachLookup>(request).entries) {
    entries.push_back(share_writer::RootEntry{entry.file_name.to_string(), static_cast<std::int64_t>(entry.size),
                                              entry.root});
  }
  auto statuses = co_await shares::attach_share_roots(session, std::move(entries));
  if (!statuses) co_return share_hash_failed(statuses.error());
  std::vector<std::uint8_t> results;
  for (const auto status : *statuses) results.push_back(static_cast<std::uint8_t>(status));
  co_return ShareHashAnswer(std::move(results));
}

}  // namespace

NcpActivity& NcpSessionState::active() {
  if (!activity_) {
    activity_ = std::make_unique<NcpActivity>();
    if (connection) {
      activity_->proof.interval = connection->hash_proof_interval;
      activity_->proof.reply_timeout = connection->hash_proof_reply_timeout;
    }
  }
  return *activity_;
}

std::optional<protocol::HashProofResult> judge_hash_proof_answer(const HashProofState& state,
                                                                 const protocol::Bytes& payload) {
  if (!state.challenged_at) return std::nullopt;
  const auto answer = protocol::parse_piece_proof_reply(payload);
  if (!answer) return protocol::HashProofResult::Mismatch;
  if (const auto* absent = std::get_if<protocol::PieceAbsent>(&*answer)) {
    if (absent->root != state.challenge_root || absent->piece != state.challenge_piece) return std::nullopt;
    return protocol::HashProofResult::Absent;
  }
  const auto& proof = std::get<protocol::PieceProof>(*answer);
  if (proof.root != state.challenge_root || proof.piece != state.challenge_piece) return std::nullopt;
  const bool valid = protocol::verify_piece_proof(state.challenge_root, state.challenge_size, proof.piece, proof.path,
                                                  proof.data.view());
  return valid ? protocol::HashProofResult::Ok : protocol::HashProofResult::Mismatch;
}

std::optional<NcpClock::time_point> hash_proof_timer_at(const HashProofState& state) {
  if (state.challenged_at) return state.challenge_deadline;
  return state.next_due;
}

void schedule_next_hash_proof(HashProofState& state, NcpClock::time_point now) {
  if (state.interval > NcpClock::time_point::max() - now) {
    state.next_due.reset();
    return;
  }
  state.next_due = now + state.interval;
}

std::uint64_t challenge_piece_for(const std::array<std::uint8_t, 16>& random, std::uint64_t file_size) {
  std::uint64_t pieces = file_size / protocol::kHashPieceSize + (file_size % protocol::kHashPieceSize != 0 ? 1 : 0);
  if (pieces == 0) pieces = 1;
  return proof_u64_le(random, 8) % pieces;
}

rt::Awaitable<std::expected<std::optional<ShareHashAnswer>, SessionExitReason>> run_share_hash_operation(
    SessionRecord& record, ShareHashRequest request) {
  // Nothing starts unless the share runtime is usable for this session.
  if (!share_runtime_usable(record)) co_return std::optional<ShareHashAnswer>();
  auto outcome = co_await run_serving_session(record, share_hash_work(record.end.share_session, std::move(request)));
  if (!outcome) co_return std::unexpected(outcome.error());
  if (!*outcome) co_return std::optional<ShareHashAnswer>();
  auto& answered = **outcome;
  if (!answered) {
    write_session_line(record.end_steps().write_line, fmt::format("KORVANE_NCP_HASH_DEGRADED {} error_id={}",
                                                                session_log_context(record), answered.error()));
    co_return std::optional<ShareHashAnswer>();
  }
  co_return std::optional<ShareHashAnswer>(std::move(*answered));
}

rt::Awaitable<NcpStep> send_hash_lines(SessionRecord& record, const std::vector<std::string>& lines) {
  if (lines.empty()) co_return std::nullopt;
  std::string run;
  for (const auto& line : lines) {
    auto frame = protocol::encode_frame_bytes(kNcpHashLineType, line, record.connection.max_payload);
    if (!frame) co_return SessionExitReason::rejected(Framing{});
    run.append(frame->view());
  }
  const protocol::Bytes bytes = protocol::Bytes::from_string(std::move(run));
  co_return co_await write_session_run(record, bytes);
}

rt::Awaitable<NcpStep> hash_proof_timer_step(SessionRecord& record) {
  HashProofState& state = record.ncp.active().proof;
  const auto now = NcpClock::now();
  if (state.challenged_at) {
    if (now < state.challenge_deadline) co_return std::nullopt;
    const HashProofReport report = proof_conclude(state, now, protocol::HashProofResult::Timeout);
    co_return co_await report_hash_proof(record, report);
  }
  if (state.next_due && now >= *state.next_due) co_return co_await issue_hash_challenge(record, now);
  co_return std::nullopt;
}

rt::Awaitable<NcpStep> handle_hash_proof_answer(SessionRecord& record, const protocol::Bytes& payload) {
  HashProofState& state = record.ncp.active().proof;
  const auto outcome = judge_hash_proof_answer(state, payload);
  if (!outcome) co_return std::nullopt;
  const HashProofReport report = proof_conclude(state, NcpClock::now(), *outcome);
  co_return co_await report_hash_proof(record, report);
}

rt::Awaitable<NcpStep> report_hash_proof(SessionRecord& record, const HashProofReport& report) {
  const ncp_hash::HashProofOutcome outcome = proof_outcome_of(report);
  write_session_line(record.end_steps().write_line,
                     fmt::format("KORVANE_NCP_HASH_PROOF {} result={} root={} piece={} elapsed_ms={}",
                                 session_log_context(record), ncp_hash::hash_proof_result_word(report.outcome),
                                 protocol::hex_digest(report.root).substr(0, 16), report.piece,
                                 ncp_hash::elapsed_milliseconds(outcome.elapsed_seconds, outcome.elapsed_nanoseconds)));
  if (report.outcome == protocol::HashProofResult::Ok) co_return std::nullopt;
  auto answer = co_await run_share_hash_operation(record, RemoveByRoot{report.root});
  if (!answer) co_return answer.error();
  const bool* removed = *answer ? std::get_if<bool>(&**answer) : nullptr;
  if (removed == nullptr || !*removed) co_return std::nullopt;
  record.ncp.active().proof.removed_roots.insert(report.root);
  if (record.connection.operation_log && record.identity) {
    ncp_hash::HashProofSession session{record.connection.operation_log, true, record.identity->nickname,
                                       record.peer.address().to_string()};
    ncp_hash::record_hash_proof_failure(session, outcome);
  }
  const std::vector<std::string> lines{
      protocol::format_hash_removed_line(static_cast<std::uint16_t>(report.outcome), report.root)};
  co_return co_await send_hash_lines(record, lines);
}

}  // namespace korvane::open_nap_session

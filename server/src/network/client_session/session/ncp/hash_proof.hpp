#pragma once
// The hash proof: a logged-in client granted the hash command is challenged now and then to
// send one piece of a file it attached by root (9276), with the tree path that links the piece
// to the root (9277). A wrong answer, an "absent" answer or none in time removes the file
// through the share runtime and tells the client with a "removed" hash line. The share runtime's
// hash operations (pick a target, remove by root, the attach lookup of a hash batch) run in a
// task of their own while the session waits with its connection served.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "messages/ncp/ncp_hash_lines.hpp"
#include "messages/ncp/ncp_texts.hpp"
#include "network/client_session/session/ncp/ncp_session_state.hpp"
#include "network/client_session/session/ncp/session_waits.hpp"

namespace korvane::open_nap_session {

// The outcome of a proof with what it was about.
struct HashProofReport {
  NcpClock::duration elapsed{};
  protocol::RootHash root{};
  std::uint64_t piece = 0;
  protocol::HashProofResult outcome = protocol::HashProofResult::Ok;
};

// What a 9277 answer means for the pending challenge: nothing (no challenge, or an answer for
// another root or piece), or the outcome.
std::optional<protocol::HashProofResult> judge_hash_proof_answer(const HashProofState& state,
                                                                 const protocol::Bytes& payload);

// When the hash-proof timer fires: the pending challenge's deadline, else the next due time.
std::optional<NcpClock::time_point> hash_proof_timer_at(const HashProofState& state);

// next_due = now + interval, none when that overflows.
void schedule_next_hash_proof(HashProofState& state, NcpClock::time_point now);

// The piece to ask for: the last 8 random bytes (little-endian) modulo the piece count.
std::uint64_t challenge_piece_for(const std::array<std::uint8_t, 16>& random, std::uint64_t file_size);

// The share runtime's hash operations as the session asks for them.
struct PickProofTarget {
  std::uint64_t seed = 0;
};
struct RemoveByRoot {
  protocol::RootHash root{};
};
struct AttachLookup {
  std::vector<protocol::AttachEntry> entries;
};
using ShareHashRequest = std::variant<PickProofTarget, RemoveByRoot, AttachLookup>;

struct ProofTarget {
  protocol::RootHash root{};
  std::uint64_t size = 0;
};
// A target or none; whether the file was removed; one result byte per attach entry.
using ShareHashAnswer = std::variant<std::optional<ProofTarget>, bool, std::vector<std::uint8_t>>;

// The answer, none (the runtime is not usable for the session, or it failed: logged), or the
// reason the session ends while it waits.
rt::Awaitable<std::expected<std::optional<ShareHashAnswer>, SessionExitReason>> run_share_hash_operation(
    SessionRecord& record, ShareHashRequest request);

// Each line as one 9275 frame, all written as one run; nothing for no line.
rt::Awaitable<NcpStep> send_hash_lines(SessionRecord& record, const std::vector<std::string>& lines);

// The main loop's hash-proof timer fired.
rt::Awaitable<NcpStep> hash_proof_timer_step(SessionRecord& record);

// A 9277 from a client granted the hash command.
rt::Awaitable<NcpStep> handle_hash_proof_answer(SessionRecord& record, const protocol::Bytes& payload);

// Logs the outcome; a failed one removes the file and tells the client when the removal happened.
rt::Awaitable<NcpStep> report_hash_proof(SessionRecord& record, const HashProofReport& report);

}  // namespace korvane::open_nap_session

#pragma once
// Hash command batches: every "attach" hash command and every malformed one becomes a batch in
// a first-in first-out queue, so the answers ("reject" lines, 9275) leave in command order. A
// batch whose entries need a lookup first waits (as the one batch in flight) until the share
// session has taken every share command sent before it; the others are answered when they reach
// the head. While the payloads of the unanswered batches weigh more than the pending limit, a
// submission waits for the batch in flight before the session takes its next frame.
// Socket-facing code only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages/ncp/ncp_texts.hpp"
#include "network/client_session/session/ncp/ncp_session_state.hpp"
#include "network/client_session/session/ncp/session_waits.hpp"

namespace korvane::open_nap_session {

// Status codes of the answer lines.
inline constexpr std::uint16_t kHashMalformed = 1;
inline constexpr std::uint16_t kHashRefused = 2;         // refused, or no lookup could be made
inline constexpr std::uint16_t kHashRefusedOther = 3;    // the lookup's second kind of refusal
inline constexpr std::uint16_t kHashRootRemoved = 4;     // removed here after a failed proof

// The batch of an attach command: an entry whose root was removed in this session is decided at
// once with status 4, every other one waits for its lookup.
HashBatch attach_hash_batch(const HashProofState& proof, std::vector<protocol::AttachEntry> entries,
                            std::uint64_t weight);
// The batch of a malformed hash command: one decided item with status 1.
HashBatch malformed_hash_batch(std::uint64_t weight);

// Decides the undecided items by the lookup's result bytes (when there is one per undecided item;
// otherwise each is refused) and gives the answer lines of every decided item, in order. Sets
// `attached` when an entry was attached.
std::vector<std::string> decide_hash_batch(HashBatch& batch, const std::optional<std::vector<std::uint8_t>>& results,
                                           bool& attached);

rt::Awaitable<NcpStep> submit_attach_command(SessionRecord& record, std::vector<protocol::AttachEntry> entries,
                                             std::uint64_t weight);
rt::Awaitable<NcpStep> submit_malformed_hash_command(SessionRecord& record, std::uint64_t weight);

// The answer of the batch in flight arrived (lost: its channel closed without one).
rt::Awaitable<NcpStep> settle_hash_batch(SessionRecord& record, bool lost);

// A share-list change names `file_names` (all of the user's files for `all`): every waiting item
// of the same file is refused without its lookup.
void refuse_waiting_hash_items(NcpSessionState& ncp, const std::vector<protocol::Bytes>& file_names, bool all);

}  // namespace korvane::open_nap_session

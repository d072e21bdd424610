#pragma once
// What a client session keeps for the server's own NCP extensions: the container limit, the
// declared fingerprint, the hash-proof state, the queue of hash command batches and the queue
// of share-done requests (the proof, the batch in flight and the share-done queue in an activity
// made at first use). Part of the session record; only the session's task touches it (the
// fingerprint slot, which the login hands on, has its own lock).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "messages/ncp/ncp_hash_lines.hpp"
#include "messages/ncp/ncp_texts.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/ring_queue.hpp"
#include "rt/tasks/task.hpp"
#include "state/session_registry/declared_fingerprint.hpp"

namespace korvane::open_nap_session {

struct ConnectionContext;

using NcpClock = std::chrono::steady_clock;

// A declared fingerprint: the login request carries a clone of the slot, command execution reads
// it; the session writes it under the lock.
using session_registry::FingerprintSlot;
using session_registry::FingerprintValue;

// The pending hash-proof challenge and the schedule of the next one.
struct HashProofState {
  std::set<protocol::RootHash> removed_roots;  // removed here after a failed proof
  protocol::RootHash challenge_root{};
  NcpClock::time_point challenge_deadline{};
  std::uint64_t challenge_piece = 0;
  std::uint64_t challenge_size = 0;
  std::optional<NcpClock::time_point> challenged_at;  // none: no challenge pending
  std::optional<NcpClock::time_point> next_due;       // none: no challenge scheduled
  NcpClock::duration interval = std::chrono::seconds(60);
  NcpClock::duration reply_timeout = std::chrono::seconds(10);
};

// One entry of a hash command and its answer.
struct HashItem {
  std::optional<std::string> key;                // quoted in the answer line
  std::optional<protocol::AttachEntry> lookup;   // taken out when the lookup is made
  bool decided = false;
  std::uint16_t status = 0;
};

// One hash command: its entries in order and the length of its payload.
struct HashBatch {
  std::vector<HashItem> items;
  std::uint64_t weight = 0;
};

struct HashBatchInFlight {
  HashBatch batch;
  rt::oneshot::Receiver<bool> answer;  // from the task that waits for the share session to settle
};

// The answer to a share-done request: the counted files and their total size, or an error id.
struct ShareTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const ShareTotals&, const ShareTotals&) = default;
};
using ShareDoneResult = std::expected<ShareTotals, std::string>;

// One share-done request: its answer when already known, else the work that finds it. The work
// starts only when the request reaches the front of the queue.
struct ShareDoneRequest {
  std::optional<ShareDoneResult> ready;
  std::function<rt::Awaitable<ShareDoneResult>()> work;
};

// How many share-done requests wait at most; at this many the session takes no further frame
// until the front one is answered.
inline constexpr std::size_t kShareDoneQueueLimit = 64;

// What a session holds only once it uses the hash or share-done extensions: the hash-proof
// challenge and its schedule, the hash command batch in flight with the weight of those waiting,
// the share-done queue and the helper tasks. Made at the first use, so that a session that never
// uses them keeps none of it.
struct NcpActivity {
  NcpActivity() = default;
  NcpActivity(const NcpActivity&) = delete;
  NcpActivity& operator=(const NcpActivity&) = delete;
  // The session's helper tasks end with it.
  ~NcpActivity() {
    share_done_task.abort();
    settle_task.abort();
  }

  HashProofState proof;
  std::optional<HashBatchInFlight> batch_in_flight;
  std::uint64_t pending_weight = 0;

  rt::RingQueue<ShareDoneRequest> share_done;
  std::optional<rt::oneshot::Receiver<ShareDoneResult>> share_done_running;  // the front's work
  rt::AbortHandle share_done_task;
  rt::AbortHandle settle_task;  // the wait of the hash batch in flight
};

struct NcpSessionState {
  NcpSessionState() = default;
  NcpSessionState(const NcpSessionState&) = delete;
  NcpSessionState& operator=(const NcpSessionState&) = delete;

  // The container limit in force (the connection's default, or its limit for clients granted
  // 9203).
  std::size_t container_limit = 8192;
  std::shared_ptr<FingerprintSlot> fingerprint;  // only when 9205 was granted

  // The connection's NCP limits, operation log and share health, which outlive the session
  // (the session reads them there rather than keeping a copy each); none: the default proof
  // schedule.
  const ConnectionContext* connection = nullptr;

  rt::RingQueue<HashBatch> hash_batches;  // holds no memory while empty
  bool share_unavailable_logged = false;

  // The activity, made now if it was not yet, its proof schedule the connection's.
  NcpActivity& active();
  // The activity, or none while the session has used none of it (for the waits, which make
  // nothing).
  NcpActivity* activity() const { return activity_.get(); }

 private:
  std::unique_ptr<NcpActivity> activity_;
};

}  // namespace korvane::open_nap_session

#pragma once
// What a search, browse or hash-find worker is handed when its request is accepted: the limit
// values copied at acceptance, the requester, the parsed request and where its frames go. Moved
// into the worker task, which owns it until it ends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bytes.hpp"
#include "messages/shares/share.hpp"
#include "rt/sync/mpsc.hpp"
#include "state/session_registry/session_id.hpp"
#include "shares/query/share_worker_permits.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/search/search_reader.hpp"
#include "wire_message.hpp"

namespace korvane::session_registry {
class SessionRegistry;
}  // namespace korvane::session_registry

namespace korvane::shares {

class KeptSearchAnswers;

// The answer channel of one request (capacity 64 for a remote requester; the kind-78 answer
// channel for a local session). The worker holds the only sender and drops it after its end frame.
inline constexpr std::size_t kShareAnswerCapacity = 64;
using ShareAnswerSender = rt::mpsc::Sender<protocol::Bytes>;

// The limit values, copied from the live search limits when the request was accepted.
struct ShareQueryLimits {
  std::optional<std::uint64_t> owner_result_cap;
  std::uint64_t default_results = 10000;
  std::uint64_t result_ceiling = 10000;
  std::uint64_t browse_limit = 1000;
  bool browse_unlimited = false;
  bool show_addresses = false;
};

// Who asks. A local client's session handle is set: every frame is queued only while that
// session is still registered. A remote requester (a linked server's user, a guild peer) has
// none, and its answer channel is the relay queue that its path drains.
struct ShareRequester {
  std::optional<session_registry::SessionHandle> session;
  std::string name;
  std::string name_key;   // lowercase_chars(name)
  std::string owner_key;  // the owner key its own shares are stored under; left out of results
  std::uint8_t level = 0;
  bool utf8 = false;
  std::optional<std::uint32_t> address;  // the address as results show it; none when unknown
  std::uint16_t data_port = 0;
  std::size_t frame_limit = 0;
  bool takes_hash_lines = false;  // the session takes NCP hash lines after each 201
};

// Where the worker's frames go, and the check made under each send permit.
struct RequesterSink {
  ShareAnswerSender frames;
  // The local requester's session; none for a remote requester.
  std::optional<session_registry::SessionHandle> session;
};

// A search (200) or browse (211) for the worker.
struct ShareQueryRequest {
  ShareQueryLimits limits;
  ShareRequester requester;
  protocol::WireMessage request;
  protocol::ShareMessage command;
  ShareRepository repository;
  std::shared_ptr<const session_registry::SessionRegistry> registry;
  std::shared_ptr<ShareWorkerPermits> permits;  // none: the worker runs without a permit
  RequesterSink sink;
  // Told the number of results sent once a search or browse has ended, before its end frame is
  // queued (so that the record is made whatever becomes of the task once the answer is out);
  // empty: nobody is told.
  std::function<void(std::uint64_t results)> completed;
  // Where a search's complete answer is kept for the same request again; none: not kept.
  std::shared_ptr<KeptSearchAnswers> kept_answers;
};

// A hash find (9274 "find") for the worker.
struct HashFindRequest {
  ShareRoot root{};
  ShareQueryLimits limits;
  ShareRequester requester;
  ShareRepository repository;
  std::shared_ptr<const session_registry::SessionRegistry> registry;
  std::shared_ptr<ShareWorkerPermits> permits;
  RequesterSink sink;
};

}  // namespace korvane::shares

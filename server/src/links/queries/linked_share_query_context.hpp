#pragma once
// The one record behind searches and browses that go beyond this server, built once at start-up
// and shared: the searches of local users still collecting remote results (the active-search
// registry), the browses under way with guild peers and for them, the request counter, the
// response timeout, the queue of the link query worker, and the link runtime (held weakly; the
// link layer fills it once it runs). It is the service record's linked share query slot.
//
// The registry is an async mutex held only while one entry is read or changed; the tables and
// the link runtime reference sit behind plain mutexes, never held across a wait. A poisoned plain
// mutex answers nothing or refuses, never crashes.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "bytes.hpp"
#include "links/queries/link_query_jobs.hpp"
#include "links/queries/share_query_frames.hpp"
#include "links/runtime/link_runtime.hpp"
#include "protocol/text/key.hpp"
#include "rt/sync/async_mutex.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/sync/sync.hpp"
#include "shares/query_launch/linked_share_query.hpp"
#include "shares/query_launch/share_query_launch.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "state/session_registry/session_id.hpp"
#include "state/session_registry/snapshots.hpp"

namespace korvane::link_queries {

class GuildQueryPeers;

// Which search of which user: the searcher's name key and three words naming the session (its
// id's two words and its generation; all 0 for a requester without a session here).
struct SearchKey {
  std::string name;
  std::array<std::uint64_t, 3> session{};
  friend bool operator==(const SearchKey&, const SearchKey&) = default;
};
struct SearchKeyHash {
  std::size_t operator()(const SearchKey& key) const noexcept;
};
SearchKey make_search_key(std::string name_key, const session_registry::SessionHandle& session);

// A request this server has open with a guild peer.
struct GuildPendingRequest {
  std::string peer;
  std::uint64_t peer_generation = 0;
  std::uint32_t request_id = 0;
  friend auto operator<=>(const GuildPendingRequest&, const GuildPendingRequest&) = default;
};

// The session a search's results are delivered to only while it is still the user's.
struct SearchSessionCheck {
  session_registry::SessionHandle session;
  session_registry::SessionProfile profile;
};

// A local user's search that still waits for remote results.
struct ActiveSearch {
  // The place kept on the result stream for the one end frame (202); taken when the search ends.
  std::optional<rt::mpsc::SendPermit<protocol::Bytes>> end_slot;
  std::optional<SearchSessionCheck> session_check;  // none: no session to check
  std::optional<rt::mpsc::Sender<protocol::Bytes>> user_queue;
  std::map<std::uint32_t, server_link::LinkGeneration> link_pending;  // link id -> generation asked
  std::set<GuildPendingRequest> guild_pending;
  std::uint64_t request_id = 0;  // also the start order: ids only grow
  std::uint64_t delivered = 0;   // saturating
  std::uint64_t limit = 0;       // results that may still be delivered; only ever lowered
  bool raw_utf8 = false;
  bool finished = false;   // the part that forwards local results is done
  bool cancelled = false;  // nothing more is delivered
  // Dropped with the entry, unsent: the relay task that waits for remote answers learns that
  // the search ended (or was replaced) and stops waiting for its deadline.
  std::optional<rt::oneshot::Sender<void>> relay_watch;
};
using ActiveSearchMap = std::unordered_map<SearchKey, ActiveSearch, SearchKeyHash>;
using ActiveSearchRegistry = rt::AsyncMutex<ActiveSearchMap>;

// The entry under the key; null when there is none.
ActiveSearch* find_active_search(ActiveSearchMap& searches, const SearchKey& key);

// Browses a guild peer's user runs here, by the case-folded name its requester is shown under
// to linked servers: at most one at a time per name.
struct InboundBrowse {
  rt::mpsc::Sender<protocol::Bytes> answers;
  std::uint64_t identity = 0;
  std::uint32_t value = 0;
};
using InboundBrowseTable = rt::Mutex<std::unordered_map<std::string, InboundBrowse>>;

// Browses of guild users that local users have under way: the requester's name key and session.
using GuildBrowseTable =
    rt::Mutex<std::map<GuildPendingRequest, std::pair<std::string, session_registry::SessionHandle>>>;

// What the linked share queries reach of the running server.
struct LinkedQueryServices {
  // The share workers for requesters beyond this server (its `where` is where tasks run).
  login_auth::ShareQueryLaunchContext launch;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users;
  session_registry::DeliveryContext delivery;  // users here, and users of linked servers through their link
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  // Whether a relayed search stops waiting for a linked server whose link is still settling, and
  // whether a browse of a user on such a link is answered with its end alone. Empty: off.
  std::function<bool()> search_settling_guard;
  std::function<bool()> browse_settling_guard;
  // The guild's peers for searches and browses; none while no guild runs.
  std::shared_ptr<GuildQueryPeers> guild;
};

inline constexpr std::chrono::seconds kRemoteResponseTimeout{90};

class LinkedShareQueryContext final : public shares::LinkedShareQuery,
                                      public std::enable_shared_from_this<LinkedShareQueryContext> {
 public:
  LinkedShareQueryContext(LinkedQueryServices services, std::uint64_t max_payload,
                          rt::mpsc::Sender<LinkQueryJob> link_queries);

  // --- The service slot ---
  rt::Awaitable<bool> relay_message_750_to_link(std::string server_name, std::string text,
                                                protocol::Bytes payload) override;
  rt::Awaitable<bool> relay_message_8033_to_link(std::string server_name, std::string text, protocol::Bytes payload,
                                                 bool payload_utf8) override;
  rt::Awaitable<void> broadcast_message_8033_to_links(std::string text, protocol::Bytes payload, bool utf8) override;
  rt::Awaitable<std::optional<shares::RemoteQueryStream>> start_remote_share_query(
      shares::RemoteQueryStart start) override;

  const LinkedQueryServices& services() const { return services_; }
  const std::shared_ptr<ActiveSearchRegistry>& registry() const { return registry_; }
  // A fresh request id: 1 first, unique across every user of the context.
  std::uint64_t next_request_id() { return request_counter_.fetch_add(1) + 1; }
  std::chrono::seconds response_timeout() const { return response_timeout_; }
  void set_response_timeout(std::chrono::seconds timeout) { response_timeout_ = timeout; }
  // The payload limit of every client frame (201, 202) built here.
  std::uint64_t max_payload() const { return max_payload_; }

  // The link runtime, replaced under the lock; none before it is set or once it is gone.
  void set_link_runtime(std::weak_ptr<server_link::LinkRuntime> runtime);
  std::shared_ptr<server_link::LinkRuntime> upgrade_link_runtime() const;

  InboundBrowseTable& inbound_browses() { return inbound_browses_; }
  GuildBrowseTable& guild_browses() { return guild_browses_; }

  // Hands a job to the link query worker without waiting.
  LinkQueryOffer offer_link_query_job(LinkQueryJob job);

 private:
  LinkedQueryServices services_;
  std::shared_ptr<ActiveSearchRegistry> registry_ = std::make_shared<ActiveSearchRegistry>();
  rt::mpsc::Sender<LinkQueryJob> link_queries_;
  InboundBrowseTable inbound_browses_;
  GuildBrowseTable guild_browses_;
  mutable rt::Mutex<std::weak_ptr<server_link::LinkRuntime>> link_runtime_;
  std::atomic<std::uint64_t> request_counter_{0};
  std::chrono::seconds response_timeout_ = kRemoteResponseTimeout;
  std::uint64_t max_payload_ = 0;
};

// The context with its link query worker started (the worker ends once the context is gone and
// its queue is drained).
std::shared_ptr<LinkedShareQueryContext> build_linked_share_query_context(LinkedQueryServices services,
                                                                          std::uint64_t max_payload);

// The context behind the service record's slot; null when the slot is empty.
std::shared_ptr<LinkedShareQueryContext> linked_query_context(const std::shared_ptr<shares::LinkedShareQuery>& slot);

// The answer queue of a guild peer's browse relayed under that name (capacity 0 counts as 1);
// none while one is open under the same name in any letter case, or on a poisoned table.
std::optional<rt::mpsc::Receiver<protocol::Bytes>> open_inbound_browse(LinkedShareQueryContext& context,
                                                                       std::string_view nickname,
                                                                       std::uint64_t identity, std::uint32_t value,
                                                                       std::size_t capacity);
void close_inbound_browse(LinkedShareQueryContext& context, std::string_view nickname);

// Hands a linked server's browse answer (a whole 212 or 213 frame, its texts in UTF-8) to the
// guild peer's browse relayed under `nickname`, when one is open and was sent on the route the
// answer came from (`identity` and `value` as the browse recorded them); false otherwise. Waits
// while the browse's queue is full.
rt::Awaitable<bool> offer_inbound_browse_answer(LinkedShareQueryContext& context, std::string_view nickname,
                                                std::uint64_t identity, std::uint32_t value, protocol::Bytes frame);

}  // namespace korvane::link_queries

#pragma once
// LinkRuntime: the one shared record of the server links. It owns this server's link identity,
// the generation counter, the link state behind the link-state lock, the directory of the link
// network behind the directory lock, how each link last ended, the addresses whose link calls
// are closed after failed proofs (behind a mutex of their own, a leaf), the locks that order every
// operation that spans several parts of the link layer, and what the start hands the link
// layer (the initial-synchronisation source, the event handler's cell, the challenge source,
// the listener context, the notice language). Built once at start-up; the rest of the server
// holds weak handles to it.
//
// Lock order (async locks, so no per-thread rank can check them): the user-sync lock first, then
// the link set-up lock or the guild relay lock (never both), then the directory lock, then the
// link-state lock, then a session's control write guard. A holder of a later lock never waits for an earlier one,
// and no link lock is awaited while the user-ownership lock is held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "links/persistence/linked_server_repository.hpp"
#include "links/runtime/link_directory.hpp"
#include "links/runtime/link_notices.hpp"
#include "links/runtime/link_sends.hpp"
#include "links/runtime/link_state.hpp"
#include "links/runtime/pending_user_publications.hpp"
#include "links/runtime/proof_throttle.hpp"
#include "links/runtime/recently_closed_links.hpp"
#include "links/sync/link_sync_hook.hpp"
#include "links/sync/link_sync_source.hpp"
#include "links/transport/link_handshake.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/async_mutex.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::open_nap_listener {
class ListenerSharedContext;
}  // namespace korvane::open_nap_listener

namespace korvane::server_link {

class LinkEventHandler;
struct OutboundLinkContext;
class LinkUserMessageRouter;
// The cell the service installs the linked-server event handler in; empty until it does.
using LinkEventHandlerCell = rt::Mutex<std::shared_ptr<LinkEventHandler>>;

// Two bytes of a secure random source, or none when it fails.
using LinkRandomSource = std::function<std::optional<std::uint16_t>()>;

inline constexpr std::string_view kLinkSoftwareName = "Korvane Server";
inline constexpr std::string_view kLinkSoftwareVersion = "1.1.6";
inline constexpr std::string_view kLinkNetworkBuild = "19";

// Reads the configured server name as it is now.
using LinkServerNameReader = std::function<std::string()>;

// What this server presents on its links. The server name is read each time a message is
// built, so a change of the configured name reaches every link.
class LinkIdentity {
 public:
  LinkIdentity(std::string software, std::string network_build, std::string extra, std::uint16_t link_id,
               LinkServerNameReader server_name);

  const std::string& software() const { return software_; }
  const std::string& network_build() const { return network_build_; }
  std::uint16_t link_id() const { return link_id_; }
  // The texts of one message, with the server name as it is now.
  server_link_transport::LinkIdentityTexts texts() const;

 private:
  std::string software_;
  std::string network_build_;
  std::string extra_;
  std::uint16_t link_id_ = 0;
  LinkServerNameReader server_name_;
};

// What a link attempt leaves to the cleanup worker when it ends without its withdrawal: the
// link's name and generation, and whether it had been published.
struct LinkCleanupRequest {
  std::string link_name;
  LinkGeneration generation = 0;
  bool published = false;
};
using LinkCleanupSender = rt::mpsc::UnboundedSender<LinkCleanupRequest>;
using LinkCleanupReceiver = rt::mpsc::Receiver<LinkCleanupRequest>;

// The bytes read and written on every link connection, counted into the server's byte totals
// (so the metric history's byte figures include the links); either may be absent.
struct LinkByteCounters {
  std::shared_ptr<std::atomic<std::uint64_t>> received;
  std::shared_ptr<std::atomic<std::uint64_t>> sent;
};

struct LinkRuntimeParts {
  std::optional<LinkIdentity> identity;
  std::uint64_t max_frame_length = 0;
  LinkTopology topology;  // the configured link names claimed
  std::vector<server_link_persistence::LinkTarget> configured_links;
  std::shared_ptr<const server_link_persistence::LinkCredentialTable> credentials;
  std::optional<db::MainDatabase> database;
  protocol_text::ProtocolLocale notice_locale = protocol_text::ProtocolLocale::JaJp;
  // What the link sessions read of the running server for an initial synchronisation; none gives
  // the unavailable source, whose every read fails.
  std::shared_ptr<LinkSyncSource> sync_source;
  // What the link sessions change local state through; none gives the inert hook until the
  // service installs its own.
  std::shared_ptr<LinkSyncHook> sync_hook;
  std::shared_ptr<LinkEventHandlerCell> event_handler;
  LinkRandomSource challenge_source;  // the challenges of the handshakes this server answers
  std::weak_ptr<open_nap_listener::ListenerSharedContext> listener_context;
  LinkByteCounters byte_counters;
  // Told the link name of each peer whose initial state was committed; none: nobody is told.
  std::function<void(std::string_view)> peer_synchronized;
};

class LinkRuntime {
 public:
  explicit LinkRuntime(LinkRuntimeParts parts);
  LinkRuntime(const LinkRuntime&) = delete;
  LinkRuntime& operator=(const LinkRuntime&) = delete;

  const std::optional<LinkIdentity>& identity() const { return identity_; }
  // The enabled linked servers as last read: at start, then after each reconcile pass of the
  // configured links (an empty list when the lock is poisoned).
  std::vector<server_link_persistence::LinkTarget> configured_links() const;
  void replace_configured_links(std::vector<server_link_persistence::LinkTarget> links);
  const std::shared_ptr<const server_link_persistence::LinkCredentialTable>& credentials() const {
    return credentials_;
  }
  // The language the link notices are rendered in.
  protocol_text::ProtocolLocale notice_locale() const { return notice_locale_; }
  const std::shared_ptr<LinkSyncSource>& sync_source() const { return sync_source_; }
  // The hook every link session changes local state through: the inert one until the service
  // installs its own. Each caller holds the handle it took for as long as its call runs.
  std::shared_ptr<LinkSyncHook> sync_hook() const { return sync_hook_.load(); }
  void install_sync_hook(std::shared_ptr<LinkSyncHook> hook);
  // The installed event handler; none before the service installs one.
  std::shared_ptr<LinkEventHandler> event_handler() const;
  // A fresh challenge value; none when the random source fails.
  std::optional<std::uint16_t> draw_challenge() const;
  const std::weak_ptr<open_nap_listener::ListenerSharedContext>& listener_context() const { return listener_context_; }
  // Where link connections count the bytes they read and write (handshakes, initial
  // synchronisation, the link writer and the frame loop alike).
  const LinkByteCounters& byte_counters() const { return byte_counters_; }
  // The main database; none for a runtime built without one (then links have no stored limit).
  const std::optional<db::MainDatabase>& database() const { return database_; }
  // The cleanup queue of every link attempt; its receiving side is taken once, by the worker.
  const LinkCleanupSender& cleanup_sender() const { return cleanup_sender_; }
  std::optional<LinkCleanupReceiver> take_cleanup_receiver();
  // The installed notice sink; none before the service installs one (the notices are dropped).
  std::shared_ptr<LinkNoticeSink> notice_sink() const { return notice_sink_.load(); }
  void install_notice_sink(std::shared_ptr<LinkNoticeSink> sink) { notice_sink_.store(std::move(sink)); }
  // What a link started on an operator's request (not by the redial loop) starts from: this
  // server's advertised name and port, the stop signal, the handshake limit. None until the start
  // installs it; links cannot be started on request before then.
  std::shared_ptr<const OutboundLinkContext> outbound_context() const { return outbound_context_.load(); }
  void install_outbound_context(std::shared_ptr<const OutboundLinkContext> context) {
    outbound_context_.store(std::move(context));
  }
  // The installed router of the user deliveries addressed here; none before the service installs
  // one (they are read and dropped).
  std::shared_ptr<LinkUserMessageRouter> user_message_router() const { return user_message_router_.load(); }
  void install_user_message_router(std::shared_ptr<LinkUserMessageRouter> router) {
    user_message_router_.store(std::move(router));
  }
  // Whether the host (ASCII letters lower-cased) is one of the configured linked servers.
  bool is_configured_host(std::string_view lowered_host) const;
  // This server's own link id; 0 without an identity.
  std::int32_t own_link_id() const { return identity_ ? identity_->link_id() : 0; }
  // The peer's initial state was committed: the link now holds what the peer holds.
  void note_peer_synchronized(std::string_view link_name) const {
    if (peer_synchronized_) peer_synchronized_(link_name);
  }

  // Callers from a larger link id whose admission under a link name is in progress. When both
  // servers dial each other at once, the dial from the larger link id wins; this server's own
  // dial to that name, which then gets no answer, gives way to it without a notice.
  void begin_larger_caller(const std::string& link_name);
  void end_larger_caller(const std::string& link_name);
  bool has_larger_caller(const std::string& link_name) const;

  // The generation of a new link attempt: never 0; past the largest value it stays there.
  LinkGeneration next_generation();

  rt::AsyncMutex<LinkState>& link_state() { return *link_state_; }
  const std::shared_ptr<rt::AsyncMutex<LinkState>>& link_state_handle() const { return link_state_; }
  rt::AsyncMutex<std::monostate>& setup_lock() { return setup_lock_; }
  rt::AsyncMutex<std::monostate>& guild_relay_lock() { return guild_relay_lock_; }
  rt::AsyncMutex<LinkServerDirectory>& directory() { return directory_; }
  rt::AsyncMutex<std::monostate>& user_sync_lock() { return user_sync_lock_; }
  // This server's users whose login or logout the lifecycle pusher has yet to publish.
  const std::shared_ptr<PendingUserPublications>& pending_user_publications() const {
    return pending_user_publications_;
  }
  RecentlyClosedLinks& recently_closed() { return recently_closed_; }
  // The addresses whose link hellos are closed after failed proofs (its own lock).
  ProofThrottle& proof_throttle() { return proof_throttle_; }

 private:
  LinkRuntime(LinkRuntimeParts parts, std::pair<LinkCleanupSender, LinkCleanupReceiver> cleanup);

  std::optional<LinkIdentity> identity_;
  // The configured links and their hosts, lower-cased, replaced together.
  struct ConfiguredLinkTable {
    std::vector<server_link_persistence::LinkTarget> links;
    std::set<std::string, std::less<>> hosts;
  };
  static ConfiguredLinkTable configured_link_table(std::vector<server_link_persistence::LinkTarget> links);

  mutable rt::Mutex<ConfiguredLinkTable> configured_;
  std::shared_ptr<const server_link_persistence::LinkCredentialTable> credentials_;
  std::optional<db::MainDatabase> database_;
  protocol_text::ProtocolLocale notice_locale_;
  std::shared_ptr<LinkSyncSource> sync_source_;
  std::shared_ptr<LinkEventHandlerCell> event_handler_;
  LinkRandomSource challenge_source_;
  std::weak_ptr<open_nap_listener::ListenerSharedContext> listener_context_;
  LinkByteCounters byte_counters_;
  std::function<void(std::string_view)> peer_synchronized_;
  mutable rt::Mutex<std::map<std::string, std::size_t, std::less<>>> larger_callers_;
  LinkCleanupSender cleanup_sender_;
  rt::Mutex<std::optional<LinkCleanupReceiver>> cleanup_receiver_;
  std::atomic<std::shared_ptr<LinkNoticeSink>> notice_sink_;
  std::atomic<std::shared_ptr<LinkUserMessageRouter>> user_message_router_;
  std::atomic<std::shared_ptr<LinkSyncHook>> sync_hook_;
  std::atomic<std::shared_ptr<const OutboundLinkContext>> outbound_context_;
  RecentlyClosedLinks recently_closed_;
  ProofThrottle proof_throttle_;
  std::atomic<LinkGeneration> next_generation_{0};
  rt::AsyncMutex<std::monostate> setup_lock_;
  rt::AsyncMutex<std::monostate> guild_relay_lock_;
  rt::AsyncMutex<LinkServerDirectory> directory_;
  std::shared_ptr<rt::AsyncMutex<LinkState>> link_state_;
  rt::AsyncMutex<std::monostate> user_sync_lock_;
  std::shared_ptr<PendingUserPublications> pending_user_publications_ = std::make_shared<PendingUserPublications>();
};

// What a link session starts from once its handshake has passed: the runtime it belongs to.
struct LinkSessionStart {
  std::shared_ptr<LinkRuntime> runtime;
};
// The start record holding this handle; the one it held before is released.
LinkSessionStart with_session_shared_handle(LinkSessionStart start, std::shared_ptr<LinkRuntime> runtime);

// The locked forms: each takes the link-state lock for one operation.
rt::Awaitable<std::uint8_t> query_link_session_dialect_locked(LinkRuntime& runtime, std::int32_t link_id,
                                                              LinkGeneration generation);
rt::Awaitable<bool> send_frame_on_link_route_locked(LinkRuntime& runtime, std::int32_t link_id,
                                                    LinkGeneration generation, std::uint32_t source_link_id,
                                                    LinkFrame frame);
rt::Awaitable<bool> link_is_busy_locked(LinkRuntime& runtime, std::int32_t link_id);
struct LockedLinkBroadcast {
  std::map<std::int32_t, LinkGeneration> synchronized_links;
  std::vector<LinkDelivery> deliveries;
};
// The broadcast prepared under the lock, with the generation of each link id served by a
// synchronized session; none when the envelope cannot be built. The caller flushes it.
rt::Awaitable<std::optional<LockedLinkBroadcast>> prepare_link_broadcast_locked(LinkRuntime& runtime,
                                                                                std::uint32_t origin_link_id,
                                                                                LinkFrame frame);

}  // namespace korvane::server_link

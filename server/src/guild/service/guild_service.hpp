#pragma once
// The guild service: the one shared object of a server run on which the guild hangs. It owns
// the local identity, the reserved name fragments, the peer table, the cluster state, the stop
// signal and the set-once slots; guild code reaches them only through the functions here. The
// start builds it (new_guild_service) and keeps it for the run; long-lived guild tasks hold it
// weakly between their steps. Lock order: identity (read before the table), peer table, cluster
// state; the fragments last, alone. No lock is held across a wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/lock_rank/lock_rank.hpp"
#include "guild/presence/guild_presence_directory.hpp"
#include "guild/service/guild_peer_table.hpp"
#include "links/presence_projection/presence_projection.hpp"
#include "links/persistence/guild_peer_rows.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/async_mutex.hpp"
#include "rt/sync/sync.hpp"
#include "rt/sync/watch.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::operation_log {
class OperationLogState;
}
namespace korvane::link_queries {
class GuildShareQueryHandler;
}

namespace korvane::link_services {
class GuildLinkBridge;
}

namespace korvane::guild {

// What the guild reads and tells of this server's own users (sessions, users of linked servers,
// reserved names, hot lists); defined by the guild's relays, filled at start-up.
struct GuildLocalServer;
// The hook into this server's offline messages and users; defined by the guild's relays.
class GuildUserRelay;
// The hook that delivers transfer messages from peers; defined by the guild's relays.
class GuildTransferSink;
// Where guild users' channel joins and text go on to the server links, and what the shared
// channels reach of this server; defined by the shared channels.
class GuildChannelLinkRelay;
struct GuildChannelRuntime;
// The sending end of the queue towards the server links; defined by the link bridge.
struct GuildLinkRelayQueue;

using server_link_persistence::GuildPeerError;
using server_link_persistence::GuildPeerErrorKind;

struct GuildLocalIdentity {
  std::string server_name;
  std::string abbreviation;  // empty when there is none
  friend bool operator==(const GuildLocalIdentity&, const GuildLocalIdentity&) = default;
};

// The identity from the settings' server name and display name: the display name is the
// abbreviation only when it passes the abbreviation rule.
GuildLocalIdentity guild_identity_from_settings(std::string_view server_name, std::string_view display_name);

// A catalog text with its CP932 form.
struct GuildOfflineText {
  std::string text;
  std::string cp932;
};

// Takes its first value and keeps it; later offers are handed back. Read without a lock.
template <class T>
class SetOnceSlot {
 public:
  // The offer back when the slot was already filled, else null.
  std::shared_ptr<T> fill(std::shared_ptr<T> offer) {
    std::shared_ptr<T> empty;
    if (value_.compare_exchange_strong(empty, offer)) return nullptr;
    return offer;
  }
  std::shared_ptr<T> get() const { return value_.load(); }

 private:
  std::atomic<std::shared_ptr<T>> value_;
};

// How long a peer's query is answered: results are taken until the window has passed, and the
// share-query provider is asked to be done by the margin before that.
struct GuildQueryTimeLimits {
  std::chrono::milliseconds window{std::chrono::seconds(60)};
  std::chrono::milliseconds margin{std::chrono::seconds(5)};
};

// The provider that answers peers' searches and browses from this server's shares, held
// weakly: its owner keeps it for the run.
struct GuildShareQuerySlot {
  std::weak_ptr<link_queries::GuildShareQueryHandler> provider;
};

// Where the service writes its diagnostic lines (without the line end); standard error when empty.
using GuildLineWriter = std::function<void(std::string_view)>;

// Starts the outbound connection task of a new peer entry (its table key and wake-up handle).
using GuildOutboundStart = std::function<void(std::string key, std::shared_ptr<rt::Notify> wake)>;

// Reads every stored peer with its key (blocking); the store's load_guild_peers_with_keys unless
// a test gives another.
using GuildPeerLoader = std::function<std::expected<std::vector<server_link_persistence::GuildPeerTarget>, GuildPeerError>(
    const db::MainDatabase&)>;

struct GuildServiceInputs {
  db::MainDatabase database;
  GuildLocalIdentity identity;
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::JaJp;
  std::size_t notice_limit = 0;  // the byte limit of the offline-message notices
  GuildLineWriter write_line;
  GuildPeerLoader load_peers;
};

class GuildService : public std::enable_shared_from_this<GuildService> {
 public:
  struct Private;
  GuildService(Private, GuildServiceInputs inputs, GuildOfflineText prefix, GuildOfflineText suffix);
  GuildService(const GuildService&) = delete;
  GuildService& operator=(const GuildService&) = delete;

  const db::MainDatabase& database() const { return database_; }
  const GuildOfflineText& offline_prefix() const { return offline_prefix_; }
  const GuildOfflineText& offline_suffix() const { return offline_suffix_; }
  std::size_t notice_limit() const { return notice_limit_; }
  // The protocol language of the texts the guild writes for this server's users.
  protocol_text::ProtocolLocale locale() const { return locale_; }
  const GuildPeerLoader& load_peers() const { return load_peers_; }
  void write_line(std::string_view line) const;

  // The peer table and the cluster state; see the lock order above.
  rt::Mutex<GuildPeerTable>& peers() { return peers_; }
  rt::Mutex<GuildClusterState>& cluster() { return cluster_; }

  // The users of the attached peers; its mutex comes after the table's and the cluster's.
  GuildPresenceDirectory& presence() { return presence_; }
  const GuildPresenceDirectory& presence() const { return presence_; }

  // Held by a reload from its load through its apply, so that no older snapshot is applied last.
  rt::AsyncMutex<std::monostate>& reload_lock() { return reload_lock_; }

  // The stop signal: false until the server stops; its sender lives here, so dropping the
  // service closes it.
  rt::watch::Receiver<bool> subscribe_stop() const { return stop_.subscribe(); }
  void raise_stop();

  // Set-once slots: the operation log, the start of outbound tasks (empty: no task starts) and
  // this server's side (empty: no local user is seen by the guild or sees its users).
  SetOnceSlot<operation_log::OperationLogState>& operation_log() { return operation_log_; }
  SetOnceSlot<const GuildOutboundStart>& outbound_start() { return outbound_start_; }
  SetOnceSlot<const GuildLocalServer>& local_server() { return local_server_; }
  const SetOnceSlot<const GuildLocalServer>& local_server() const { return local_server_; }
  // Empty: a guild private message to a user who is nowhere is not kept.
  SetOnceSlot<const GuildUserRelay>& user_relay() { return user_relay_; }
  const SetOnceSlot<const GuildUserRelay>& user_relay() const { return user_relay_; }
  // Empty: every transfer request from a peer is refused with reason 3, every answer dropped.
  SetOnceSlot<const GuildTransferSink>& transfer_sink() { return transfer_sink_; }
  // The channel runtime with this server's users: while it is empty no channel is shared.
  SetOnceSlot<const GuildChannelRuntime>& channels() { return channels_; }
  const SetOnceSlot<const GuildChannelRuntime>& channels() const { return channels_; }
  // The shared-channel ledgers: (name key of a local or link user, channel key) for the joins sent
  // to the peers, and (name key of a guild user's alias, channel key) for the joins relayed to the
  // server links. Each under its own mutex, nothing taken under it. The third holds the pairs of
  // the second that a link formed since did not learn, their channel gone here when it synced:
  // moved out of the second then, and relayed again when the channel is made here once more.
  presence_projection::PairSet& guild_memberships() { return guild_memberships_; }
  presence_projection::PairSet& link_memberships() { return link_memberships_; }
  presence_projection::PairSet& link_memberships_behind() { return link_memberships_behind_; }
  // Empty: guild users' channel joins and text stay off the server links.
  SetOnceSlot<GuildChannelLinkRelay>& channel_link_relay() { return channel_link_relay_; }
  // Empty: every search and browse of a peer ends at once with status 3.
  SetOnceSlot<const GuildShareQuerySlot>& share_query() { return share_query_; }
  // The answer window and reply margin of peers' queries (60 s and 5 s).
  rt::Mutex<GuildQueryTimeLimits>& query_time_limits() { return query_time_limits_; }
  // The server-link runtime as the guild reaches it, and the queue of what the links are told of
  // guild users; both empty while no link runtime was joined (filled once by the link bridge).
  SetOnceSlot<const std::weak_ptr<link_services::GuildLinkBridge>>& link_provider() { return link_provider_; }
  SetOnceSlot<GuildLinkRelayQueue>& link_relay() { return link_relay_; }

 private:
  friend GuildLocalIdentity read_guild_local_identity(const GuildService& service);
  friend void set_guild_local_identity(GuildService& service, GuildLocalIdentity identity);
  friend void recompute_reserved_name_fragments(GuildService& service);
  friend std::vector<std::string> reserved_name_fragments(const GuildService& service);

  const db::MainDatabase database_;
  const GuildOfflineText offline_prefix_;
  const GuildOfflineText offline_suffix_;
  const std::size_t notice_limit_;
  const protocol_text::ProtocolLocale locale_;
  const GuildLineWriter write_line_;
  const GuildPeerLoader load_peers_;
  rt::Mutex<GuildLocalIdentity> identity_;
  rt::Mutex<std::vector<std::string>> fragments_;
  rt::Mutex<GuildPeerTable> peers_;
  rt::Mutex<GuildClusterState> cluster_;
  GuildPresenceDirectory presence_;
  rt::AsyncMutex<std::monostate> reload_lock_;
  rt::watch::Sender<bool> stop_;
  rt::watch::Receiver<bool> stop_kept_;  // keeps a raised stop for later subscribers
  SetOnceSlot<operation_log::OperationLogState> operation_log_;
  SetOnceSlot<const GuildOutboundStart> outbound_start_;
  SetOnceSlot<const GuildLocalServer> local_server_;
  SetOnceSlot<const GuildUserRelay> user_relay_;
  SetOnceSlot<const GuildTransferSink> transfer_sink_;
  SetOnceSlot<const GuildChannelRuntime> channels_;
  presence_projection::PairSet guild_memberships_;
  presence_projection::PairSet link_memberships_;
  presence_projection::PairSet link_memberships_behind_;
  SetOnceSlot<GuildChannelLinkRelay> channel_link_relay_;
  SetOnceSlot<const GuildShareQuerySlot> share_query_;
  rt::Mutex<GuildQueryTimeLimits> query_time_limits_;
  SetOnceSlot<const std::weak_ptr<link_services::GuildLinkBridge>> link_provider_;
  SetOnceSlot<GuildLinkRelayQueue> link_relay_;
};

// Looks the two offline-message texts up in the locale and encodes them as CP932; when either
// cannot be encoded, writes "KORVANE_GUILD_DEGRADED error_id=relay-messages" and builds nothing.
[[nodiscard]] std::shared_ptr<GuildService> new_guild_service(GuildServiceInputs inputs);

// Both texts, copied under the lock (a poisoned lock is read all the same).
GuildLocalIdentity read_guild_local_identity(const GuildService& service);
// Replaces the identity when it differs, then recomputes the reserved name fragments; a replaced
// identity closes the live peer connections and dials their peers again at once.
void set_guild_local_identity(GuildService& service, GuildLocalIdentity identity);
// The folded server names and abbreviations known to the guild; empty while no peer is stored.
void recompute_reserved_name_fragments(GuildService& service);
std::vector<std::string> reserved_name_fragments(const GuildService& service);

// Runs f on the peer table under its mutex, with its lock rank; LockError when it is poisoned.
template <class F>
auto with_guild_peer_table(GuildService& service, F&& f) {
  lock_rank::RankGuard rank{lock_rank::LockRank::GuildPeerTable};
  return service.peers().with(std::forward<F>(f));
}

// Whether the cluster lists an ineligible server (a poisoned lock counts as ineligible).
bool guild_cluster_ineligible(GuildService& service);

// A host name that belongs to the local cluster (the inner value none) or to a connected peer's
// cluster (that peer's host name); none when it belongs to neither, or a lock is poisoned.
std::optional<std::optional<std::string>> find_same_cluster_peer(GuildService& service, std::string_view hostname);

// The peer table's key of a host name: ASCII capitals made small.
std::string guild_peer_key(std::string_view hostname);

// The service's first task: the stored peers loaded into the empty table. A failed load writes
// "KORVANE_GUILD_DEGRADED error_id=peers-load error=" and its text, and leaves the table empty.
rt::Awaitable<void> load_guild_peers(std::shared_ptr<GuildService> service);

// Reconciles the stored peers into the running table: new entries (with their outbound task),
// removed ones (closed with "peer-removed"), changed ones (closed with "peer-disabled" or
// "peer-changed", their retry state reset). Success also when the table lock is poisoned.
[[nodiscard]] rt::Awaitable<std::expected<void, GuildPeerError>> reload_guild_peers(
    std::shared_ptr<GuildService> service);

// Completes as soon as the stop value is true or its sender is gone.
rt::Awaitable<void> wait_for_guild_stop(rt::watch::Receiver<bool> stop);

// Writes back the abbreviation a peer announced in its handshake (none, "-" or an invalid one
// store the empty text), on the blocking pool; a failure writes
// "KORVANE_GUILD_DEGRADED error_id=remote-abbreviation-store". Started detached after a handshake.
rt::Awaitable<void> store_guild_remote_abbreviation(std::shared_ptr<GuildService> service, std::string hostname,
                                                    std::optional<std::string> announced);

}  // namespace korvane::guild

#pragma once
// The records of the guild peer table and cluster state: one entry per stored guild peer (its
// settings, the state of its outbound task, its live connection, how its last connection or
// attempt ended) and the servers of the local link cluster. Plain data, owned by the guild
// service under its locks (guild_service.hpp); lock order: peer table, then cluster state.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guild/queue/guild_peer_sender.hpp"
#include "guild/queue/guild_query_table.hpp"
#include "rt/sync/notify.hpp"
#include "rt/sync/watch.hpp"
#include "secret.hpp"

namespace korvane::guild {

// Which side ended a handshake or connection: this server, the network, or the peer.
enum class GuildReasonSource : std::uint8_t { Local, Network, Remote };
std::string_view guild_reason_source_word(GuildReasonSource source);

struct GuildDisconnectReason {
  std::string detail;
  GuildReasonSource source = GuildReasonSource::Local;
  std::uint64_t time = 0;  // Unix seconds; 0 before 1970
  std::uint8_t code = 0;
  // The server name the peer announced where it is not the one its row names
  // ("acceptor-name-mismatch"): the peer was renamed; empty otherwise.
  std::string announced;
};

enum class GuildDirection : std::uint8_t { Inbound, Outbound };
std::string_view guild_direction_word(GuildDirection direction);

// What a connection is asked to end with.
struct GuildCloseRequest {
  std::uint8_t code = 0;
  std::string reason;
};
using GuildCloseSender = rt::watch::Sender<std::optional<GuildCloseRequest>>;

// One stored peer as the running table holds it (the key unsealed, wiped on release).
struct GuildPeerConfig {
  std::string hostname;  // as stored
  std::string remote_abbreviation;
  protocol::SecretBytes key;
  std::optional<std::string> dial_address;
  std::uint16_t port = 0;
  bool enabled = false;
  bool auto_reconnect = false;
};

// An offline message relayed to a peer with code 10502: its sender, the recipient's nickname on
// the peer, and its text.
struct GuildPendingOfflineMessage {
  std::string sender, nick, text;
};

// A peer's connection while it is served.
struct GuildPeerConnection {
  std::string initiator_name;  // ASCII-lower-cased
  std::vector<std::uint8_t> capabilities;
  std::vector<std::string> server_list;  // the peer's cluster as its last ServerList gave it
  std::optional<GuildPeerSender> sender;   // always present once registered
  GuildCloseSender close;
  std::shared_ptr<GuildQueryTable> queries;
  // (sending nickname, target nickname) -> failure notices still to be held back.
  std::map<std::pair<std::string, std::string>, std::uint32_t> pending_failures;
  // Offline messages relayed with code 10502, newest last, kept for a RelayFailure of one of
  // them: the message then goes again as a private message, which any peer stores or delivers.
  std::deque<GuildPendingOfflineMessage> pending_offline;
  std::uint64_t generation = 0;
  std::uint64_t attach_sequence = 0;
  std::uint64_t connected_since = 0;
  GuildDirection direction = GuildDirection::Inbound;
};

struct GuildPeerEntry {
  std::optional<std::uint64_t> retry_time;
  GuildPeerConfig config;
  std::optional<GuildPeerConnection> live;
  std::optional<GuildDisconnectReason> last_close_reason;
  std::optional<std::string> last_error;
  // Wakes the entry's outbound task; a wake-up given while it is not waiting is kept.
  std::shared_ptr<rt::Notify> wake = std::make_shared<rt::Notify>();
  std::uint32_t consecutive_failures = 0;
  bool dialing = false;
  bool dialled_before = false;
  bool connect_now = false;
};

struct GuildPeerTable {
  // Keyed by the host name with ASCII capitals made small; iterated in byte order.
  std::map<std::string, GuildPeerEntry, std::less<>> entries;
  std::uint64_t next_generation = 0;
  std::uint64_t attach_sequence = 0;
};

// The servers of the local link cluster that may appear in the guild, and those whose software
// is another; eligible while the second list is empty.
struct GuildClusterState {
  std::vector<std::string> cluster_servers;
  std::vector<std::string> ineligible_servers;
};

// Sends the close request when the connection still listens.
void request_guild_close(GuildPeerConnection& connection, std::uint8_t code, std::string reason);

}  // namespace korvane::guild

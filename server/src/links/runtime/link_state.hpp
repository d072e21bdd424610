#pragma once
// The link state: the topology of the link network, the names reserved for links being set up,
// and one session record per directly linked peer, keyed by its link name. It lives behind the
// link runtime's link-state lock; the operations on it (link_sends.hpp, link_transitions.hpp,
// link_topology.hpp) are plain functions called with that lock held, and never wait.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "links/runtime/link_notices.hpp"
#include "links/runtime/offline_removal_log.hpp"
#include "wire_message.hpp"
#include "rt/sync/async_rwlock.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/sync.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::server_link {

using LinkClock = std::chrono::steady_clock;
// Tells successive sessions of one link name apart; 0 is never handed out.
using LinkGeneration = std::uint64_t;

enum class LinkDirection : std::uint8_t { Outbound = 0, Inbound = 1 };

enum class LinkSessionState : std::uint8_t {
  Registered = 0,
  InitialSync = 1,
  AwaitingCommit = 2,
  Synchronized = 3,
  Displaced = 4,
};

// A link that exchanges its initial state: what is made meanwhile waits in its outbox for the
// commit.
constexpr bool in_initial_exchange(LinkSessionState state) {
  return state == LinkSessionState::InitialSync || state == LinkSessionState::AwaitingCommit;
}

// One frame as it travels: its type and payload, whose bytes every copy shares (broadcasts,
// outboxes, forwards). The writer adds the header in the link's byte order.
using LinkFrame = protocol::WireMessage;

// The reply to a request the writer or frame loop completes.
using LinkRequestReply = protocol::Bytes;

enum class LinkOutboundKind : std::uint8_t { Frame = 0, Request = 1 };
struct LinkOutboundMessage {
  LinkOutboundKind kind = LinkOutboundKind::Frame;
  std::optional<rt::oneshot::Sender<LinkRequestReply>> reply;
  LinkClock::time_point enqueued_at;
  LinkFrame frame;
  LinkGeneration generation = 0;
};
using LinkOutboundSender = rt::mpsc::UnboundedSender<LinkOutboundMessage>;
using LinkOutboundReceiver = rt::mpsc::Receiver<LinkOutboundMessage>;

// What the writer of a session shares with the senders: the bytes queued and not yet written,
// and the overflow watch it races in every write. Senders never wait; above the cap the
// session is cut off instead.
inline constexpr std::uint64_t kLinkQueuedBytesCap = std::uint64_t{64} << 20;
struct LinkEgress {
  std::atomic<std::uint8_t> blocked{0};  // set while a write had to wait for the socket
  std::atomic<std::uint8_t> pending{0};  // set while the writer holds frames not yet written
  rt::Mutex<std::optional<LinkClock::time_point>> in_flight;
  std::atomic<std::uint64_t> queued_bytes{0};
  std::atomic<bool> overflow{false};
  rt::watch::Sender<void> overflow_signal;
  rt::watch::Receiver<void> overflow_watch;

  LinkEgress();
  // Counts a queued frame; the first time the total passes the cap, raises the overflow.
  void add_queued(std::size_t bytes);
  // The writer's part after a write.
  void subtract_written(std::size_t bytes);
};

struct LinkSessionControl {
  rt::watch::Sender<void> signal;
  LinkGeneration generation = 0;
  LinkSessionState state = LinkSessionState::Registered;
};
using LinkSessionControlLock = rt::AsyncRwLock<LinkSessionControl>;
using LinkControlWriteGuard = LinkSessionControlLock::WriteGuard;

struct LinkOutboxItem {
  LinkFrame frame;
};

struct PendingTopologyEntry {
  LinkFrame event_frame;     // 8004, 8011 or 8027
  LinkFrame delivery_frame;  // the same inside a broadcast envelope from event_id
  std::optional<LinkOutboundSender> delivery_queue;
  std::uint32_t entry_key = 0;
  std::uint32_t event_id = 0;
};

struct LinkSession {
  std::vector<PendingTopologyEntry> pending_topology;
  std::deque<LinkOutboxItem> outbox;
  LinkClock::time_point registered_at;
  std::shared_ptr<LinkSessionControlLock> control;
  rt::watch::Sender<void> state_signal;
  std::shared_ptr<LinkEgress> egress;
  LinkGeneration generation = 0;
  std::optional<LinkOutboundSender> outbound;
  std::uint8_t text_mode = 2;
  std::uint8_t dialect = 0;
  // The peer announced the change order's marker in its handshake (change_order.hpp): it reads and
  // passes on every change's order (8140, the 8020 account update's); every other peer is sent the
  // change as it always was.
  bool reads_ordered_changes = false;
  // The end this link was asked for before its connection closes: by this server of a peer it
  // asked to let the link go or told of its operator's drop or kill, or by the peer's own kill
  // (`PeerKill`). The link's end is told as that one, also when the close reaches the serving
  // first.
  std::optional<LinkEndReason> asked_end;
  LinkSessionState state = LinkSessionState::Registered;
};

// A fresh session record of a link that passed its handshake.
LinkSession new_link_session(LinkGeneration generation, std::optional<LinkOutboundSender> outbound,
                             LinkClock::time_point now = LinkClock::now());

struct PendingPeerNetwork {
  std::int32_t peer_link_id = 0;
  std::int32_t own_link_id = 0;
  std::vector<std::uint32_t> link_ids;
  std::vector<std::string> server_names;
};

struct PendingLinkPeer {
  std::optional<PendingPeerNetwork> peer_network;  // admission's reservations only
  LinkGeneration generation = 0;
  LinkDirection direction = LinkDirection::Outbound;
};

// The link network as seen through the direct peers; replaced whole at a commit.
struct LinkTopology {
  std::set<std::string> claimed_peer_names;
  std::map<std::int32_t, std::string> server_name_by_link_id;
  std::map<std::string, std::int32_t> link_id_by_peer_name;
  std::map<std::string, std::int32_t> alternate_link_id_by_peer_name;
  std::map<std::string, std::set<std::int32_t>> link_ids_by_peer;
  std::map<std::string, std::set<std::string>> names_by_peer;
  std::map<std::string, std::set<std::int32_t>> announced_ids_by_peer;
  std::map<std::string, std::set<std::string>> lowered_names_by_peer;
  std::map<std::string, std::string> peer_by_lowered_name;
};

// One server that left the network with a link, as the link status shows it.
struct LinkDeparture {
  std::string host;
  std::optional<std::string> reached_through;
  LinkEndReason reason;
  LinkClock::time_point at;
};
inline constexpr std::size_t kLinkDepartureRecords = 256;

// The status an attempt left for a configured host (link_host_status) and when it did, with the
// event that left it (none where it is not known) for the operator's reading of the outcome.
struct LinkHostStatus {
  std::uint8_t status = 0;
  LinkClock::time_point at;
  std::optional<LinkTopologyEventKind> kind;
  std::string server_name;   // linkRenamed: the name the peer announced
  // What the dial of the event called and how its login ended (kinds 1, 4 and 5), and the word of
  // the system error of a failed connection (kind 1).
  std::string called;
  LinkLoginEnd login_end = LinkLoginEnd::NoReply;
  std::string error_word;
};

// When the last refusal notice of one kind and remote address went out, and how many were held
// back since.
struct RefusalNoticeWindow {
  LinkClock::time_point delivered_at;
  std::uint64_t suppressed = 0;
};
inline constexpr std::size_t kRefusalNoticeWindows = 256;

struct LinkState {
  LinkTopology topology;
  std::map<std::string, PendingLinkPeer> pending_peers;
  std::map<std::string, LinkSession> sessions;
  std::uint64_t max_frame_length = 0;
  // The last status of each configured host (ASCII letters lower-cased); see link_host_status.
  std::map<std::string, LinkHostStatus> link_status_by_host;
  // The configured hosts (ASCII letters lower-cased) whose last handshake announced this
  // server's own server name; a handshake under another name takes the host out again.
  std::set<std::string> name_clash_hosts;
  // The newest departures, the oldest first.
  std::deque<LinkDeparture> departures;
  // By (event kind, remote address): the rate of the notices of refusals before authentication.
  std::map<std::pair<std::uint8_t, std::string>, RefusalNoticeWindow> refusal_notices;
  // The windows by the time they opened, the oldest first, so that closed ones are found
  // without a pass over all of them; an entry whose window opened again since is stale.
  std::deque<std::pair<LinkClock::time_point, std::pair<std::uint8_t, std::string>>> refusal_notice_order;
  // The offline-message removals made or applied here, for the links that form later.
  OfflineRemovalLog offline_removals;
};

// Forgets what the attempts and departures of a host left (its last status, a clash of names,
// its departures), so that a row added again under the name starts with no old outcome.
void forget_host_outcomes(LinkState& state, std::string_view host);

// The serving session of a link id: the peer the route names, then its record.
LinkSession* serving_session(LinkState& state, std::int32_t link_id, std::string* peer_name = nullptr);
// Whether the link id is the peer's own (either own-id map).
bool is_peers_own_link_id(const LinkTopology& topology, const std::string& peer, std::int32_t link_id);

// Queues a frame on a session's writer, counting its bytes; false when the queue is closed.
bool queue_link_frame(LinkOutboundSender& sender, const std::shared_ptr<LinkEgress>& egress,
                      LinkOutboundMessage message);

}  // namespace korvane::server_link

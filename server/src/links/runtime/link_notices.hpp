#pragma once
// What the link layer tells operators: the events of a link's life (an attempt, a refusal, a
// server joining behind a neighbour) as `LinkTopologyEvent`, how a link or a server behind it
// ended as `LinkCloseReason`, and the sink the service installs to render and deliver them.
// The sink lives in the command layer, which knows the operators and their user modes; the link
// layer holds it behind this interface and never waits on it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/text/key.hpp"

namespace korvane::server_link {

// In this order; each raises the operator notice of the same name.
enum class LinkTopologyEventKind : std::uint8_t {
  linkRelink = 0,
  linkConnectFailed = 1,
  linkOutbound = 2,
  linkLoggingIn = 3,
  linkRefused = 4,
  linkNoReply = 5,
  linkBadVersion = 6,
  linkMaxServers = 7,
  linkNotListed = 8,
  linkDisabled = 9,
  linkInvalidHandle = 10,
  linkInvalidIp = 11,
  linkInvalidPassword = 12,
  linkInbound = 13,
  linkThrough = 14,
  linkInvalidParent = 15,
  linkDuplicateHandle = 16,
  linkRenamed = 17,
  // A caller proved itself and got this server's answer, then closed the link before sending a
  // frame of its own: it did not take the link, for reasons only its own log tells.
  linkUntaken = 18,
  // An address's fifth failed password proof within the window: its calls are held from now on.
  linkProofHold = 19,
  // A call from an address whose calls are held, closed unanswered; at most one such notice a
  // minute for each address, with the count of those held back since the last one.
  linkProofHeld = 20,
};
inline constexpr std::size_t kLinkTopologyEventKinds = 21;

// How a dialled peer left a login unanswered, as far as the wire tells it: the listener sends no
// refusal, so the stage it closed at is all this server knows of its reason.
enum class LinkLoginEnd : std::uint8_t {
  ClosedAfterLogin = 0,  // closed before any challenge
  ClosedAfterProof = 1,  // closed once this server had answered its challenge
  NoReply = 2,           // nothing within the handshake time
};

// The host is the server the event concerns; the other members are read only by the kinds that
// carry them (reason: 1 and 4; ip: 6 to 11, 19 and 20; version: 6; limit: 7; parent_host: 14;
// parent_handle: 15; called: 1, 4, 5 and 17; login_end: 5; server_name: 17; suppressed: 6 to 11
// and 20).
struct LinkTopologyEvent {
  LinkTopologyEventKind kind = LinkTopologyEventKind::linkRelink;
  std::string host;
  std::string reason;
  // The word of the operating-system error behind a failed connection (kind 1), or of a refusal a
  // server of this build gave in words (kind 4), which the console tells in its language; empty
  // where the reason is no such error.
  std::string error_word;
  std::string ip;
  std::string version;
  std::int32_t limit = 0;
  std::string parent_host;
  std::int64_t parent_handle = 0;
  // Notices of this kind and address held back since the last one delivered.
  std::uint64_t suppressed = 0;
  // linkRenamed: the server name a dialled peer announced in place of the one its row names.
  std::string server_name;
  // The address and port a dial called ("127.0.0.2:21001", "[::1]:21001"): the LAN address when
  // the row gives one, else the host.
  std::string called;
  LinkLoginEnd login_end = LinkLoginEnd::NoReply;
};

// "127.0.0.2:21001"; an IPv6 literal in brackets.
std::string called_endpoint_text(std::string_view address, std::uint16_t port);

// The status an event leaves for its host: 0 after a connection failure, 2 after an address or
// password mismatch, 1 after any other refusal (a caller that closed its call on this server's
// answer among them); none for the kinds that leave it alone.
std::optional<std::uint8_t> link_host_status(LinkTopologyEventKind kind);

// How a link ended, as the link layer hands it on: the tag and, for some tags, a text.
enum class LinkEndKind : std::uint8_t {
  Ended = 0,               // any other end of a link
  Shutdown = 1,
  PeerWithdrawal = 2,      // the text: who asked for it
  Superseded = 3,          // replaced by a newer announcement; no notice
  OperatorDisconnect = 4,  // the text: the operator, empty for the console
  RemoteDisconnect = 5,
  Untaken = 6,             // the caller closed the link before taking it; no notice
  PeerKill = 7,            // the peer ended the link with a withdrawal sent on its own (not in an
                           // envelope): told as a lost link, and as the other server's doing
};
struct LinkEndReason {
  LinkEndKind kind = LinkEndKind::Ended;
  std::string text;
  bool told_here = false;  // OperatorDisconnect: its notice is told here, naming `text` (see link_starts.hpp)
};

// What a lost server's notice says. Lost (0) and RemoteDisconnect (5) give the plain delink
// notice, Shutdown (1) and Quiet (3) none, Requested (2) the requested delink with its actor,
// OperatorDisconnect (4) the requested delink only when asked from the console (an empty actor,
// or the console's operator with `notify` set),
// ParentLost (6) the "linked thru" notice when its notify flag is set.
enum class LinkCloseKind : std::uint8_t {
  Lost = 0,
  Shutdown = 1,
  Requested = 2,
  Quiet = 3,
  OperatorDisconnect = 4,
  RemoteDisconnect = 5,
  ParentLost = 6,
};
struct LinkCloseReason {
  LinkCloseKind kind = LinkCloseKind::Lost;
  std::string actor;   // Requested, OperatorDisconnect
  std::string parent;  // ParentLost
  bool notify = false;  // ParentLost; OperatorDisconnect: told here under its actor
};

LinkCloseReason link_close_reason(const LinkEndReason& end);

// The kind byte the recently closed record keeps for a close: 3, 4 or 5; none when the close
// is not recorded.
std::optional<std::uint8_t> recently_closed_kind(LinkCloseKind kind);

// Renders and delivers the link notices to the operators of the SERVER user mode and the
// operation log. Installed once by the service; every operation is called without any link
// lock's wait depending on it and never fails towards the caller.
class LinkNoticeSink {
 public:
  virtual ~LinkNoticeSink() = default;
  virtual void publish_link_topology_notice(protocol_text::ProtocolLocale locale, const LinkTopologyEvent& event) = 0;
  virtual void publish_link_lost_notice(protocol_text::ProtocolLocale locale, std::string_view host,
                                        const LinkCloseReason& reason) = 0;
  // A server notice text from another server (its category byte and CP932 bytes) to the local
  // sessions of the matching user mode; how many were reached.
  virtual std::size_t deliver_server_notice_text(std::uint8_t category, std::string_view text) = 0;
};

}  // namespace korvane::server_link

#pragma once
// The dispatch of a link event: its message type and route choose exactly one branch, or end
// the event at once; the branch's disposition tells the link session how to go on. The handler
// the link runtime awaits for every event is this dispatch over the branches the command layer
// installs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "links/events/link_event.hpp"
#include "links/events/link_event_branches.hpp"
#include "links/runtime/link_event_handler.hpp"
#include "rt/awaitable.hpp"

namespace korvane::link_events {

// Where the dispatch sends an event.
enum class LinkEventBranch : std::uint8_t {
  CloseLink,                // 642: the link ends, nothing else happens
  InvalidRoute,             // a type the route does not allow: one line, Applied
  BroadcastPrivateMessage,  // 205 on the broadcast route: one line, Rejected
  LinkedBanRecord,          // 8021, 8022, 8030
  PrivateMessage,
  BrowseRequest,
  SearchResults,
  RelayedPeerRequest,
  QueueLimitRelay,
  DirectBrowseRelay,
  ServerPing,
  PingAllEcho,
  RemoteVariableRequest,
  RemoteVariableReply,
  RelayedUserCommand,
  ChannelInvitation,
  ChannelFloodMuzzle,
  ChannelMemberMark,
  RegisteredAccount,
  BlockListUpdate,
  RelayedOperatorCommand,
  RelayedMuzzle,
  RelayedNuke,
  RelayedUnregister,
  RelayedRegistration,
  PrivilegedBroadcast,
  OfflineMessageEvent,
  DataPortChange,
  LinkedUserUpdate,
  SearchRequest,
};

LinkEventBranch select_link_event_branch(std::uint16_t type, LinkEventRoute route);

// Where the dispatch's own diagnostic lines go (each line ends with a line feed).
using LinkEventLog = std::function<void(std::string_view)>;

inline constexpr std::string_view kInvalidRouteLine = "KORVANE_LINK_SHARE_DROPPED error_id=invalid-command-route\n";
inline constexpr std::string_view kBroadcastPrivateMessageLine =
    "KORVANE_LINK_PRIVATE_MESSAGE_DROPPED error_id=broadcast-route\n";

// Runs the one branch of the event and answers its disposition.
rt::Awaitable<LinkEventDisposition> apply_link_event(std::shared_ptr<LinkEventBranches> branches, LinkEvent event,
                                                     LinkEventLog log);

// The link runtime's handler over the branches: its event record and results are mapped onto
// the event and dispositions here, and nowhere else.
std::shared_ptr<server_link::LinkEventHandler> new_link_event_handler(std::shared_ptr<LinkEventBranches> branches,
                                                                      LinkEventLog log);

// The event the runtime hands over, and the runtime's result for a disposition.
LinkEvent to_link_event(const server_link::LinkEventContext& context, server_link::LinkFrame frame);
server_link::LinkEventResult to_link_event_result(LinkEventDisposition disposition);

}  // namespace korvane::link_events

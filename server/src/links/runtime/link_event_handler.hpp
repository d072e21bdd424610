#pragma once
// LinkEventHandler: where the events linked servers send about users and channels (messages,
// kills, bans, channel traffic, transfers, searches) are applied to this server's own state. The
// link layer hands each such frame over with where it came from and awaits the answer before
// it reads the link's next frame, so one link's events are applied in arrival order. The
// service installs the handler in the runtime's cell; without one, the link layer passes the
// events on to the other links and applies nothing here.

#include <cstdint>
#include <string>

#include "links/runtime/link_state.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

// How the frame reached this server.
enum class LinkEventSource : std::uint8_t {
  Direct = 0,     // as itself, from the peer
  Broadcast = 1,  // unwrapped from a broadcast envelope
  Relayed = 2,    // unwrapped from a relay envelope addressed here
};

struct LinkEventContext {
  LinkEventSource source = LinkEventSource::Direct;
  std::uint32_t link_id = 0;  // the frame's link id, or the relay's source link id
  LinkGeneration generation = 0;
  std::uint8_t flags = 0;
};

enum class LinkEventResult : std::uint8_t {
  Accepted = 0,             // applied; a broadcast goes on to the other links
  AcceptedNotPassedOn = 1,  // applied; it goes no further
  Violation = 2,            // the peer broke the protocol: the link ends
  NotApplied = 3,           // nothing applied; it goes no further
  AcceptedForOwnKind = 4,   // applied; a broadcast goes on only to the links of peers of this build
};

class LinkEventHandler {
 public:
  virtual ~LinkEventHandler() = default;
  // Dropping the returned task before it finishes must leave nothing behind: the handler owns
  // whatever state it needs.
  virtual rt::Awaitable<LinkEventResult> handle_link_event(LinkEventContext context, LinkFrame frame) = 0;
};

// A user delivery (8100) addressed to this server: the message for one user here, from the
// server `source_link_id` through the link session `generation`, its texts UTF-8 when `utf8`.
struct LinkUserDelivery {
  std::uint32_t source_link_id = 0;
  LinkGeneration generation = 0;
  bool utf8 = false;
  std::string user;  // in the link's encoding
  LinkFrame message;
};

// Where user deliveries go once the service installs it; the link reads its next frame after
// the delivery was handed on.
class LinkUserMessageRouter {
 public:
  virtual ~LinkUserMessageRouter() = default;
  virtual rt::Awaitable<void> route_user_message(LinkUserDelivery delivery) = 0;
  // The link session of that generation was withdrawn: whatever waits for its answers ends.
  // Never waits for a user: it is told under the link set-up lock.
  virtual rt::Awaitable<void> link_withdrawn(LinkGeneration) { co_return; }
};

}  // namespace korvane::server_link

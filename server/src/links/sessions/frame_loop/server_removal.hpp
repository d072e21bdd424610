#pragma once
// Servers that leave the network as a linked peer reports it: an 8004 names a server that lost
// its link, an 8027 comes from a server that withdraws. Either takes that server, and every
// server reached only through it, out of the directory, the topology and the local state. When
// the server is the peer itself, the peer's link is withdrawn and ends; a server behind the peer
// goes with its subtree, the change's fan-out telling every other link once, and the link goes
// on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "links/runtime/link_directory.hpp"
#include "links/runtime/link_state.hpp"
#include "links/sessions/frame_loop/live_link_context.hpp"
#include "links/sessions/intake/initial_state_intake.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

// The link id of the server a name means under the peer (the peer itself by either of its
// names in any letter case, else the first server behind it the name matches); none when the
// peer's entry is missing or of another generation, or nothing matches.
std::optional<std::int32_t> resolve_removed_server(const LinkServerDirectory& directory, const std::string& peer,
                                                   LinkGeneration generation, std::string_view name);
// Whether the peer's entry of this generation is that link id or announces it behind the peer.
bool peer_announces_link_id(const LinkServerDirectory& directory, const std::string& peer, LinkGeneration generation,
                            std::int32_t link_id);
// The peer's own announcement or the one behind it with that link id; null when neither.
const ServerAnnouncement* find_announcement_under_peer(const LinkServerDirectory& directory, const std::string& peer,
                                                       std::int32_t link_id);

struct RemovedSubtree {
  std::vector<std::int32_t> link_ids;  // the named server first, then the rest ascending
  std::vector<RemovedServer> removed;
};
// The server behind the peer and every server announced with it as an ancestor, taken out of
// the copy; none, the copy unchanged, when the peer announces no such server.
std::optional<RemovedSubtree> remove_server_subtree(LinkServerDirectory& copy, const std::string& peer,
                                                    std::int32_t link_id);

struct RouteDetach {
  bool refused = false;
  bool detached = false;
  friend bool operator==(const RouteDetach&, const RouteDetach&) = default;
};
// On the locked state: refused unless the peer's session of this generation is synchronized and
// routes the link id; the peer's own id is left as it is; any other id routed through the peer
// is taken off its routes.
RouteDetach detach_peer_route(LinkState& state, const std::string& peer, LinkGeneration generation,
                              std::int32_t link_id);

// The result of a removal notice.
enum class RemovalResult : std::uint8_t {
  Accepted = 0,     // a server behind the peer is gone; the link goes on
  PeerRemoved = 1,  // the peer itself was withdrawn; the link ends
  Refused = 2,      // the notice does not fit; the link ends
};

struct RemovalNotice {
  std::optional<std::string> reason_text;
  std::optional<std::int32_t> route_link_id;  // the 8004's envelope origin; none for an 8027
  LinkFrame frame;                            // the 8004 or 8027 as received
  std::int32_t subject_link_id = 0;
};
rt::Awaitable<RemovalResult> remove_remote_server(LiveLinkContext context, RemovalNotice notice);

// The frame loop's side of the two notices.
rt::Awaitable<LinkFrameOutcome> handle_remote_disconnect(LiveLinkContext context, const LinkFrame& frame,
                                                         LinkFrameTag tag);
rt::Awaitable<LinkFrameOutcome> handle_server_withdrawal(LiveLinkContext context, const LinkFrame& frame,
                                                         LinkFrameTag tag);

}  // namespace korvane::server_link

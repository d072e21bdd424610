#pragma once
// The server messages of a synchronized link: a server announced through the peer (8011) joins
// the directory and the topology as reached through the peer, displacing a direct link that
// held the same host and link id; an alias (8029) renames the peer or a server behind it, and
// the peer's own alias is kept for its configured row only once it was applied. Both come only
// in broadcast envelopes; any other form, or a change that does not fit, ends the link.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "links/runtime/link_directory.hpp"
#include "links/runtime/link_state.hpp"
#include "links/sessions/frame_loop/live_link_context.hpp"
#include "links/sessions/intake/initial_state_intake.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

// Why an announcement through the peer cannot be taken.
inline constexpr std::uint8_t kAnnouncementWithoutPeer = 0;      // the peer has no direct entry
inline constexpr std::uint8_t kAnnouncementUnknownParent = 1;    // its parent is not the peer or behind it
inline constexpr std::uint8_t kAnnouncementDuplicateHandle = 2;  // its link id is announced already
inline constexpr std::uint8_t kAnnouncementAcceptable = 255;
std::uint8_t classify_server_announcement(const LinkServerDirectory& directory, const std::string& peer,
                                          const ServerAnnouncement& announcement);

struct AnnouncedViaPeer {
  std::optional<std::string> replaced;  // the direct link the announcement displaced
  std::vector<RemovedServer> removed;   // that link's records
};
// The announcement appended to the peer's servers of the copy; a direct entry of the same host
// and link id is taken out first. None, the copy unchanged, unless the announcement classifies
// as acceptable.
[[nodiscard]] std::optional<AnnouncedViaPeer> announce_server_via_peer(LinkServerDirectory& copy,
                                                                       const std::string& peer,
                                                                       const ServerAnnouncement& announcement);

// The server routed through the peer in the topology; false when the peer is not claimed or the
// link id is routed already.
[[nodiscard]] bool add_server_via_peer(LinkTopology& topology, const std::string& peer, std::int32_t link_id,
                                       const std::string& server_name);

rt::Awaitable<LinkFrameOutcome> handle_live_server_announcement(LiveLinkContext context, const LinkFrame& frame,
                                                                LinkFrameTag tag);
rt::Awaitable<LinkFrameOutcome> handle_live_server_alias(LiveLinkContext context, const LinkFrame& frame,
                                                         LinkFrameTag tag);

}  // namespace korvane::server_link

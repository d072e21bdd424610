#pragma once
// The directory changes a peer's announcements make: at the commit of its initial state, the
// servers it announced become the servers reached through it (displacing a direct link that
// held one of their link ids) and its catch-up (what changed while it awaited the commit) is
// taken out; at the commit and later, an alias names the peer or a server behind it. Each works
// on a copy of the directory taken under the directory lock; the caller installs the copy only
// when its whole change holds. None of them waits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "links/runtime/link_directory.hpp"

namespace korvane::server_link {

struct ServersViaChange {
  std::vector<RemovedServer> removed;   // of the displaced direct servers first, then the peer's dropped ones
  std::vector<std::string> displaced;   // the direct servers the announcements displaced, in name order
};

// None, the copy to be discarded, when the peer has no direct entry, an announcement's parent is
// neither the peer nor announced before it, a link id repeats, or another peer already
// announces one of the link ids.
[[nodiscard]] std::optional<ServersViaChange> record_servers_via(LinkServerDirectory& copy, const std::string& peer,
                                                                 std::vector<ServerAnnouncement> announcements);

// False when the peer's direct entry is missing or of another generation, or the link id is
// neither the peer's own nor announced through it.
[[nodiscard]] bool apply_server_alias(LinkServerDirectory& copy, const std::string& peer, LinkGeneration generation,
                                      std::int32_t link_id, std::string alias, std::uint8_t alias_flag);

// One change the peer still has to hear: the link id of the server it comes from and its message.
struct CatchUpMessage {
  std::int32_t source_link_id = 0;
  LinkFrame frame;
};
// The peer's catch-up record taken out of the copy: the changes that still hold, in the order
// they were first recorded. Empty without a record.
std::vector<CatchUpMessage> take_peer_catch_up(LinkServerDirectory& copy, const std::string& peer);

}  // namespace korvane::server_link

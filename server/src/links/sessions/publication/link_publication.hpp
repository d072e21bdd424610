#pragma once
// A direct link joins and leaves the network's directory here. Publication, once the link's own
// initial state went out, records the peer as a direct server and moves its session on to await
// its topology commit; withdrawal, once the link ended, takes the peer and every server behind
// it out and displaces its session. Both prepare the change on a copy of the directory, tell
// the other links about it (the synchronized ones at once, the ones awaiting their commit
// through pending topology entries), and install the copy only when the link-state side held;
// a failure changes nothing and sends nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "links/runtime/link_directory.hpp"
#include "links/runtime/link_notices.hpp"
#include "links/runtime/link_runtime.hpp"
#include "links/runtime/link_sends.hpp"
#include "links/runtime/link_state.hpp"
#include "links/runtime/link_transitions.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

inline constexpr std::uint16_t kLinkServerWithdrawalType = 8027;

// One change to announce: a server's announcement (none for a removal), the message that
// carries it, the link id it is about and the link id of the server making it.
struct LinkChangeItem {
  std::optional<ServerAnnouncement> announcement;
  LinkFrame message;
  std::int32_t subject_link_id = 0;
  std::int32_t source_link_id = 0;
};

struct PreparedLinkChange {
  std::optional<std::vector<PendingTopologyTarget>> pending_entries;
  LinkFanout fanout;
};

// The peer as a direct server of the copy, and the servers it replaces: an earlier entry of the
// name first (without a second text), then everything announced through the name. None, the
// copy unchanged, when another server already holds the announcement's link id.
[[nodiscard]] std::optional<std::vector<RemovedServer>> record_direct_server(LinkServerDirectory& copy,
                                                                             const std::string& link_name,
                                                                             LinkGeneration generation,
                                                                             const ServerAnnouncement& announcement);

// The entries of each listed peer whose session awaits its commit: each item in its broadcast
// envelope from its source; a later item for the same subject replaces the earlier one. None
// when an item is not a topology message (8004, 8011, 8027) or an envelope does not fit.
[[nodiscard]] std::optional<std::vector<PendingTopologyTarget>> prepare_pending_topology_entries(
    LinkState& state, std::span<const std::string> peers, std::span<const LinkChangeItem> items,
    std::uint64_t max_frame_length);

// Records the change for the peers awaiting their commit (but the excluded) and prepares its
// messages for the synchronized ones, each in a broadcast envelope from its source link id; none
// when any part fails.
[[nodiscard]] std::optional<PreparedLinkChange> prepare_link_change(LinkServerDirectory& copy, LinkState& state,
                                                                    const std::vector<std::string>& excluded,
                                                                    std::span<const LinkChangeItem> items);

// Queues every message on every target; a closed queue drops its message. Needs no lock.
void deliver_link_fanout(LinkFanout fanout, LinkClock::time_point now = LinkClock::now());

// The caller holds the link set-up lock. False, nothing changed, when the link id is taken,
// the session is gone, of another generation or not in its initial synchronisation, or the
// change cannot be built.
rt::Awaitable<bool> publish_link(LinkRuntime& runtime, ServerAnnouncement announcement, std::string link_name,
                                 LinkGeneration generation, std::int32_t source_link_id);

// The close procedure of a link: true when this call took the peer out of the directory; false
// (the cleanup worker's turn) when the entry is missing or of another generation, no removal
// message can be made, or the session cannot be displaced. Without a ready message the removal
// is an 8004 of the peer's host from this server.
rt::Awaitable<bool> withdraw_link(LinkRuntime& runtime, std::string link_name, LinkGeneration generation,
                                  LinkEndReason reason, std::optional<LinkFrame> ready_removal = std::nullopt,
                                  std::optional<std::int32_t> ready_source_link_id = std::nullopt);

}  // namespace korvane::server_link

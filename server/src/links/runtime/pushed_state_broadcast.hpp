#pragma once
// The broadcasts of pushed user state: a login, logout, port, speed, consent, points or account
// change that this server (or the console) publishes to every linked server. The message is
// wrapped in a broadcast envelope from the given origin and queued on each session: at once for
// a synchronized session, in its outbox for one still exchanging its initial state (sent after
// that state, when it becomes synchronized). Called with the link-state lock held; never waits.

#include <array>
#include <cstdint>
#include <optional>

#include "links/runtime/link_state.hpp"

namespace korvane::server_link {

inline constexpr std::uint8_t kLinkBroadcastQueued = 0xff;
inline constexpr std::uint8_t kLinkBroadcastTooLong = 0;

// The message in one envelope for every session; kLinkBroadcastTooLong, nothing queued, when the
// envelope would exceed the state's frame limit.
std::uint8_t broadcast_to_links(LinkState& state, std::int32_t origin_link_id, LinkFrame message);

// One envelope per peer dialect (SlavaNap24, Korvane, SlavaNap23, FaceNap, in that order); a
// dialect without a frame gets nothing. kLinkBroadcastTooLong, nothing queued, when any envelope
// would exceed the frame limit.
using LinkDialectFrames = std::array<std::optional<LinkFrame>, 4>;
std::uint8_t broadcast_by_dialect(LinkState& state, std::int32_t origin_link_id, LinkDialectFrames frames);

// A user record encoded for each dialect that carries one; SlavaNap23 peers read the SlavaNap24 form.
struct OnlineUserVariants {
  LinkFrame slavanap24;
  LinkFrame korvane;
  LinkFrame facenap;
};
std::uint8_t broadcast_online_user_variants(LinkState& state, std::int32_t origin_link_id, OnlineUserVariants frames);

// A points update for the two dialects that carry points.
struct PointsVariants {
  LinkFrame korvane;
  LinkFrame facenap;
};
std::uint8_t broadcast_points_variants(LinkState& state, std::int32_t origin_link_id, PointsVariants frames);

// A frame that only Korvane peers understand.
std::uint8_t broadcast_to_korvane_links(LinkState& state, std::int32_t origin_link_id, LinkFrame frame);
// The same with a second form for the Korvane peers that read orders (`korvane-order1`): they are
// sent `ordered`, the others `plain`.
std::uint8_t broadcast_to_korvane_links_ordered(LinkState& state, std::int32_t origin_link_id, const LinkFrame& plain,
                                                const LinkFrame& ordered);

// Appends a frame to a session's outbox, counting its bytes against the session's queue cap as
// a queued frame does.
void append_link_outbox(LinkSession& session, LinkFrame frame);

}  // namespace korvane::server_link

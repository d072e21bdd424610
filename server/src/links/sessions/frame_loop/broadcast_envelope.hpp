#pragma once
// Broadcast envelopes (8003) on the frame loop's side: an envelope is taken only from the
// neighbour through which its origin is reached, so a copy arriving any other way is dropped,
// and what is taken is passed on to every other synchronized neighbour, never back. The forward
// list is built under the link-state lock and sent after it is released, only when the inner
// frame's handling accepted it. Also the route check of a frame that came as itself, and the
// fan-out of a frame this server passes on from its own link id.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "links/runtime/link_sends.hpp"
#include "links/runtime/link_state.hpp"
#include "links/transport/link_text_codec.hpp"

namespace korvane::server_link {

inline constexpr std::uint16_t kLinkBroadcastType = 8003;

using LinkForwardList = std::vector<LinkDelivery>;

// What the copies for neighbours whose links still form are made from, once the frame was
// handled here. Such a copy waits in that session's outbox and goes out in order after the
// neighbour's state is committed: the state this server sent it may have been read before the
// handling ended, so without it the neighbour would never learn what the frame carries. Which
// neighbours those are is known only after the handling, since a link may register and read its
// state meanwhile; the ones synchronized at the unwrap already have their copy in the forward list.
struct HeldBroadcast {
  LinkFrame envelope;
  std::int32_t route = 0;
  std::uint8_t source_dialect = 0;
  bool list_row = false;
  bool sync_registered = false;
  std::vector<std::pair<std::string, LinkGeneration>> forwarded;
  // Set when the frame's handling passes it on to peers of this build only.
  bool own_kind_only = false;
};

struct UnwrappedBroadcast {
  LinkFrame inner;
  std::int32_t link_id = 0;  // the origin the envelope names
  LinkForwardList forward;
  // The places in `forward` of the copies for peers of another kind, left out when the frame's
  // handling passes it on to peers of this build only.
  std::vector<std::size_t> other_kinds;
  // Present when some other neighbour was not synchronized at the unwrap.
  std::optional<HeldBroadcast> held;
};

enum class BroadcastRefusal : std::uint8_t {
  Discard = 0,           // logged and skipped; the link goes on
  Violation = 1,         // the session was replaced: the link ends
  RelayedUnchanged = 2,  // passed on as it came, nothing to handle here
};

// Called with the link-state lock held. `copy_sync_rows` lets initial-list rows (8023 to 8026)
// be copied on; only targets of the peer's dialect class get them. Each copy is adapted to its
// target's kind from the peer's: the received envelope when the frame suits the target as it
// is, a new envelope from the same origin around the adapted frame, or nothing.
// `sync_registered` is the link option that lets registered accounts travel.
[[nodiscard]] std::expected<UnwrappedBroadcast, BroadcastRefusal> unwrap_broadcast_envelope(
    LinkState& state, const std::string& peer, LinkGeneration generation, const LinkFrame& envelope,
    bool copy_sync_rows, bool sync_registered, LinkClock::time_point now = LinkClock::now());

// Whether the route of a link id leads through the named neighbour.
[[nodiscard]] bool route_leads_to(const LinkState& state, std::int32_t link_id, const std::string& peer);

// The peer's own link id when its session carries the generation, awaits its commit or is
// synchronized, and that id is routed; none otherwise (the link ends).
[[nodiscard]] std::optional<std::int32_t> check_direct_link_route(const LinkState& state, const std::string& peer,
                                                                  LinkGeneration generation);

// The frame in an envelope from the own link id for every synchronized session but the
// excluded one, in name order, adapted to each session's kind from `source` (the kind the frame
// is in); none when the envelope does not fit the frame limit.
[[nodiscard]] std::optional<LinkForwardList> build_broadcast_fanout(LinkState& state, std::int32_t own_link_id,
                                                                    const LinkFrame& frame, const std::string& excluded,
                                                                    server_link_transport::LinkDialect source,
                                                                    bool sync_registered);
// As build_broadcast_fanout, and a copy in the outbox of every other session still in its
// initial exchange, which goes out once that neighbour's state is committed: what this server
// passes on of a peer's state it has just committed may be missing from the state that neighbour
// was sent, since that state may have been read before. A neighbour still registering gets
// none: the state it will be sent is read later. Called with the link-state lock held.
[[nodiscard]] std::optional<LinkForwardList> build_broadcast_fanout_holding_forming(
    LinkState& state, std::int32_t own_link_id, const LinkFrame& frame, const std::string& excluded,
    server_link_transport::LinkDialect source, bool sync_registered);
// The same envelope for one session only: the one that carries the route to `link_id`, when it
// is synchronized under `generation` (a correction sent back towards the server it concerns).
// An empty list when there is no such session or its kind cannot take the frame; none when the
// envelope does not fit the frame limit.
std::optional<LinkForwardList> build_broadcast_towards(LinkState& state, std::int32_t own_link_id,
                                                       const LinkFrame& frame, std::int32_t link_id,
                                                       LinkGeneration generation);


// This server's own message, in an envelope from the own link id adapted to each kind from
// `source`, in the outbox of every session still in its initial exchange: it goes out once that
// neighbour's state is committed, since the state sent to it may have been read before the
// message was made. Called with the link-state lock held; false, nothing held, when the
// envelope does not fit the frame limit.
bool hold_own_broadcast_for_forming_links(LinkState& state, std::int32_t own_link_id, const LinkFrame& frame,
                                          server_link_transport::LinkDialect source);

// The forward list without the copies at the places `other_kinds` names.
[[nodiscard]] LinkForwardList own_kind_copies(LinkForwardList forward, const std::vector<std::size_t>& other_kinds);

// Queues every copy without waiting; a closed queue loses only its copy.
void send_forward_list(LinkForwardList forward);

// Called with the link-state lock held, when `inner` (the frame of the envelope `held` was
// unwrapped from) was accepted: every other neighbour not copied at the unwrap gets its copy in
// its outbox while its link is still in its initial exchange, or in its queue once synchronized;
// a neighbour still registering gets none, since the state it will be sent is read later.
void hold_link_copies(LinkState& state, const std::string& peer, const LinkFrame& inner, const HeldBroadcast& held);

}  // namespace korvane::server_link

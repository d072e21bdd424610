#pragma once
// The send, query and broadcast operations on the locked link state: what other subsystems call
// to reach a linked server. Each is a plain function on the state the caller locked; frames
// for many sessions are prepared as deliveries and queued after the lock is released
// (flush_link_outbox), so a slow writer never holds up the link state.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "links/runtime/link_state.hpp"

namespace korvane::server_link {

// A session is young for this long after it was registered: requests wait it out.
inline constexpr std::chrono::seconds kLinkSettleTime{60};

struct LinkDelivery {
  LinkOutboundSender sender;
  std::shared_ptr<LinkEgress> egress;
  LinkGeneration generation = 0;
  LinkFrame frame;
};

struct LinkRequestSent {
  rt::oneshot::Receiver<LinkRequestReply> reply;
  rt::watch::Receiver<void> state_changes;
};
enum class LinkRequestRefusal : std::uint8_t { Busy = 1, NoRoute = 2, Closed = 3 };
using LinkRequestOutcome = std::variant<LinkRequestSent, LinkRequestRefusal>;

// 2 (unknown) unless the serving session has the generation and is synchronized.
std::uint8_t query_link_session_dialect(LinkState& state, std::int32_t link_id, LinkGeneration generation);
// The frame through `peer` to the server of the link id: unchanged when that is the peer
// itself, in a relay envelope from `source_link_id` for a server behind it; none when the
// envelope does not fit.
std::optional<LinkFrame> frame_for_route(const LinkState& state, const std::string& peer, std::int32_t link_id,
                                         std::uint32_t source_link_id, LinkFrame frame);
// The frame as it is to the peer itself, in a relay envelope to a server behind it.
bool send_frame_on_link_route(LinkState& state, std::int32_t link_id, LinkGeneration generation,
                              std::uint32_t source_link_id, LinkFrame frame);
LinkRequestOutcome send_link_request(LinkState& state, std::int32_t link_id, LinkGeneration generation,
                                     std::uint32_t origin_link_id, LinkFrame frame,
                                     LinkClock::time_point now = LinkClock::now());
// Whether the serving session of the link id with this generation is to a peer of this very
// build (it reads what only this build sends).
bool link_peer_is_own_build(LinkState& state, std::int32_t link_id, LinkGeneration generation);
// The withdrawal request (8027) to a peer of this build, which takes it whether its session is
// young or its writer still busy (it then waits behind what is queued); the session keeps `end`
// as the end it was asked for.
LinkRequestOutcome send_withdrawal_to_own_build(LinkState& state, std::int32_t link_id, LinkGeneration generation,
                                                std::uint32_t origin_link_id, LinkFrame frame, LinkEndReason end,
                                                LinkClock::time_point now = LinkClock::now());
// The kill's withdrawal (8027) to the peer of the link id itself, on its own (the peer ends the
// link on it) and whether its session is young or its writer busy; the reply comes once the
// writer wrote it. The session keeps `end` as the end it was asked for.
LinkRequestOutcome send_link_kill(LinkState& state, std::int32_t link_id, LinkGeneration generation, LinkFrame frame,
                                  LinkEndReason end, LinkClock::time_point now = LinkClock::now());
bool link_is_busy(LinkState& state, std::int32_t link_id, LinkClock::time_point now = LinkClock::now());
bool peer_name_is_claimable(const LinkState& state, const std::string& name);
// 0 free, 1 pending or live, 2 reached through another peer.
std::uint8_t peer_name_in_use(const LinkState& state, const std::string& name);

// One broadcast envelope for every synchronized session (Korvane ones only for an address
// ban); none when the envelope does not fit.
[[nodiscard]] std::optional<std::vector<LinkDelivery>> prepare_link_broadcast(LinkState& state,
                                                                              std::uint32_t origin_link_id,
                                                                              LinkFrame frame);
// The same for the synchronized sessions of Korvane peers only: what other dialects cannot
// take, such as the registered-account update.
[[nodiscard]] std::optional<std::vector<LinkDelivery>> prepare_korvane_link_broadcast(LinkState& state,
                                                                                      std::uint32_t origin_link_id,
                                                                                      LinkFrame frame);
struct LinkFanout {
  std::vector<LinkFrame> frames;
  std::vector<std::pair<LinkGeneration, LinkOutboundSender>> targets;
};
[[nodiscard]] std::optional<LinkFanout> prepare_link_fanout(LinkState& state, std::vector<LinkFrame> messages,
                                                            const std::vector<std::string>& excluded);
struct LinkRouteMessage {
  LinkOutboundMessage message;
  LinkOutboundSender sender;
  std::shared_ptr<LinkEgress> egress;
};
[[nodiscard]] std::optional<LinkRouteMessage> prepare_link_route_message(LinkState& state, std::int32_t link_id,
                                                                         LinkGeneration generation,
                                                                         std::uint32_t source_link_id,
                                                                         LinkFrame frame);
[[nodiscard]] std::optional<std::vector<LinkDelivery>> prepare_link_envelope(LinkState& state,
                                                                             std::uint32_t origin_link_id,
                                                                             LinkFrame frame, std::int32_t link_id,
                                                                             LinkGeneration generation);
// Queues each delivery in order; a closed queue drops its frame. Needs no lock.
void flush_link_outbox(std::vector<LinkDelivery> deliveries);

}  // namespace korvane::server_link

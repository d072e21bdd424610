#pragma once
// Link traffic for one server of the network: a frame for a user attached to another server
// (8100) and the operators' server pings (10120). Each goes along the route of the link state to
// the neighbour that carries it, in a relay envelope (8007) when the target lies behind that
// neighbour, and only on the link session of the generation the caller names. Nothing waits on
// a queue: a closed one turns the send into a failure.

#include <cstdint>
#include <string>
#include <vector>

#include "links/runtime/link_runtime.hpp"
#include "links/services/link_service_types.hpp"
#include "rt/awaitable.hpp"
#include "wire_message.hpp"

namespace korvane::link_services {

// The message for the user on the server of that link id, its nickname written in the link's
// text encoding (false on a link whose encoding is not known yet). True when queued.
rt::Awaitable<bool> deliver_to_remote_user(server_link::LinkRuntime& runtime, std::string nickname,
                                           LinkGeneration generation, std::int32_t link_id,
                                           protocol::WireMessage message);

// A server ping from this server to each target, stamped with the sender's millisecond clock.
rt::Awaitable<LinkSendResult> ping_linked_servers(server_link::LinkRuntime& runtime,
                                                  std::vector<LinkRecipient> targets, std::uint32_t sent_time);

// The ping-all form, carrying the user and the channel the answers go to, each written in the
// target link's text encoding (CP932 unless the link speaks UTF-8).
rt::Awaitable<LinkSendResult> send_ping_all_request(server_link::LinkRuntime& runtime,
                                                    std::vector<LinkRecipient> targets, std::uint32_t sent_time,
                                                    std::string user, std::string channel);

}  // namespace korvane::link_services

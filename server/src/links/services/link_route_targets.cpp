#include "links/services/link_route_targets.hpp"

#include <utility>

#include "links/runtime/link_sends.hpp"

namespace korvane::link_services {

LinkRecipient resolve_recipient(server_link::LinkState& state, LinkRecipient recipient) {
  if (recipient.generation != 0) return recipient;
  const server_link::LinkSession* session = server_link::serving_session(state, recipient.link_id);
  if (session != nullptr) recipient.generation = session->generation;
  return recipient;
}

bool send_to_recipient(server_link::LinkState& state, LinkRecipient recipient, std::int32_t own_link_id,
                       server_link::LinkFrame frame) {
  const LinkRecipient serving = resolve_recipient(state, recipient);
  if (serving.generation == 0) return false;
  return server_link::send_frame_on_link_route(state, serving.link_id, serving.generation,
                                               static_cast<std::uint32_t>(own_link_id), std::move(frame));
}

}  // namespace korvane::link_services

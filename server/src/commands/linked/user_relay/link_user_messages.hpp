#pragma once
// Messages a linked server routes to one user of this server inside a user delivery: private
// messages, pings and pongs, notices and browse answers (`route_link_user_message`), and the
// transfer answers that go to the session a request came from (`relay_p2p_from_link`). A private
// message, ping or pong whose sender is not a user of the link it came through reaches nobody.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/linked/user_relay/linked_private_messages.hpp"
#include "commands/linked/user_relay/response_plans.hpp"
#include "commands/transfers/linked_answers/linked_answers.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "links/runtime/link_event_handler.hpp"
#include "rt/awaitable.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "wire_message.hpp"

namespace korvane::linked_user_relay {

struct LinkUserMessageContext {
  LinkedMessageContext messages;
  ResponsePlanContext browses;
  // The browses of requesters that are not client sessions; none: there are none.
  std::shared_ptr<p2p_transfer::LinkedBrowseWaits> console_routes;
  // The relayed searches of local users, which stop waiting for a withdrawn link; none: none.
  std::shared_ptr<link_queries::LinkedShareQueryContext> searches;
  // Hand a ping, pong or data-port error for a user who is not here on (the link it came through,
  // its type, sender, target, the value the link passed, the rest of the text), and a transfer
  // answer (the link, target, type, text); true when taken. Empty: such messages go no further.
  std::function<bool(const LinkSource&, std::uint16_t, std::string_view, std::string_view, std::uint32_t,
                     std::string_view)>
      relay_ping;
  std::function<bool(const LinkSource&, std::string_view, std::uint16_t, std::string_view)> relay_transfer;
};

// The identity a browse plan keeps of its link.
p2p_transfer::LinkIdentity link_identity_of(const LinkSource& source);

// `user` is the target's name as the link sent it (in its encoding).
rt::Awaitable<session_registry::DeliveryOutcome> route_link_user_message(LinkUserMessageContext context,
                                                                         LinkSource source, std::uint32_t value,
                                                                         std::string user,
                                                                         protocol::WireMessage message);

// Only 204, 206, 501, 607, 609 and 642; each selected session gets the text in its own encoding.
rt::Awaitable<session_registry::DeliveryOutcome> relay_p2p_from_link(LinkUserMessageContext context, LinkSource source,
                                                                     std::string user, protocol::WireMessage message);

// Whether a routed message of this type is a transfer answer (relay_p2p_from_link's).
bool is_p2p_answer_type(std::uint16_t type);

// What the link runtime hands the user deliveries addressed here to: transfer answers to
// relay_p2p_from_link, everything else to route_link_user_message.
std::shared_ptr<server_link::LinkUserMessageRouter> new_link_user_message_router(LinkUserMessageContext context);

// The browse plans the router's answers go to; none for a router this module did not make.
std::optional<ResponsePlanContext> browse_plans_of_router(const server_link::LinkUserMessageRouter* router);

// A local session of the name ended: the browse and the search it still had under way through
// the router's links end here, with no answer to the session (it is gone). Nothing for a router
// this module did not make.
rt::Awaitable<void> end_linked_requests_of_ended_session(std::shared_ptr<server_link::LinkUserMessageRouter> router,
                                                         std::string nickname,
                                                         session_registry::SessionHandle session);

}  // namespace korvane::linked_user_relay

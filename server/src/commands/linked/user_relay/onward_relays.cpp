#include "commands/linked/user_relay/onward_relays.hpp"

#include <utility>
#include <variant>

#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "wire_text.hpp"

namespace korvane::linked_user_relay {
namespace {

rt::Awaitable<void> hand_on(session_registry::DeliveryContext delivery, session_registry::DeliveryTarget target,
                            protocol::WireMessage message) {
  (void)co_await session_registry::deliver_to_user(delivery, std::move(target), std::move(message));
}

}  // namespace

bool relay_to_linked_user(const OnwardRelayContext& context, std::uint64_t arrived_through, std::string_view user,
                          std::uint16_t type, std::string_view text) {
  if (!context.start || !context.lookup.registry || !context.lookup.directory || !context.lookup.link_route_hook) {
    return false;
  }
  auto resolved = user_lookup::resolve_user_with_server(context.lookup, user);
  if (!resolved || !*resolved) return false;
  auto& found = **resolved;
  const auto* remote = std::get_if<user_lookup::RemoteTerminal>(&found.terminal);
  if (!remote || remote->user.link == arrived_through) return false;
  auto payload = protocol::encode_wire_text(text, found.text_flag == 1);
  if (!payload) return false;
  protocol::WireMessage message{type, std::move(*payload)};
  context.start(hand_on(context.lookup.delivery(), user_lookup::delivery_target_of(std::move(found.terminal)),
                        std::move(message)));
  return true;
}

}  // namespace korvane::linked_user_relay

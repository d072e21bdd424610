#include "commands/offline_messages/offline_link_relay.hpp"

#include <utility>

namespace korvane::offline_messages {

rt::Awaitable<bool> LinkOfflineRelay::relay_operation(std::string user_name, OfflineOperation operation,
                                                      std::string argument_text) {
  auto broadcaster = privileged_link_broadcast::upgrade_link_broadcaster(links_.get());
  if (!broadcaster) co_return true;
  // Mode 0: this server's own change, flooded to every linked server.
  privileged_link_broadcast::LinkSendRequest request{.text = std::move(user_name),
                                                      .tail = std::move(argument_text),
                                                      .message_type = static_cast<std::uint16_t>(operation),
                                                      .mode = 0};
  const auto sent = co_await broadcaster->send_link_request(std::move(request));
  co_return sent.has_value();
}

}  // namespace korvane::offline_messages

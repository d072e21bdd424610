#include "guild/relay/guild_offline_relay.hpp"

#include "guild/relay/guild_message_relays.hpp"
#include "guild/service/guild_service.hpp"

namespace korvane::guild {

rt::Awaitable<bool> GuildOfflineRelay::relay_operation(std::string, offline_messages::OfflineOperation,
                                                       std::string) {
  co_return true;
}

bool GuildOfflineRelay::keeps_recipient(std::string_view recipient) const {
  const auto service = service_.lock();
  if (!service) return false;
  auto target = service->presence().resolve_guild_target(recipient);
  return target && target->has_value();
}

bool GuildOfflineRelay::hand_over_write(std::string_view sender, std::string_view recipient, std::string_view text) {
  const auto service = service_.lock();
  return service && relay_offline_message_to_guild(*service, sender, recipient, text);
}

}  // namespace korvane::guild

#include "guild/relay/guild_user_relay.hpp"

#include <iostream>

namespace korvane::guild {

rt::Awaitable<void> GuildUserRelay::store_relayed_offline_message(std::string sender, std::string recipient,
                                                                  std::string text) const {
  if (enabled_ && !enabled_->load(std::memory_order_relaxed)) co_return;
  if (!services_ || !services_->database) {
    const std::string_view line = "KORVANE_MSGSERV_DEGRADED no-database";
    if (services_ && services_->write_line) {
      services_->write_line(line);
    } else {
      std::cerr << line << '\n' << std::flush;
    }
    co_return;
  }
  std::string relay_payload = recipient + " " + text;
  offline_messages::MsgServWrite write{std::move(sender), std::move(recipient), std::move(text),
                                       protocol::Bytes::from_string(std::move(relay_payload)), true, false};
  // The answers are MsgServ's notices for a local writer; a guild sender is told by the peer's
  // failure answer instead.
  (void)co_await offline_messages::write_msgserv_message(services_, std::move(write));
}

}  // namespace korvane::guild

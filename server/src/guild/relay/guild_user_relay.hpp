#pragma once
// The hook through which the guild reaches this server's offline messages: a guild user's
// private message to a user who is nowhere here is kept for that user, through the same capped
// write as a local sender's, under the guild user's alias. Start-up installs it in the service's
// slot once the offline-message services exist.

#include <atomic>
#include <memory>
#include <string>

#include "commands/offline_messages/offline_message_commands.hpp"
#include "rt/awaitable.hpp"
#include "settings/control/live_cells.hpp"

namespace korvane::guild {

class GuildUserRelay {
 public:
  // `enabled`: the offline-message service's switch; none counts as on.
  GuildUserRelay(offline_messages::SharedOfflineServices services,
                 std::shared_ptr<open_nap_settings::SharedFlag> enabled)
      : services_(std::move(services)), enabled_(std::move(enabled)) {}

  // Nothing while the service is off; "KORVANE_MSGSERV_DEGRADED no-database" without a store. A
  // write the caps refuse stores nothing. No confirmation goes back: no route leads to a guild
  // user's name.
  rt::Awaitable<void> store_relayed_offline_message(std::string sender, std::string recipient, std::string text) const;

 private:
  offline_messages::SharedOfflineServices services_;
  std::shared_ptr<open_nap_settings::SharedFlag> enabled_;
};

}  // namespace korvane::guild

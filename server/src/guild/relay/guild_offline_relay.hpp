#pragma once
// The guild's side of this server's offline-message service. A guild keeps each user's offline
// messages on the user's own server: a local write for a user of a guild peer goes to that peer
// as an offline message, which the peer keeps in the user's mailbox (never delivers as it comes,
// even to a user who has just logged in there), and is not stored here. The writer was told
// "Message stored." and hears nothing more of it. The peers keep no copy of this server's mailboxes, so a local
// delete or clear has nothing to tell them. The guild runtime installs it in the service's relay
// slot; it holds the guild service weakly.

#include <memory>
#include <string>
#include <string_view>

#include "commands/offline_messages/offline_message_commands.hpp"
#include "rt/awaitable.hpp"

namespace korvane::guild {

class GuildService;

class GuildOfflineRelay final : public offline_messages::OfflineOperationRelay {
 public:
  explicit GuildOfflineRelay(std::weak_ptr<GuildService> service) : service_(std::move(service)) {}

  rt::Awaitable<bool> relay_operation(std::string user_name, offline_messages::OfflineOperation operation,
                                      std::string argument_text) override;
  // A user the presence directory knows, or a name qualified with a peer's abbreviation.
  bool keeps_recipient(std::string_view recipient) const override;
  // Queued to the peer that keeps the recipient's mailbox; false when the peer takes no private
  // messages now or the sender cannot be named to it.
  bool hand_over_write(std::string_view sender, std::string_view recipient, std::string_view text) override;

 private:
  std::weak_ptr<GuildService> service_;
};

}  // namespace korvane::guild

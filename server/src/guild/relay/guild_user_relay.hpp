#pragma once
// The hook through which the guild reaches this server's users and offline messages:
// - a relayed client message from a peer's user (invitation, queue limit, data-port error,
//   direct browse, ping, pong) delivered to the user here it names, answered with a failure
//   reason when it could not be;
// - a guild user's private message to a user who is nowhere here, kept for that user through
//   the same capped write as a local sender's, under the guild user's alias.
// Start-up installs it in the service's slot once the services it reaches exist.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commands/offline_messages/offline_message_commands.hpp"
#include "commands/transfers/link_forwards/link_forwards.hpp"
#include "guild/presence/guild_presence_directory.hpp"
#include "guild/wire/guild_message.hpp"
#include "rt/awaitable.hpp"
#include "settings/control/live_cells.hpp"

namespace korvane::p2p_transfer {
class ReturnRouteTable;
}
namespace korvane::queue_limit {
struct QueueLimitRelayContext;
}
namespace korvane::channel_membership {
struct ChannelRegistry;
}

namespace korvane::guild {

class GuildService;

// The reasons a relayed client message is answered with.
inline constexpr std::uint8_t kRelayNotDelivered = 1;
inline constexpr std::uint8_t kRelayIgnored = 2;
inline constexpr std::uint8_t kRelayChannelUnreadable = 3;
inline constexpr std::uint8_t kRelayUnencodable = 7;
inline constexpr std::uint8_t kRelayUnbuildable = 8;
inline constexpr std::uint8_t kRelayNoDisplayName = 11;
inline constexpr std::uint8_t kRelayChannelNotShared = 12;
inline constexpr std::uint8_t kRelayFirewalled = 16;

// One relayed client message as the dispatch hands it on.
struct GuildRelayDelivery {
  RelayedBody body;
  GuildRemoteUser origin;  // the sending guild user
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  std::uint8_t slot = 0;
};

// What the deliveries reach besides the service's local side; each absent one makes its step
// find nothing (no route table: the requester's every session; no channels: every channel is
// unknown here; no queue-limit context: sizes are 0).
struct GuildRelayHandles {
  std::shared_ptr<p2p_transfer::ReturnRouteTable> routes;
  std::shared_ptr<const queue_limit::QueueLimitRelayContext> queue_limits;
  std::shared_ptr<const channel_membership::ChannelRegistry> channels;
  // Direct browses between a guild user and a user of a linked server; none: no server links.
  std::shared_ptr<link_forwards::LinkRuntimeCell> links;
};

class GuildUserRelay {
 public:
  // `enabled`: the offline-message service's switch; none counts as on.
  GuildUserRelay(offline_messages::SharedOfflineServices services,
                 std::shared_ptr<open_nap_settings::SharedFlag> enabled, GuildRelayHandles handles = {})
      : services_(std::move(services)), enabled_(std::move(enabled)), handles_(std::move(handles)) {}

  // Nothing while the service is off; "KORVANE_MSGSERV_DEGRADED no-database" without a store. A
  // write the caps refuse stores nothing. No confirmation goes back: no route leads to a guild
  // user's name.
  rt::Awaitable<void> store_relayed_offline_message(std::string sender, std::string recipient, std::string text) const;

  // Delivers to the user here the body names; none when delivered, else the failure reason for
  // the peer. A direct browse for a user of a linked server goes over its link under the
  // origin's alias; the other messages do not reach such users through the guild (reason 1).
  rt::Awaitable<std::optional<std::uint8_t>> deliver_relayed_message(const GuildService& service,
                                                                     GuildRelayDelivery delivery) const;

 private:
  offline_messages::SharedOfflineServices services_;
  std::shared_ptr<open_nap_settings::SharedFlag> enabled_;
  GuildRelayHandles handles_;
};

}  // namespace korvane::guild

#pragma once
// The link layer as the rest of the server reaches it. The link runtime implements these
// interfaces; start-up installs weak handles to it in slots of the server context, the user
// delivery and the guild service, and a caller upgrades the handle for one call: nothing means
// the link layer is unavailable (not running, or already gone), and nothing is sent.
//
// Every operation moves its arguments into the coroutine it returns; it runs only while
// awaited, so a handle dropped before it is awaited sends nothing and takes no lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "links/services/link_service_types.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "rt/sync/watch.hpp"
#include "storage/accounts/link_sync/link_account_record.hpp"

namespace korvane::link_services {

// The operations every subsystem calls, in slot order. Four of them (the privileged relay, the
// remote ban text, the channel flood muzzle and the port or speed change) are written here over
// flood_client_message.
class LinkRuntimeService {
 public:
  virtual ~LinkRuntimeService() = default;

  // 0-2: connect, remove and disconnect linked servers.
  virtual rt::Awaitable<ConnectAnswer> connect_linked_server(std::string target) = 0;
  virtual rt::Awaitable<RemoveOutcome> remove_linked_server(std::string host) = 0;
  virtual rt::Awaitable<DisconnectAnswer> disconnect_linked_server(std::string name, std::string actor,
                                                                   std::uint8_t kill) = 0;
  // 3-7: snapshots of the registry.
  virtual rt::Awaitable<std::vector<LinkRegistryPair>> list_registry_pairs() = 0;
  virtual rt::Awaitable<std::vector<std::string>> attached_user_keys() = 0;
  virtual rt::Awaitable<std::vector<LinkedServerRow>> linked_server_rows() = 0;
  virtual rt::Awaitable<std::vector<AttachedUserRecord>> attached_user_records() = 0;
  virtual rt::Awaitable<std::vector<RegistrySessionRow>> registry_with_sessions() = 0;
  // 8: a registered account (8020).
  virtual rt::Awaitable<LinkFloodResult> flood_registered_account(accounts::LinkAccountRecord account) = 0;
  // 9: a client's privileged command as "<sender> <payload>": the payload decoded as UTF-8 when
  // `utf8`, else as strict CP932 (a payload that does not decode is 1); from_link 1 sends
  // nothing. 0 when flooded.
  rt::Awaitable<std::uint8_t> relay_privileged_command(std::uint16_t type, std::string sender,
                                                       protocol::Bytes payload, bool utf8, std::uint8_t from_link);
  // 10: a server notice text for operators (8015) of a notice category.
  virtual rt::Awaitable<LinkFloodResult> flood_server_notice(std::uint8_t category, std::string text) = 0;
  // 11: a remote ban text (8014).
  rt::Awaitable<LinkFloodResult> flood_remote_ban_text(std::string text);
  // 12: a local member joined (400, with 8010 and 8009 for the set flags) or parted (401).
  virtual rt::Awaitable<LinkFloodResult> flood_channel_membership(bool join, std::string nickname,
                                                                  std::string channel, bool channel_operator,
                                                                  bool voice) = 0;
  // 13: the server muzzled a flooder in a channel (8028 "<channel> <nickname>").
  rt::Awaitable<LinkFloodResult> flood_channel_flood_muzzle(std::string channel, std::string nickname);
  // 14: a message of the type with payload "<first> <second>" (either alone when the other is
  // empty) to every linked server; relay mode 1 sends nothing and answers 0 servers.
  virtual rt::Awaitable<LinkFloodResult> flood_client_message(std::uint16_t type, std::string first,
                                                              std::string second, std::uint8_t relay_mode) = 0;
  // 15: "<first> <second>" to the recipients: one of them by its route, several or `flood` to
  // every linked server, none: nothing.
  virtual rt::Awaitable<LinkRelayResult> relay_text_message(std::uint16_t type, std::string first,
                                                            std::string second,
                                                            std::vector<LinkRecipient> recipients, bool flood) = 0;
  // 16: as 15 with "<first> " and a client's payload: from a UTF-8 client (`utf8`) its first
  // `converted_prefix` bytes are converted to CP932 and the rest copied; else copied whole.
  virtual rt::Awaitable<LinkRelayResult> relay_transcoded_message(std::uint16_t type, std::string first,
                                                                  protocol::Bytes payload, bool utf8,
                                                                  std::size_t converted_prefix,
                                                                  std::vector<LinkRecipient> recipients,
                                                                  bool flood) = 0;
  // 17: a user's data port (kind 0, 613) or link speed (kind 1, 625) set by `actor`:
  // "<actor> <target> <value>".
  rt::Awaitable<LinkFloodResult> flood_port_or_speed_change(std::string actor, std::string target,
                                                            std::uint32_t value, std::uint8_t kind);
  // 18: every route, in link id order.
  virtual rt::Awaitable<std::vector<LinkRoutePair>> list_link_routes() = 0;
  // 19, 20: server pings (10120) along the routes of the targets; the ping-all form carries the
  // user and the channel to answer.
  virtual rt::Awaitable<LinkSendResult> ping_linked_servers(std::vector<LinkRecipient> targets,
                                                            std::uint32_t sent_time) = 0;
  virtual rt::Awaitable<LinkSendResult> send_ping_all_request(std::vector<LinkRecipient> targets,
                                                              std::uint32_t sent_time, std::string user,
                                                              std::string channel) = 0;
};

// The second slot: the runtime's listing items joined with the registry (empty while the
// listing flag is off).
class LinkRegistryListing {
 public:
  virtual ~LinkRegistryListing() = default;
  virtual rt::Awaitable<std::vector<FilteredRegistryRow>> list_filtered_registry_rows() = 0;
};

// What the guild service asks of the links, in slot order.
class GuildLinkBridge {
 public:
  virtual ~GuildLinkBridge() = default;
  virtual rt::Awaitable<std::vector<LinkedServerRow>> linked_server_rows() = 0;
  // A guild user as 8013, by link dialect; a link still exchanging its initial state gets it in
  // its backlog. True when announced.
  virtual rt::Awaitable<bool> announce_guild_user(GuildUserRecord user) = 0;
  // The guild user under that alias is gone: its removal (as for a user of this server who
  // leaves) to every linked server. True when given to the links.
  virtual rt::Awaitable<bool> withdraw_guild_user(std::string alias) = 0;
  virtual rt::Awaitable<bool> flood_ban_text(std::string text) = 0;
  // A guild member's join or part, without the operator and voice messages.
  virtual rt::Awaitable<LinkFloodResult> relay_channel_membership(bool join, std::string nickname,
                                                                  std::string channel) = 0;
  // A guild member's channel text ("<first> <second>") to the servers of the destinations (the
  // channel's members known through links), routed as a local member's channel text is: none,
  // nothing is sent.
  virtual rt::Awaitable<LinkRelayResult> relay_guild_text_message(std::uint16_t type, std::string first,
                                                                  std::string second,
                                                                  std::vector<LinkRecipient> destinations) = 0;
  // A subscription that fires whenever the link cluster changes (a server linked or lost, as
  // linked_server_rows then tells); it is closed once the runtime is gone.
  virtual rt::Awaitable<rt::watch::Receiver<void>> watch_cluster_changes() = 0;
};

// Wallop texts for the operators of every linked server (8015, category 0), the 8015 built
// within `length_bound`. The number of servers reached; 0 when nothing was sent.
class LinkWallopRelay {
 public:
  virtual ~LinkWallopRelay() = default;
  virtual rt::Awaitable<std::size_t> flood_wallop_text(std::string text, std::size_t length_bound) = 0;
};

// A slot holding a weak handle, the same form as the other link slots of the server context (so
// that a header can name it without this one). The setter replaces (and releases) the previous
// handle under the slot's own mutex; a caller upgrades it for one call and never holds the mutex
// across a wait.
template <class Interface>
using LinkServiceSlot = rt::Mutex<std::weak_ptr<Interface>>;

template <class Interface>
void install_link_service(LinkServiceSlot<Interface>& slot, std::weak_ptr<Interface> handle) {
  std::weak_ptr<Interface> previous;
  (void)slot.with([&](std::weak_ptr<Interface>& held) { previous = std::exchange(held, std::move(handle)); });
}

// The live service; none when the slot is missing, empty or poisoned, or the runtime is gone.
template <class Interface>
std::shared_ptr<Interface> upgrade_link_service(LinkServiceSlot<Interface>* slot) {
  if (slot == nullptr) return nullptr;
  auto held = slot->with([](std::weak_ptr<Interface>& weak) { return weak.lock(); });
  return held ? std::move(*held) : nullptr;
}

using LinkRuntimeServiceSlot = LinkServiceSlot<LinkRuntimeService>;
using LinkRegistryListingSlot = LinkServiceSlot<LinkRegistryListing>;
using GuildLinkBridgeSlot = LinkServiceSlot<GuildLinkBridge>;
using LinkWallopRelaySlot = LinkServiceSlot<LinkWallopRelay>;

// One call through a slot: the operation's answer, or none when the link layer is unavailable
// (then nothing ran). The strong handle keeps the runtime alive until the operation ends.
//   auto answer = co_await call_link_service(slot.get(), &LinkRuntimeService::list_link_routes);
template <class Interface, class Result, class... Parameters, class... Arguments>
rt::Awaitable<std::optional<Result>> call_link_service(LinkServiceSlot<Interface>* slot,
                                                       rt::Awaitable<Result> (Interface::*operation)(Parameters...),
                                                       Arguments... arguments) {
  std::shared_ptr<Interface> service = upgrade_link_service(slot);
  if (!service) co_return std::nullopt;
  Result result = co_await ((*service).*operation)(std::move(arguments)...);
  co_return std::optional<Result>(std::move(result));
}

}  // namespace korvane::link_services

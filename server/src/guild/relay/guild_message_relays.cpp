#include "guild/relay/guild_message_relays.hpp"

#include "cp932.hpp"
#include "guild/channels/guild_shared_channels.hpp"
#include "guild/relay/guild_presence_queries.hpp"
#include "guild/service/guild_peer_sends.hpp"
#include "guild/wire/guild_decoder.hpp"
#include "guild/wire/guild_encoder.hpp"
#include "guild/wire/guild_fields.hpp"
#include "name_key.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "utf8.hpp"

namespace korvane::guild {
namespace {

constexpr std::uint8_t kIm = 1;

// A sender that may be relayed: a guild token that is no guild user's alias.
bool relayable_sender(const GuildService& service, std::string_view sender) {
  if (!is_valid_guild_token(sender)) return false;
  return service.presence().alias_in_use(encoding::lowercase_chars(sender)) == NameUse::Free;
}

// A RelayedMessage of the slot's code to the named peer, when its connection announced the slot's
// capability; the address and port go out for the direct-browse slots (3 and 4) only.
bool relay_to_guild_peer(GuildService& service, std::string_view sender, const std::string& peer_name,
                         std::uint8_t slot, const RelayedBody& body, std::uint32_t address, std::uint16_t port) {
  if (!relayable_sender(service, sender)) return false;
  const auto capability = guild_relay_slot_capability(slot);
  if (!capability) return false;
  auto peer = find_capable_guild_peer(service, peer_name, *capability);
  if (!peer) return false;
  const bool browse = slot == 3 || slot == 4;
  const GuildMessage message =
      RelayedMessage{read_guild_local_identity(service).server_name, kGuildRelayCodes[slot], std::string(sender),
                     browse ? address : 0, browse ? port : std::uint16_t{0}, format_relayed_body(body)};
  return queue_guild_message_to_peer(service, peer_name, *peer, message);
}

// A PrivateMessage to the peer's user `nick`, when the peer's connection announced im.
bool private_message_to_peer(GuildService& service, const GuildTarget& destination, std::string_view sender,
                             std::string_view text, bool suppress_failure) {
  auto handle = with_guild_peer_table(service, [&](GuildPeerTable& table) -> std::optional<GuildPeerSender> {
    auto entry = table.entries.find(destination.peer);
    if (entry == table.entries.end() || !entry->second.live || !entry->second.live->sender) return std::nullopt;
    GuildPeerConnection& live = *entry->second.live;
    if (std::ranges::find(live.capabilities, kIm) == live.capabilities.end()) return std::nullopt;
    if (suppress_failure) {
      auto key = std::pair(std::string(sender), destination.nick);
      auto pending = live.pending_failures.find(key);
      if (pending != live.pending_failures.end()) {
        ++pending->second;
      } else if (live.pending_failures.size() < kGuildPendingFailurePairs) {
        live.pending_failures.emplace(std::move(key), 1);
      }
    } else if (!live.pending_failures.empty()) {
      live.pending_failures.erase(std::pair(std::string(sender), destination.nick));
    }
    return *live.sender;
  });
  if (!handle || !*handle) return false;
  const std::string server_name = read_guild_local_identity(service).server_name;
  auto frame = frame_guild_private_message(server_name, destination.nick, sender, text);
  return frame && queue_guild_frame_to_peer(service, destination.peer, **handle, std::move(*frame));
}

}  // namespace

bool relay_private_message_to_guild(GuildService& service, std::string_view sender, std::string_view target,
                                    std::string_view text, bool suppress_failure) {
  if (!relayable_sender(service, sender)) return false;
  auto resolved = service.presence().resolve_guild_target(target);
  if (!resolved || !*resolved) return false;
  return private_message_to_peer(service, **resolved, sender, text, suppress_failure);
}

bool relay_client_message_to_guild(GuildService& service, std::string_view sender, const GuildRemoteUser& target,
                                   std::uint8_t slot, const RelayedBody& body, std::uint32_t address,
                                   std::uint16_t port) {
  return relay_to_guild_peer(service, sender, target.peer, slot, body, address, port);
}

bool relay_offline_message_to_guild(GuildService& service, std::string_view sender, std::string_view recipient,
                                    std::string_view text) {
  if (!relayable_sender(service, sender)) return false;
  auto resolved = service.presence().resolve_guild_target(recipient);
  if (!resolved || !*resolved) return false;
  const GuildTarget keeper = **resolved;
  auto handle = with_guild_peer_table(service, [&](GuildPeerTable& table) -> std::optional<GuildPeerSender> {
    auto entry = table.entries.find(keeper.peer);
    if (entry == table.entries.end() || !entry->second.live || !entry->second.live->sender) return std::nullopt;
    GuildPeerConnection& live = *entry->second.live;
    const auto& capabilities = live.capabilities;
    if (std::ranges::find(capabilities, kIm) == capabilities.end() ||
        std::ranges::find(capabilities, kMsgservCapability) == capabilities.end()) {
      return std::nullopt;
    }
    live.pending_offline.push_back(GuildPendingOfflineMessage{std::string(sender), keeper.nick, std::string(text)});
    if (live.pending_offline.size() > kGuildPendingOfflineMessages) live.pending_offline.pop_front();
    return *live.sender;
  });
  if (!handle) return false;
  // A peer that does not keep relayed offline messages takes the private message, which it
  // stores for a user who is not online there; its failure answer is held back, since the writer
  // was told that the message is stored.
  if (!*handle) return private_message_to_peer(service, keeper, sender, text, true);
  const GuildMessage message =
      RelayedMessage{read_guild_local_identity(service).server_name, kGuildRelayCodes[kGuildOfflineMessageSlot],
                     std::string(sender), 0, 0, format_relayed_body(RelayedUserNotice{keeper.nick, std::string(text)})};
  return queue_guild_message_to_peer(service, keeper.peer, **handle, message);
}

bool resend_offline_message_as_private(GuildService& service, std::string_view peer_key, std::uint64_t generation,
                                       const std::string& sender, const std::string& nick) {
  auto taken = with_guild_peer_table(service, [&](GuildPeerTable& table) -> std::optional<std::string> {
    auto entry = table.entries.find(peer_key);
    if (entry == table.entries.end() || !entry->second.live || entry->second.live->generation != generation) {
      return std::nullopt;
    }
    auto& pending = entry->second.live->pending_offline;
    const auto found = std::ranges::find_if(pending, [&](const GuildPendingOfflineMessage& message) {
      return message.sender == sender && message.nick == nick;
    });
    if (found == pending.end()) return std::nullopt;
    std::string text = std::move(found->text);
    pending.erase(found);
    return text;
  });
  if (!taken || !*taken) return false;
  return private_message_to_peer(service, GuildTarget{std::string(peer_key), nick}, sender, **taken, true);
}

bool relay_queue_limit_to_guild(GuildService& service, std::string_view sender, std::string_view downloader,
                                std::string_view filename, std::optional<std::uint64_t> limit) {
  constexpr std::uint8_t kQueueLimitSlot = 1;
  auto user = find_guild_user_with_capability(service, downloader, kQueueLimitSlot);
  if (!user) return false;
  return relay_client_message_to_guild(service, sender, *user, kQueueLimitSlot,
                                       RelayedQueueLimit{user->nick, std::string(filename), limit}, 0, 0);
}

bool relay_direct_browse_to_guild(GuildService& service, std::string_view sender, std::string_view target,
                                  bool accept, std::uint32_t address, std::uint16_t port) {
  const std::uint8_t slot = accept ? 4 : 3;
  auto user = find_guild_user_with_capability(service, target, slot);
  if (!user) return false;
  return relay_client_message_to_guild(service, sender, *user, slot, RelayedDirectBrowse{user->nick}, address, port);
}

bool relay_user_notice(GuildService& service, std::string_view sender, std::string_view target, std::uint16_t code,
                       std::optional<std::string> text) {
  if (code != 626 && code != 751 && code != 752) return false;
  const std::uint8_t slot = *map_guild_relay_code(code);
  auto user = find_guild_user_with_capability(service, target, slot);
  if (!user) return false;
  return relay_client_message_to_guild(service, sender, *user, slot, RelayedUserNotice{user->nick, std::move(text)},
                                       0, 0);
}

bool relay_user_notice_to_guild(GuildService* service, std::string_view sender, std::string_view target,
                                std::uint16_t code, const std::optional<std::string>& payload, bool utf8) {
  if (service == nullptr) return false;
  std::optional<std::string> text;
  if (payload) {
    if (utf8) {
      if (!encoding::is_valid_utf8(*payload)) return false;
      text = *payload;
    } else {
      auto decoded = encoding::decode_cp932_text(*payload);
      if (!decoded) return false;
      text = std::move(*decoded);
    }
  }
  return relay_user_notice(*service, sender, target, code, std::move(text));
}

GuildInviteResult relay_channel_invite_to_guild(GuildService& service, std::string_view inviter,
                                                std::string_view target, std::string_view channel) {
  constexpr std::uint8_t kInviteSlot = 0;
  auto user = find_guild_user_with_capability(service, target, kInviteSlot);
  if (!user) return GuildInviteResult::NotGuildUser;
  const auto runtime = service.channels().get();
  if (!runtime || !runtime->channels) return GuildInviteResult::NotPossible;
  auto found = channel_membership::find_channel_by_name(runtime->channels->registry, channel);
  if (!found) service.write_line("KORVANE_GUILD_DEGRADED error_id=shared-channel");
  if (!found || !*found) return GuildInviteResult::NotPossible;
  if (user->channels.contains((*found)->key)) return GuildInviteResult::AlreadyMember;
  const bool relayed = relay_client_message_to_guild(service, inviter, *user, kInviteSlot,
                                                     RelayedChannelInvite{user->nick, (*found)->name}, 0, 0);
  return relayed ? GuildInviteResult::Relayed : GuildInviteResult::NotPossible;
}

}  // namespace korvane::guild

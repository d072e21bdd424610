#include "guild/relay/guild_presence_queries.hpp"

#include <array>
#include <set>

#include "guild/channels/guild_shared_channels.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "guild/service/guild_peer_sends.hpp"
#include "guild/wire/guild_fields.hpp"
#include "name_key.hpp"

namespace korvane::guild {
namespace {

constexpr std::array<std::uint8_t, 8> kSlotCapability{0, 4, 4, 2, 2, 1, 1, 1};
static_assert(kSlotCapability.size() == kGuildRelayCodes.size());

bool shown_bare(const GuildRemoteUser& record) {
  return record.display_name && encoding::same_name_key(*record.display_name, record.nick);
}

// The server name of the peer table's entry for the peer; none when it is gone.
std::optional<std::string> peer_server_name(GuildService& service, const std::string& peer) {
  auto found = with_guild_peer_table(service, [&](const GuildPeerTable& table) -> std::optional<std::string> {
    auto entry = table.entries.find(peer);
    if (entry == table.entries.end()) return std::nullopt;
    return entry->second.config.hostname;
  });
  return found ? *found : std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> guild_relay_slot_capability(std::uint8_t slot) {
  if (slot >= kSlotCapability.size()) return std::nullopt;
  return kSlotCapability[slot];
}

bool guild_presence_has_nick(const GuildService& service, std::string_view nickname) {
  return service.presence().display_name_in_use(encoding::lowercase_chars(nickname)) != NameUse::Free;
}

bool guild_presence_entry_exists(const GuildService& service, std::string_view name) {
  auto target = service.presence().resolve_guild_target(name);
  return target && *target;
}

bool is_guild_name(GuildService& service, std::string_view name) {
  auto found = service.presence().find_guild_user(name);
  if (found && *found) return true;
  if (!name.ends_with(')')) return false;
  const std::size_t open = name.rfind('(');
  if (open == std::string_view::npos) return false;
  const std::string_view nick = name.substr(0, open);
  const std::string_view suffix = name.substr(open + 1, name.size() - open - 2);
  if (!is_valid_guild_token(nick) || suffix.empty()) return false;
  const std::string key = encoding::lowercase_chars(suffix);
  auto matched = with_guild_peer_table(service, [&](const GuildPeerTable& table) {
    for (const auto& [peer, entry] : table.entries) {
      if (encoding::lowercase_chars(entry.config.hostname) == key) return true;
      const std::string& abbreviation = entry.config.remote_abbreviation;
      if (is_valid_server_abbreviation(abbreviation) && encoding::lowercase_chars(abbreviation) == key) return true;
    }
    return false;
  });
  return matched && *matched;
}

std::optional<GuildRemoteUser> refresh_guild_display_name(GuildService& service, const GuildRemoteUser& record) {
  GuildRemoteUser refreshed = record;
  if (!refresh_guild_display_name_in_place(service, refreshed)) return std::nullopt;
  return refreshed;
}

bool refresh_guild_display_name_in_place(GuildService& service, GuildRemoteUser& record) {
  if (!record.display_name) return false;
  if (!shown_bare(record)) return true;
  const auto local = guild_local_server(service);
  if (!local) return true;
  std::optional<std::pair<GuildRemoteUser, GuildRemoteUser>> renamed;
  {
    std::optional<lock_rank::RankedLock> ownership;
    if (local->registry) ownership.emplace(local->registry->hold_login_ownership());
    const std::set<std::string> none;
    const std::string key = encoding::lowercase_chars(*record.display_name);
    if (!guild_name_taken_here(*local, none, key)) return true;
    auto requalified = service.presence().requalify_display_name(
        key, [&](std::string_view candidate) { return guild_name_taken_here(*local, none, candidate); });
    if (!requalified || !*requalified) return false;
    renamed = std::move(**requalified);
  }
  announce_guild_display_rename(service, renamed->first, renamed->second);
  if (!renamed->second.display_name) return false;
  record = std::move(renamed->second);
  return true;
}

void announce_guild_display_rename(GuildService& service, const GuildRemoteUser& old_record,
                                   const GuildRemoteUser& new_record) {
  announce_guild_user_departure(service, old_record);
  // The watchers of its alias were told when it arrived: a new display name that is the alias
  // is no news to them.
  const bool shown_by_alias = new_record.display_name && new_record.alias &&
                              encoding::same_name_key(*new_record.display_name, *new_record.alias);
  if (!shown_by_alias) announce_guild_user_arrival(service, new_record);
  // The user stays in its channels under its alias, so the links' ledger keeps its pairs; the
  // local members see the old name part and the new one join, channel by channel.
  for (const auto& [key, channel] : old_record.channels) {
    notify_local_channel_membership(service, old_record, channel, false);
    notify_local_channel_membership(service, new_record, channel, true);
  }
}

std::optional<ListedGuildUser> find_visible_guild_user(GuildService& service, std::string_view name) {
  auto found = service.presence().find_guild_user(name);
  if (!found || !*found) return std::nullopt;
  GuildRemoteUser& user = **found;
  if (!refresh_guild_display_name_in_place(service, user) || user.cloaked()) return std::nullopt;
  auto server = peer_server_name(service, user.peer);
  if (!server) return std::nullopt;
  return ListedGuildUser{std::move(user), std::move(*server)};
}

std::vector<ListedGuildUser> list_visible_guild_users(GuildService& service) {
  std::vector<std::pair<std::string, std::string>> peers;
  (void)with_guild_peer_table(service, [&](const GuildPeerTable& table) {
    for (const auto& [peer, entry] : table.entries) peers.emplace_back(peer, entry.config.hostname);
  });
  std::vector<ListedGuildUser> listed;
  for (const auto& [peer, server] : peers) {
    auto users = service.presence().guild_users_of_peer(peer);
    if (!users) continue;
    for (const auto& user : *users) {
      if (user.cloaked()) continue;
      if (auto refreshed = refresh_guild_display_name(service, user)) listed.push_back({std::move(*refreshed), server});
    }
  }
  return listed;
}

std::optional<GuildRemoteUser> find_guild_user_refreshed(GuildService& service, std::string_view name) {
  auto found = service.presence().find_guild_user(name);
  if (!found || !*found) return std::nullopt;
  (void)refresh_guild_display_name_in_place(service, **found);
  return std::move(*found);
}

std::optional<GuildRemoteUser> find_guild_user_with_capability(GuildService& service, std::string_view name,
                                                               std::uint8_t slot) {
  const auto capability = guild_relay_slot_capability(slot);
  if (!capability) return std::nullopt;
  auto found = service.presence().find_guild_user(name);
  if (!found || !*found) return std::nullopt;
  if (!find_capable_guild_peer(service, (*found)->peer, *capability)) return std::nullopt;
  return std::move(*found);
}

bool guild_has_peer_with_capability(GuildService& service, std::uint8_t capability) {
  return !collect_guild_peer_targets(service, capability).empty();
}

std::optional<GuildRemoteUser> lookup_peer_user(GuildService& service, const GuildPeerOrigin& origin,
                                                std::string_view nickname) {
  auto found = service.presence().find_peer_user(origin.peer_key, origin.generation, nickname);
  if (!found || !*found) return std::nullopt;
  // A record that cannot be shown under a refreshed name is handed out as the directory holds it.
  (void)refresh_guild_display_name_in_place(service, **found);
  return std::move(*found);
}

std::pair<std::string, std::string> guild_sender_names(GuildService& service, const GuildPeerOrigin& origin,
                                                       const std::optional<GuildRemoteUser>& record,
                                                       std::string_view nickname) {
  const std::string fallback =
      qualify_guild_nick(nickname, origin.abbreviation ? *origin.abbreviation : origin.server_name);
  const std::optional<GuildRemoteUser> user = record ? record : lookup_peer_user(service, origin, nickname);
  if (!user) return {fallback, fallback};
  return {user->display_name.value_or(fallback), user->alias.value_or(fallback)};
}

bool GuildNameRules::reserves_name(std::string_view name) const {
  const auto service = service_.lock();
  return service && name_matches_reserved_fragment(*service, name);
}

bool GuildNameRules::presence_has_name(std::string_view folded_name) const {
  const auto service = service_.lock();
  return service && guild_presence_has_nick(*service, folded_name);
}

bool GuildNameRules::knows_name(std::string_view name) const {
  const auto service = service_.lock();
  return service && is_guild_name(*service, name);
}

std::optional<user_services::GuildUser> GuildWhoisUsers::find_guild_user(std::string_view name) const {
  const auto service = service_.lock();
  if (!service) return std::nullopt;
  auto listed = find_visible_guild_user(*service, name);
  if (!listed) return std::nullopt;
  const GuildRemoteUser& user = listed->user;
  return user_services::GuildUser{user.level, user.speed, user.shared_files, user.client,
                                  user.login_time > 0 ? static_cast<std::uint64_t>(user.login_time) : 0,
                                  std::move(listed->server_name)};
}

}  // namespace korvane::guild

#include "guild/channels/guild_shared_channels.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "base/lock_rank/lock_rank.hpp"
#include "guild/channels/guild_channel_link_relay.hpp"
#include "guild/service/guild_peer_sends.hpp"
#include "guild/wire/guild_fields.hpp"
#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/task.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/list/outside_channel_text.hpp"
#include "state/channels/membership/texts/presence_notices.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/remote_users/link_user_presence.hpp"
#include "guild/wire/guild_message.hpp"

namespace korvane::guild {
namespace {

constexpr std::uint8_t kConsoleLevel = 5;
constexpr std::uint16_t kPublicText = 402;
constexpr std::uint16_t kPublicTextShown = 403;
constexpr std::uint16_t kEmote = 824;

using channel_membership::SharedChannelName;

// The channel runtime of the open gate, or null.
std::shared_ptr<const channel_list::ChannelListService> channel_runtime_of(const GuildService& service) {
  const auto runtime = service.channels().get();
  return runtime ? runtime->channels : nullptr;
}

// The channel as the runtime shares it; a poisoned registry writes the shared-channel line.
std::optional<SharedChannelName> shared_channel_of(GuildService& service,
                                                   const channel_list::ChannelListService& channels,
                                                   std::string_view name) {
  auto found = channel_membership::find_channel_by_name(channels.registry, name);
  if (!found) {
    service.write_line("KORVANE_GUILD_DEGRADED error_id=shared-channel");
    return std::nullopt;
  }
  return std::move(*found);
}

bool insert_ledger_pair(presence_projection::PairSet& ledger, std::string name_key, std::string channel_key) {
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  return presence_projection::insert_pair_once(ledger, std::move(name_key), std::move(channel_key));
}

// True when the pair was there (and is gone now).
bool remove_ledger_pair(presence_projection::PairSet& ledger, const std::string& name_key,
                        const std::string& channel_key) {
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  auto removed = ledger.with([&](auto& pairs) { return pairs.erase({name_key, channel_key}) != 0; });
  return removed.value_or(false);
}

bool ledger_holds(presence_projection::PairSet& ledger, const std::string& name_key, const std::string& channel_key) {
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  auto held = ledger.with([&](auto& pairs) { return pairs.contains({name_key, channel_key}); });
  return held.value_or(false);
}

// The keys of the channels the pairs of the ledger name.
void collect_ledger_channels(presence_projection::PairSet& ledger, std::set<std::string>& keys) {
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  (void)ledger.with([&](const auto& pairs) {
    for (const auto& pair : pairs) keys.insert(pair.second);
  });
}

void send_to_chatting_peers(GuildService& service, const GuildMessage& message) {
  send_guild_message_to_peers(service, collect_guild_peer_targets(service, kChatCapability), message);
}

std::string local_server_name(const GuildService& service) { return read_guild_local_identity(service).server_name; }

ChannelMemberFields member_fields(std::string server, std::string channel, std::string_view nickname,
                                  std::uint64_t shared, std::uint8_t speed) {
  return ChannelMemberFields{std::move(server), std::move(channel), std::string(nickname),
                             static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                 shared, std::numeric_limits<std::uint32_t>::max())),
                             std::min(speed, kGuildMaxSpeed)};
}

struct GuildChannelUsers {
  SharedChannelName channel;
  std::vector<GuildRemoteUser> users;
};

// The guild users in a shared channel; none with the gate closed or for an unshared channel, and
// none (with its line) when the presence directory cannot be read.
std::optional<GuildChannelUsers> guild_users_in_channel(GuildService& service, std::string_view channel) {
  const auto channels = channel_runtime_of(service);
  if (!channels) return std::nullopt;
  auto found = shared_channel_of(service, *channels, channel);
  if (!found) return std::nullopt;
  auto users = service.presence().guild_channel_members(found->key);
  if (!users) {
    service.write_line("KORVANE_GUILD_DEGRADED error_id=channel-members");
    return std::nullopt;
  }
  return GuildChannelUsers{std::move(*found), std::move(*users)};
}

// A guild user's join or part handed to the server links; nothing without a link relay.
rt::Awaitable<void> queue_link_membership(GuildService& service, bool joined, std::string alias, std::string channel) {
  const auto relay = service.channel_link_relay().get();
  if (!relay) co_return;
  GuildChannelMembershipRecord record{joined, std::move(alias), std::move(channel)};
  auto queueing = relay->queue_channel_membership(std::move(record));
  co_await std::move(queueing);
}

// Whether the user its alias names is still in the channel.
bool still_in_channel(GuildService& service, const std::string& alias, const std::string& channel_key) {
  auto found = service.presence().find_guild_user_by_alias(alias);
  return found && *found && (*found)->channels.contains(channel_key);
}

}  // namespace

bool guild_channels_open(const GuildService& service) { return service.channels().get() != nullptr; }

void send_shared_channel_membership(GuildService& service, bool joined, std::string_view nickname,
                                    std::uint64_t shared, std::uint8_t speed, std::string_view channel) {
  const auto channels = channel_runtime_of(service);
  if (!channels || !is_valid_guild_token(nickname)) return;
  std::string name_key = encoding::lowercase_chars(nickname);
  std::string channel_name;
  if (joined) {
    auto found = shared_channel_of(service, *channels, channel);
    if (!found) return;
    (void)insert_ledger_pair(service.guild_memberships(), std::move(name_key), found->key);
    channel_name = std::move(found->name);
  } else {
    auto key = channel::channel_key(channel);
    if (!key || !remove_ledger_pair(service.guild_memberships(), name_key, *key)) return;
    channel_name = std::string(channel);
  }
  auto fields = member_fields(local_server_name(service), std::move(channel_name), nickname, shared, speed);
  if (joined) {
    send_to_chatting_peers(service, ChannelJoin{std::move(fields)});
  } else {
    send_to_chatting_peers(service, ChannelPart{std::move(fields)});
  }
}

void relay_channel_event_to_guild(GuildService& service, std::string_view nickname, std::string_view channel,
                                  bool joined) {
  if (!guild_channels_open(service)) return;
  const auto local = service.channels().get();
  std::optional<session_registry::OnlineUserRow> row;
  if (local && local->registry) {
    if (auto found = local->registry->online_row_of_user(nickname); found && *found) row = std::move(**found);
  }
  if (!row) {
    // The user has just gone: its part still goes, as a user with nothing shared.
    if (!joined) send_shared_channel_membership(service, false, nickname, 0, 0, channel);
    return;
  }
  if (row->level >= kConsoleLevel) return;
  send_shared_channel_membership(service, joined, row->display_name, row->share_count, row->link_speed, channel);
}

void relay_link_channel_event_to_guild(GuildService& service, bool joined, std::string_view nickname,
                                       std::string_view channel) {
  if (!guild_channels_open(service)) return;
  if (service.presence().alias_in_use(encoding::lowercase_chars(nickname)) != NameUse::Free) return;
  const auto local = service.channels().get();
  if (!local || !local->remote_users) return;
  auto found = local->remote_users->find_remote_user(nickname);
  if (!found) return;
  if (!*found || (*found)->level >= kConsoleLevel) {
    if (!joined) send_shared_channel_membership(service, false, nickname, 0, 0, channel);
    return;
  }
  const auto presence = remote_user_directory::link_user_presence(**found);
  send_shared_channel_membership(service, joined, nickname, presence.shared, presence.speed, channel);
}

void notify_guild_shared_channel(GuildService& service, bool emote, std::string_view nickname,
                                 std::string_view payload) {
  const auto channels = channel_runtime_of(service);
  if (!channels || !is_valid_guild_token(nickname)) return;
  const auto space = payload.find(' ');
  if (space == std::string_view::npos) return;
  const std::string_view channel = payload.substr(0, space);
  std::string_view text = payload.substr(space + 1);
  if (emote) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return;
    text = text.substr(1, text.size() - 2);
  }
  auto found = shared_channel_of(service, *channels, channel);
  if (!found) return;
  ChannelTextFields fields{local_server_name(service), std::move(found->name), std::string(nickname),
                           std::string(text)};
  if (emote) {
    send_to_chatting_peers(service, ChannelEmote{std::move(fields)});
  } else {
    send_to_chatting_peers(service, ChannelText{std::move(fields)});
  }
}

void relay_link_channel_text_to_guild(GuildService& service, bool emote, std::string_view sender,
                                      std::string_view payload) {
  if (!guild_channels_open(service)) return;
  if (service.presence().alias_in_use(encoding::lowercase_chars(sender)) != NameUse::Free) return;
  notify_guild_shared_channel(service, emote, sender, payload);
}

void send_guild_channel_notice(GuildService& service, std::string_view channel, std::string_view text) {
  const auto channels = channel_runtime_of(service);
  if (!channels) return;
  auto found = shared_channel_of(service, *channels, channel);
  if (!found) return;
  send_to_chatting_peers(service, ChannelNotice{local_server_name(service), std::move(found->name), std::string(text)});
}

void notify_local_channel_membership(GuildService& service, const GuildRemoteUser& user, std::string_view channel,
                                     bool joined) {
  const auto channels = channel_runtime_of(service);
  if (!channels || user.cloaked() || !user.display_name) return;
  auto found = shared_channel_of(service, *channels, channel);
  if (!found) return;
  channel_membership::PresenceChange change;
  change.nick = *user.display_name;
  change.share_count = user.shared_files;
  change.link_speed = user.speed;
  change.level = user.level;
  change.joined = joined;
  auto built = channel_membership::build_channel_presence_notices(channels->registry, found->name, change);
  if (!built) {
    service.write_line("KORVANE_GUILD_DEGRADED error_id=channel-membership-notice");
    return;
  }
  channel_notifications::PendingChannelNotifications notices(std::move(built->notifications));
  channel_notifications::flush_membership_notices(notices);
}

void deliver_guild_channel_text(GuildService& service, const GuildRemoteUser& user, std::string_view channel,
                                std::string_view text, bool emote) {
  const auto channels = channel_runtime_of(service);
  if (!channels || !user.display_name) return;
  auto found = shared_channel_of(service, *channels, channel);
  if (!found) return;
  const std::string shown = emote ? "\"" + std::string(text) + "\"" : std::string(text);
  channel_list::OutsideChannelText request;
  request.message_type = emote ? kEmote : kPublicTextShown;
  request.sender = *user.display_name;
  request.cloaked = user.cloaked();
  request.channel = found->name;
  request.text = shown;
  request.write_line = [&service](std::string_view line) { service.write_line(line); };
  if (!channel_list::deliver_channel_text_from_outside(*channels, request)) {
    service.write_line("KORVANE_GUILD_DEGRADED error_id=channel-text");
  }
}

rt::Awaitable<void> relay_guild_channel_membership_to_links(GuildService& service, GuildRemoteUser user,
                                                            std::string channel, bool joined) {
  const auto channels = channel_runtime_of(service);
  if (!channels || !user.alias) co_return;
  std::string alias_key = encoding::lowercase_chars(*user.alias);
  std::string channel_name;
  if (joined) {
    auto found = shared_channel_of(service, *channels, channel);
    if (!found) co_return;
    const bool behind = remove_ledger_pair(service.link_memberships_behind(), alias_key, found->key);
    if (!insert_ledger_pair(service.link_memberships(), std::move(alias_key), found->key) && !behind) co_return;
    channel_name = std::move(found->name);
  } else {
    auto key = channel::channel_key(channel);
    if (!key) co_return;
    const bool told = remove_ledger_pair(service.link_memberships(), alias_key, *key);
    const bool behind = remove_ledger_pair(service.link_memberships_behind(), alias_key, *key);
    if (!told && !behind) co_return;
    auto found = channel_membership::find_channel_by_name(channels->registry, channel);
    if (!found) service.write_line("KORVANE_GUILD_DEGRADED error_id=shared-channel");
    channel_name = found && *found ? std::move((*found)->name) : std::move(channel);
  }
  auto queueing = queue_link_membership(service, joined, std::move(*user.alias), std::move(channel_name));
  co_await std::move(queueing);
}

rt::Awaitable<void> relay_guild_channel_text_to_links(GuildService& service, GuildRemoteUser user,
                                                      std::string channel, std::string text, bool emote) {
  const auto channels = channel_runtime_of(service);
  if (!channels || !user.alias) co_return;
  auto found = shared_channel_of(service, *channels, channel);
  if (!found) co_return;
  const std::string alias_key = encoding::lowercase_chars(*user.alias);
  if (!ledger_holds(service.link_memberships(), alias_key, found->key) &&
      !ledger_holds(service.link_memberships_behind(), alias_key, found->key)) {
    co_return;
  }
  const auto relay = service.channel_link_relay().get();
  if (!relay) co_return;
  std::string payload = found->name + ' ' + (emote ? "\"" + text + "\"" : text);
  GuildChannelTextRecord record{emote ? kEmote : kPublicText, *user.alias, std::move(found->name), std::move(payload)};
  auto queueing = relay->queue_channel_text(std::move(record));
  co_await std::move(queueing);
}

std::vector<GuildRemoteUser> guild_members_missing_on_links(GuildService& service, std::string_view channel) {
  std::vector<GuildRemoteUser> missing;
  if (!service.channel_link_relay().get()) return missing;
  auto in_channel = guild_users_in_channel(service, channel);
  if (!in_channel) return missing;
  const std::string& key = in_channel->channel.key;
  for (auto& user : in_channel->users) {
    if (user.alias && !ledger_holds(service.link_memberships(), encoding::lowercase_chars(*user.alias), key)) {
      missing.push_back(std::move(user));
    }
  }
  return missing;
}

rt::Awaitable<void> relay_guild_joins_to_links(std::weak_ptr<GuildService> guild, std::vector<GuildRemoteUser> users,
                                               std::string channel) {
  for (auto& user : users) {
    const auto service = guild.lock();
    if (!service) co_return;
    const auto channels = channel_runtime_of(*service);
    if (!channels) co_return;
    if (!user.alias) continue;
    auto found = shared_channel_of(*service, *channels, channel);
    if (!found) co_return;
    const std::string alias_key = encoding::lowercase_chars(*user.alias);
    // Taken meanwhile by the user's own join or by another such relay: that one went.
    if (!insert_ledger_pair(service->link_memberships(), alias_key, found->key)) continue;
    (void)remove_ledger_pair(service->link_memberships_behind(), alias_key, found->key);
    auto joining = queue_link_membership(*service, true, *user.alias, found->name);
    co_await std::move(joining);
    // A part or departure that came while the join was on its way found no join to undo, or went
    // out ahead of it: the user is parted on the links once more, which undoes the join either way.
    if (still_in_channel(*service, *user.alias, found->key)) continue;
    (void)remove_ledger_pair(service->link_memberships(), alias_key, found->key);
    auto parting = queue_link_membership(*service, false, std::move(*user.alias), std::move(found->name));
    co_await std::move(parting);
  }
}

void bring_guild_members_to_links(const std::shared_ptr<GuildService>& guild, const rt::IoContextRef& where,
                                  std::string_view channel) {
  auto missing = guild_members_missing_on_links(*guild, channel);
  if (missing.empty()) return;
  (void)rt::spawn(where, relay_guild_joins_to_links(guild, std::move(missing), std::string(channel)));
}

std::vector<channel_membership::SharedChannelMember> list_guild_channel_members(GuildService& service,
                                                                              std::string_view channel) {
  std::vector<channel_membership::SharedChannelMember> members;
  const auto in_channel = guild_users_in_channel(service, channel);
  if (!in_channel) return members;
  for (const auto& user : in_channel->users) {
    if (!user.cloaked() && user.display_name) members.push_back({*user.display_name, user.shared_files, user.speed});
  }
  return members;
}

void forget_guild_channel_memberships(presence_projection::PairSet& ledger, std::string_view nickname) {
  const std::string name_key = encoding::lowercase_chars(nickname);
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  (void)ledger.with([&](auto& pairs) {
    std::erase_if(pairs, [&](const auto& pair) { return pair.first == name_key; });
  });
}

GuildLinkChannelKeys link_channel_keys_by_alias(GuildService& service) {
  std::set<std::string> channel_keys;
  collect_ledger_channels(service.link_memberships(), channel_keys);
  collect_ledger_channels(service.link_memberships_behind(), channel_keys);
  // A channel that is gone here goes to no new link with its state: the joins told before stay
  // behind, to be relayed again when the channel is made here once more.
  std::set<std::string> gone;
  if (const auto channels = channel_runtime_of(service)) {
    for (const auto& key : channel_keys) {
      const auto found = channel_membership::find_channel_by_name(channels->registry, key);
      if (found && !*found) gone.insert(key);
    }
  }
  std::vector<std::pair<std::string, std::string>> held_back;
  GuildLinkChannelKeys keys;
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    (void)service.link_memberships().with([&](auto& pairs) {
      for (auto pair = pairs.begin(); pair != pairs.end();) {
        if (gone.contains(pair->second)) {
          held_back.push_back(*pair);
          pair = pairs.erase(pair);
          continue;
        }
        keys[pair->first].push_back(pair->second);
        ++pair;
      }
    });
  }
  for (auto& [alias_key, channel_key] : held_back) {
    (void)insert_ledger_pair(service.link_memberships_behind(), std::move(alias_key), std::move(channel_key));
  }
  // A pair held back by an earlier try whose channel is here again (a snapshot read while the
  // channel was being made is read once more) goes with this one.
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    (void)service.link_memberships_behind().with([&](const auto& pairs) {
      for (const auto& [alias_key, channel_key] : pairs) {
        if (!gone.contains(channel_key)) keys[alias_key].push_back(channel_key);
      }
    });
  }
  for (auto& entry : keys) std::ranges::sort(entry.second);
  return keys;
}

std::vector<GuildMessage> build_guild_channel_snapshot(
    GuildService& service, std::string_view server_name,
    const std::vector<channel_membership::SharedChannelView>& channels) {
  std::vector<GuildMessage> messages;
  const auto runtime = channel_runtime_of(service);
  const auto local = service.channels().get();
  std::vector<std::pair<std::string, std::string>> recorded;
  for (const auto& record : channels) {
    channel_membership::SharedChannelView view{record.key, record.name, record.topic, {}};
    if (runtime) {
      auto current = channel_membership::snapshot_channel_for_guild(runtime->registry, record.name);
      if (!current) {
        service.write_line("KORVANE_GUILD_DEGRADED error_id=channel-snapshot");
      } else if (*current) {
        view = std::move(**current);
      }
    }
    if (local && local->remote_users) {
      auto linked = local->remote_users->collect_remote_channel_members(view.name);
      if (!linked) {
        service.write_line("KORVANE_GUILD_DEGRADED error_id=link-channel-members");
      } else {
        for (const auto& user : *linked) {
          // A guild user that the links report back under its alias was never announced to the
          // peers as a user of this server: its join is theirs, not ours.
          if (service.presence().alias_in_use(encoding::lowercase_chars(user.nickname)) != NameUse::Free) continue;
          const auto presence = remote_user_directory::link_user_presence(user);
          view.members.push_back({user.nickname, presence.shared, presence.speed});
        }
      }
    }
    for (const auto& member : view.members) {
      if (!is_valid_guild_token(member.nickname)) continue;
      messages.emplace_back(ChannelJoin{member_fields(std::string(server_name), view.name, member.nickname,
                                                      member.share_count, member.link_speed)});
      if (auto key = channel::channel_key(view.name)) {
        recorded.emplace_back(encoding::lowercase_chars(member.nickname), std::move(*key));
      }
    }
    messages.emplace_back(ChannelNotice{std::string(server_name), view.name, view.topic});
  }
  for (auto& [name_key, channel_key] : recorded) {
    (void)insert_ledger_pair(service.guild_memberships(), std::move(name_key), std::move(channel_key));
  }
  return messages;
}

rt::Awaitable<void> relay_channel_event_for_channels(GuildChannelFanOut request) {
  for (const auto& channel : request.channels) {
    const auto service = request.guild.lock();
    if (!service) co_return;
    relay_link_channel_event_to_guild(*service, request.joined, request.nickname, channel);
  }
  co_return;
}

rt::Awaitable<void> relay_channel_parts_to_guild(std::weak_ptr<GuildService> guild, std::vector<std::string> members,
                                                 std::string channel) {
  // Each member's row carries its share count, read from the share store.
  auto relaying = [&guild, &members, &channel] {
    for (const auto& member : members) {
      const auto service = guild.lock();
      if (!service) return;
      relay_channel_event_to_guild(*service, member, channel, false);
    }
  };
  co_await rt::run_in_place(std::move(relaying));
}

}  // namespace korvane::guild

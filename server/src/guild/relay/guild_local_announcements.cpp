#include "guild/relay/guild_local_announcements.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <string_view>

#include "base/lock_rank/lock_rank.hpp"
#include "guild/channels/guild_shared_channels.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "guild/service/guild_peer_sends.hpp"
#include "guild/wire/guild_fields.hpp"
#include "name_key.hpp"
#include "utf8.hpp"

namespace korvane::guild {
namespace {

bool kept_in_client_text(std::int32_t code_point) {
  return code_point >= 32 && !(code_point >= 127 && code_point <= 159) && code_point != '"';
}

void send_to_every_peer(GuildService& service, const GuildMessage& message) {
  send_guild_message_to_peers(service, collect_guild_peer_targets(service, kGuildAllPeers), message);
}

// Whether the announcement differs from the last one sent for the user (and is now the last).
// With `keep_count` the shared count is the one last announced for the user (kept as built for
// a user not announced yet), taken and compared under the same lock, so that a count the share
// store announced meanwhile is never overwritten with an older one.
bool note_announcement(const GuildLocalServer& local, UserOnline& online, bool keep_count = false) {
  if (!local.announced) return true;
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  auto changed = local.announced->with([&](GuildAnnouncedUsers& users) {
    auto [at, inserted] = users.try_emplace(encoding::lowercase_chars(online.nick), AnnouncedUser::of(online));
    if (inserted) return true;
    if (keep_count) online.shared = at->second.shared;
    if (at->second.repeated_by(online)) return false;
    at->second = AnnouncedUser::of(online);
    return true;
  });
  return !changed || *changed;
}

void forget_announcement(const GuildLocalServer& local, std::string_view nickname) {
  if (!local.announced) return;
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  (void)local.announced->with([&](GuildAnnouncedUsers& users) { users.erase(encoding::lowercase_chars(nickname)); });
}

void send_user_offline(GuildService& service, std::string_view nickname) {
  if (const auto local = guild_local_server(service)) forget_announcement(*local, nickname);
  // The peers drop a departed user from its channels themselves: no part of it is sent later.
  forget_guild_channel_memberships(service.guild_memberships(), nickname);
  send_to_every_peer(service, UserOffline{read_guild_local_identity(service).server_name, std::string(nickname)});
}

// One step of the announcement's digest: the field's hash mixed into the running value
// (splitmix64's finalizer), so that equal fields in other places or orders give other digests.
std::uint64_t mix_into(std::uint64_t digest, std::uint64_t field) {
  std::uint64_t x = digest ^ (field + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2));
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::uint64_t announcement_digest(const UserOnline& online) {
  std::uint64_t digest = mix_into(0, text_hash(online.srv));
  digest = mix_into(digest, text_hash(online.nick));
  digest = mix_into(digest, text_hash(online.client));
  digest = mix_into(digest, static_cast<std::uint64_t>(online.login_time));
  digest = mix_into(digest, online.shared);
  digest = mix_into(digest, online.flags);
  return mix_into(digest, std::uint64_t{online.speed} << 8 | static_cast<std::uint8_t>(online.level));
}

}  // namespace

AnnouncedUser AnnouncedUser::of(const UserOnline& online) {
  return AnnouncedUser{online.login_time, announcement_digest(online), online.shared};
}

bool AnnouncedUser::repeated_by(const UserOnline& online) const {
  return login_time == online.login_time && shared == online.shared && digest == announcement_digest(online);
}

std::string sanitize_guild_client_text(std::string_view client) {
  std::string kept;
  kept.reserve(client.size());
  std::size_t pos = 0;
  while (pos < client.size()) {
    const std::size_t start = pos;
    const std::int32_t code_point = encoding::next_code_point(client, pos);
    if (code_point < 0) {
      pos = start + 1;
      continue;
    }
    if (kept_in_client_text(code_point)) kept.append(client.substr(start, pos - start));
  }
  return kept;
}

namespace {

struct AnnouncedFields {
  std::uint64_t level = 0;
  std::string_view nick;
  std::string_view client;
  std::uint64_t shared = 0;
  std::uint64_t login_time = 0;
  std::uint8_t speed = 0;
  bool cloaked = false;
};

std::optional<UserOnline> user_online_of(std::string_view server_name, const AnnouncedFields& user) {
  if (user.level > static_cast<std::uint8_t>(GuildUserLevel::Elite) || !is_valid_guild_token(user.nick)) {
    return std::nullopt;
  }
  constexpr auto kMaxLogin = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return UserOnline{std::string(server_name),
                    std::string(user.nick),
                    static_cast<std::int64_t>(std::min(user.login_time, kMaxLogin)),
                    static_cast<GuildUserLevel>(user.level),
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(user.shared,
                                                                       std::numeric_limits<std::uint32_t>::max())),
                    std::min(user.speed, kGuildMaxSpeed),
                    sanitize_guild_client_text(user.client),
                    user.cloaked ? 1U : 0U};
}

}  // namespace

std::optional<UserOnline> build_user_online(std::string_view server_name, const session_registry::OnlineUserRow& user) {
  return user_online_of(server_name, {user.level, user.display_name, user.secondary_text, user.share_count,
                                      user.login_time, user.link_speed, user.cloaked});
}

std::optional<UserOnline> build_user_online(std::string_view server_name,
                                            const remote_user_directory::LinkUserPresence& user) {
  constexpr std::uint8_t kLinkCloak = 0x2;
  // A link's user is named as its link wrote it; guild text is UTF-8, so a name that is not is
  // left unannounced.
  if (!encoding::is_valid_utf8(user.nickname)) return std::nullopt;
  return user_online_of(server_name, {user.level, user.nickname, user.client, user.shared, user.login_time,
                                      user.speed, (user.flags & kLinkCloak) != 0});
}

void announce_local_user_to_guild(GuildService& service, std::string_view nickname) {
  const auto local = guild_local_server(service);
  if (!local || !local->registry) return;
  auto row = local->registry->online_row_of_user(nickname);
  if (!row || !*row) return;
  auto online = build_user_online(read_guild_local_identity(service).server_name, **row);
  if (!online || !note_announcement(*local, *online)) return;
  send_to_every_peer(service, *online);
}

void announce_local_presence_to_guild(GuildService& service, std::string_view nickname) {
  const auto local = guild_local_server(service);
  if (!local || !local->registry) return;
  auto session = local->registry->snapshot_primary_session_of_user(encoding::lowercase_chars(nickname));
  if (!session || !*session) return;
  const auto& identity = (*session)->identity;
  // A first terminal holds no shares yet; any other change keeps the count last announced.
  auto online = user_online_of(read_guild_local_identity(service).server_name,
                               {identity.level, identity.display_name, identity.secondary_text, 0,
                                (*session)->login_time, identity.link_speed, identity.cloaked});
  if (!online || !note_announcement(*local, *online, true)) return;
  send_to_every_peer(service, *online);
}

void broadcast_user_offline_to_guild(GuildService& service, std::string_view nickname) {
  if (!is_valid_guild_token(nickname)) return;
  send_user_offline(service, nickname);
}

void broadcast_nick_notice_to_guild(GuildService& service, std::string_view nickname) {
  if (!is_valid_guild_token(nickname)) return;
  if (service.presence().alias_in_use(encoding::lowercase_chars(nickname)) != NameUse::Free) return;
  send_user_offline(service, nickname);
}

void stamp_link_user_login(GuildAnnouncedUsers& announced, UserOnline& online) {
  auto [at, inserted] = announced.try_emplace(encoding::lowercase_chars(online.nick), AnnouncedUser::of(online));
  if (online.login_time == 0) {
    if (inserted || at->second.login_time == 0) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      online.login_time = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count(), 0);
    } else {
      online.login_time = at->second.login_time;
    }
  }
  at->second = AnnouncedUser::of(online);
}

void broadcast_user_event_to_guild(GuildService& service, const remote_user_directory::LinkUserPresence& user) {
  if (service.presence().alias_in_use(encoding::lowercase_chars(user.nickname)) != NameUse::Free) return;
  auto online = build_user_online(read_guild_local_identity(service).server_name, user);
  if (!online) return;
  if (const auto local = guild_local_server(service); local && local->announced) {
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    (void)local->announced->with([&](GuildAnnouncedUsers& announced) { stamp_link_user_login(announced, *online); });
  }
  send_to_every_peer(service, *online);
}

void announce_link_user_to_guild(GuildService& service, std::string_view nickname, bool departed) {
  const auto local = guild_local_server(service);
  if (!local || !local->remote_users) {
    if (departed) broadcast_nick_notice_to_guild(service, nickname);
    return;
  }
  lock_rank::RankedLock order{*local->link_user_order, lock_rank::LockRank::GuildLinkUserOrder};
  const auto found = local->remote_users->find_remote_user(nickname);
  if (found && *found) {
    // A departure that finds the name held again leaves it to the new holder's own arrival.
    if (!departed) broadcast_user_event_to_guild(service, remote_user_directory::link_user_presence(**found));
    return;
  }
  // An unreadable directory tells of a departure still and of an arrival not at all.
  if (departed) broadcast_nick_notice_to_guild(service, nickname);
}

void apply_local_lifecycle_to_guild(GuildService& service, const session_registry::LifecycleEvent& event) {
  if (event.kind == session_registry::LifecycleEvent::kLogout) {
    // The channels a session left without parting are parted first, while their joins are still
    // on record (the user's offline forgets them).
    for (const auto& channel : event.channels) {
      relay_channel_event_to_guild(service, event.identity.display_name, channel, false);
    }
  }
  if (!event.terminal) {
    // Another session of a user still online came or went: what the peers show of the user (its
    // primary session's client) may have changed; the summed share count follows from the
    // share store's own announcement when a terminal's shares go.
    announce_local_presence_to_guild(service, event.identity.display_name);
    return;
  }
  if (event.kind == session_registry::LifecycleEvent::kLogin) {
    announce_local_presence_to_guild(service, event.identity.display_name);
  } else {
    broadcast_user_offline_to_guild(service, event.identity.display_name);
  }
}

void GuildLocalAnnouncer::announce_user_presence_to_guild(std::string_view user_name) {
  if (const auto service = service_.lock()) announce_local_presence_to_guild(*service, user_name);
}

void CoalescedAnnouncements::run(const std::string& key, const std::function<void()>& announce) {
  // Whether this call makes the announcement; a poisoned table coalesces nothing.
  const auto claim = [&] {
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    return running_.with([&](std::unordered_map<std::string, bool>& running) {
      auto [at, inserted] = running.try_emplace(key, false);
      if (!inserted) at->second = true;
      return inserted;
    });
  };
  // Whether another was asked for while this one ran; the key is let go when none was.
  const auto asked_again = [&] {
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    return running_.with([&](std::unordered_map<std::string, bool>& running) {
      auto at = running.find(key);
      if (at == running.end()) return false;
      if (!at->second) {
        running.erase(at);
        return false;
      }
      at->second = false;
      return true;
    });
  };
  const auto claimed = claim();
  if (claimed && !*claimed) return;
  do {
    announce();
  } while (claimed && asked_again().value_or(false));
}

void GuildLocalAnnouncer::announce_user_share_count_to_guild(std::string_view user_name) {
  const auto service = service_.lock();
  if (!service) return;
  share_counts_.run(encoding::lowercase_chars(user_name), [&] { announce_local_user_to_guild(*service, user_name); });
}

}  // namespace korvane::guild

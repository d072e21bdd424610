#include "links/sessions/commit/initial_state_batch.hpp"

#include <algorithm>
#include <span>

#include "links/sessions/frame_loop/remote_ban_fanout.hpp"
#include "links/sync/link_sync_rows.hpp"
#include "links/transport/link_server_messages.hpp"
#include "messages/links/link_envelope.hpp"
#include "name_key.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;

std::vector<ChannelGrant> grants_of(const std::vector<IntakeChannelRole>& records, const std::string& key) {
  std::vector<ChannelGrant> grants;
  for (const auto& record : records) {
    if (record.channel == key) grants.push_back(ChannelGrant{record.member, record.link_id});
  }
  return grants;
}

}  // namespace

BanScreening screen_users(LinkSyncHook& hook, const InitialStateIntake& intake,
                          const std::optional<std::vector<server_link_persistence::LinkBanRecord>>& received,
                          std::int64_t now, const transport::LinkLogSink& log) {
  BanScreening screening;
  std::optional<std::span<const server_link_persistence::LinkBanRecord>> list;
  if (received) list = std::span<const server_link_persistence::LinkBanRecord>(*received);
  for (const auto& user : intake.user_rows) {
    if (user.level < 0 || user.level > 1) continue;
    auto ban = hook.find_inbound_ban(user.name, ban_address_text(user), now, list);
    if (!ban) {
      if (log) log("KORVANE_SERVER_LINK_DEGRADED initial-remote-ban-lookup\n");
      continue;
    }
    if (!*ban) continue;
    if (auto encoded = encode_inbound_ban_frames(user.name, **ban)) {
      screening.messages.push_back(std::move(encoded->first));
      screening.messages.push_back(std::move(encoded->second));
    } else {
      if (log) log("KORVANE_SERVER_LINK_DEGRADED initial-remote-ban-encode\n");
    }
    screening.banned.insert(encoding::lowercase_chars(user.name));
  }
  return screening;
}

void drop_banned(InitialStateIntake& intake, const std::set<std::string>& banned) {
  if (banned.empty()) return;
  const auto is_banned = [&](std::string_view name) { return banned.contains(encoding::lowercase_chars(name)); };
  std::erase_if(intake.user_rows, [&](const auto& user) { return is_banned(user.name); });
  for (auto& [key, members] : intake.channel_members) std::erase_if(members, is_banned);
  std::erase_if(intake.operator_records, [&](const IntakeChannelRole& role) { return is_banned(role.member); });
  std::erase_if(intake.voice_records, [&](const IntakeChannelRole& role) { return is_banned(role.member); });
}

std::optional<std::vector<LinkFrame>> alias_messages(const InitialStateIntake& intake, std::int32_t peer_link_id,
                                                     std::uint64_t max_frame_length) {
  std::vector<LinkFrame> messages;
  const auto add = [&](std::int32_t link_id, std::string_view server, std::string_view alias, std::uint8_t flag) {
    auto message = transport::encode_server_alias(server, alias, flag != 0, transport::kLinkTextCp932);
    if (!message) return false;
    auto envelope = protocol::encode_link_routed_message(link_id, *message, static_cast<std::size_t>(max_frame_length));
    if (!envelope) return false;
    messages.push_back(std::move(*envelope));
    return true;
  };
  if (intake.peer_alias && !intake.peer_display_name.empty() &&
      !add(peer_link_id, intake.peer_display_name, intake.peer_alias->first, intake.peer_alias->second)) {
    return std::nullopt;
  }
  for (const auto& server : intake.announced_servers) {
    if (server.alias.empty()) continue;
    if (!add(server.link_id, server.host, server.alias, server.alias_flag)) return std::nullopt;
  }
  return messages;
}

LinkSyncBatch build_batch(InitialStateIntake& intake, const std::string& peer, const IntakeSettings& settings,
                          std::optional<std::vector<server_link_persistence::LinkBanRecord>> bans) {
  LinkSyncBatch batch;
  batch.users.reserve(intake.user_rows.size());
  for (auto& user : intake.user_rows) batch.users.push_back(IncomingUserRecord{std::move(user), {}, 0});
  intake.user_rows.clear();
  batch.bans = std::move(bans);
  if (intake.account_rows) {
    batch.accounts.emplace();
    batch.accounts->reserve(intake.account_rows->size());
    for (auto& row : *intake.account_rows) batch.accounts->push_back(to_link_account_row(std::move(row)));
    intake.account_rows.reset();
  }
  batch.servers = intake.announced_servers;
  for (const auto& key : intake.channel_order) {
    const auto& channel = intake.channel_definitions.at(key);
    batch.channels.push_back(SyncChannel{channel.name, linked_channel_definition(channel), intake.channel_members[key],
                                         grants_of(intake.operator_records, key),
                                         grants_of(intake.voice_records, key)});
  }
  // The peer goes by its host, as its announcement names it to the servers behind this one,
  // rather than by this server's link name for it.
  batch.peer_name = intake.peer_display_name.empty() ? peer : intake.peer_display_name;
  if (intake.peer_alias) {
    batch.peer_alias = intake.peer_alias->first;
    batch.peer_alias_flag = intake.peer_alias->second;
  }
  batch.dialect = settings.dialect;
  batch.keeps_own = settings.direction == LinkDirection::Outbound;
  return batch;
}

std::map<std::string, std::int32_t> home_link_ids(const InitialStateIntake& intake) {
  std::map<std::string, std::int32_t> homes;
  for (const auto& user : intake.user_rows) homes.emplace(encoding::lowercase_chars(user.name), user.link_id);
  return homes;
}

bool holds_channel_role(const std::vector<IntakeChannelRole>& records, const std::string& key, std::string_view member) {
  return std::any_of(records.begin(), records.end(), [&](const IntakeChannelRole& record) {
    return record.channel == key && encoding::same_name_key(record.member, member);
  });
}

std::vector<std::pair<std::string, std::string>> servers_linked_through(const InitialStateIntake& intake) {
  std::vector<std::pair<std::string, std::string>> through;
  for (const auto& server : intake.announced_servers) {
    for (const auto& parent : intake.announced_servers) {
      if (parent.link_id == server.parent_link_id) through.emplace_back(server.host, parent.host);
    }
  }
  return through;
}

}  // namespace korvane::server_link

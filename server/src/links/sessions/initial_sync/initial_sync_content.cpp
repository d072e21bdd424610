#include "links/sessions/initial_sync/initial_sync_content.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "name_key.hpp"

namespace korvane::server_link {
namespace {

template <class Narrow, class Wide>
Narrow saturated(Wide value) {
  return static_cast<Narrow>(std::min<Wide>(value, static_cast<Wide>(std::numeric_limits<Narrow>::max())));
}

constexpr std::size_t kIpv4PresenceByte = 0;

// The presence byte, then the address's four bytes in network order.
std::uint32_t ipv4_value(const std::array<std::uint8_t, 5>& field) {
  if (field[kIpv4PresenceByte] == 0) return 0;
  return (std::uint32_t{field[1]} << 24) | (std::uint32_t{field[2]} << 16) | (std::uint32_t{field[3]} << 8) |
         std::uint32_t{field[4]};
}

// A local member is an operator when the channel lists it so, and voiced when the channel is
// moderated and lists it among its voices (names folded as characters).
OutgoingSyncChannel channel_of(ChannelLinkView view) {
  OutgoingSyncChannel channel{.name = std::move(view.name),
                      .topic = std::move(view.topic),
                      .operators = std::move(view.operators),
                      .voices = std::move(view.voices),
                      .member_limit = view.member_limit,
                      .level = view.level,
                      .modes = view.modes};
  std::set<std::string, std::less<>> operators;
  for (const auto& name : channel.operators) operators.insert(encoding::lowercase_chars(name));
  std::set<std::string, std::less<>> voices;
  if ((channel.modes & kModeratedChannelBit) != 0) {
    for (const auto& name : channel.voices) voices.insert(encoding::lowercase_chars(name));
  }
  channel.members.reserve(view.members.size());
  for (auto& member : view.members) {
    const std::string folded = encoding::lowercase_chars(member);
    const bool op = operators.contains(folded);
    channel.members.push_back(SyncMemberEntry{
        .korvane_name = member, .name = std::move(member), .op = op, .voice = !op && voices.contains(folded)});
  }
  return channel;
}

}  // namespace

SyncLocalUser local_user_of(OnlineSessionView& session) {
  SyncLocalUser user;
  server_link_transport::LinkUserFields& record = user.record;
  record.name = session.name;
  record.third_text = session.secondary_text;
  record.level = session.level;
  record.value4 = ipv4_value(session.ipv4_field);
  record.value5 = session.data_port;
  // A user record carries the transfer totals in values 6 and 7 and the transfers in progress in
  // 8 and 9, uploads first in each pair: the places where a linked server's own counter report
  // (8112) puts a user's uploads and downloads in progress, and where whois reads them.
  record.value6 = session.uploads_total;
  record.value7 = session.downloads_total;
  record.value8 = session.uploads_in_progress;
  record.value9 = session.downloads_in_progress;
  record.value10 = session.reported_limit_a;
  record.value11 = session.reported_limit_b;
  record.value12 = session.link_speed;
  record.value13 = session.share_count;
  record.flag_byte = session.cloaked ? 1 : 0;
  record.state_word = session.login_time;
  user.link_credential = std::move(session.link_credential);
  user.registered = session.registered;
  user.account_id = session.account_id;
  return user;
}

SyncRemoteUser remote_user_of(RemoteUserView& remote) {
  SyncRemoteUser user;
  server_link_transport::LinkUserFields& record = user.record;
  record.name = std::move(remote.name);
  record.third_text = std::move(remote.third_text);
  record.level = remote.level;
  record.value4 = remote.ipv4;
  record.value5 = remote.data_port;
  const auto& values = remote.update_values;
  record.value6 = static_cast<std::uint64_t>(values[0]);
  record.value7 = static_cast<std::uint64_t>(values[1]);
  record.value8 = static_cast<std::uint64_t>(values[2]);
  record.value9 = static_cast<std::uint64_t>(values[3]);
  record.value10 = values[4];
  record.value11 = values[5];
  record.value12 = remote.link_speed;
  record.value13 = static_cast<std::uint64_t>(values[6]);
  record.state_word = remote.state_word;
  user.flag_bits = remote.flag_bits;
  user.balance = remote.balance;
  user.origin_link_id = remote.origin_link_id;
  user.origin_generation = remote.origin_generation;
  user.credential = std::move(remote.credential);
  user.address = remote.ipv6;
  user.channels = std::move(remote.channels);
  return user;
}

InitialSyncContent initial_sync_content_from(InitialLinkSync gathered) {
  InitialSyncSnapshot& snapshot = gathered.snapshot;
  InitialSyncContent content;
  content.credential_key = std::move(snapshot.application_key);
  content.accounts = std::move(snapshot.accounts);
  content.bans = std::move(snapshot.bans);
  content.local_users.reserve(snapshot.online.size());
  for (auto& session : snapshot.online) content.local_users.push_back(local_user_of(session));
  for (auto& presented : snapshot.guild_presentations) {
    SyncLocalUser user;
    user.record.name = presented.name;
    content.supplementary_users.push_back(std::move(user));
    // The guild user's shared-channel memberships come with it: a join the links were told before
    // this link formed reaches the new peer only here.
    for (auto& channel : presented.channels) {
      content.supplementary_memberships.push_back(SupplementaryMembership{presented.name, std::move(channel)});
    }
  }
  content.remote_users.reserve(snapshot.remote.size());
  for (auto& remote : snapshot.remote) content.remote_users.push_back(remote_user_of(remote));
  content.own_name = snapshot.settings.first_text;
  content.own_alias = snapshot.settings.second_text;
  content.own_alias_flag = snapshot.settings.flags != 0;
  content.channels.reserve(snapshot.channels.size());
  for (auto& channel : snapshot.channels) content.channels.push_back(channel_of(std::move(channel)));
  if (snapshot.filename_blocks) content.filename_blocks = std::move(*snapshot.filename_blocks);
  content.statistics = InitialSyncStatistics{
      .users = saturated<std::int32_t>(snapshot.online_user_count),
      .files = saturated<std::int64_t>(snapshot.share_totals.files),
      .bytes = saturated<std::int64_t>(snapshot.share_totals.bytes),
      .session_limit = snapshot.capacity,
  };
  content.server_statistics = std::move(snapshot.server_statistics);
  content.point_balances = std::move(gathered.point_balances);
  for (const auto& entry : gathered.online_names) {
    if (!entry.ipv6) continue;
    if (const auto address = server_link_transport::parse_ipv6_text(*entry.ipv6)) {
      content.addresses.insert_or_assign(encoding::lowercase_chars(entry.name), *address);
    }
  }
  return content;
}

std::expected<InitialSyncContent, LinkSyncErrorId> load_initial_sync_content(
    std::shared_ptr<LinkSyncSource> source, server_link_transport::LinkDialect dialect) {
  const auto bits = static_cast<std::uint8_t>(dialect);
  auto gathered = gather_initial_link_sync(std::move(source), (bits & 1) != 0,
                                           dialect == server_link_transport::LinkDialect::Korvane);
  if (!gathered) return std::unexpected(gathered.error());
  return initial_sync_content_from(std::move(*gathered));
}

}  // namespace korvane::server_link

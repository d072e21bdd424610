// The member list reply: the local members, then the linked ones, each name once.

#include "state/channels/traffic/member_list_reply.hpp"

#include <string>
#include <unordered_set>

#include "messages/channels/channel_membership.hpp"
#include "name_key.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/traffic/member_lists.hpp"
#include "wire_text.hpp"

namespace korvane::channel_membership {
namespace {

constexpr std::uint64_t kListModeratorLevel = 2;

}  // namespace

std::expected<std::vector<protocol::Bytes>, MemberListFailure> build_channel_member_list(
    const ChannelRegistry& registry, const session_registry::SessionRegistry& sessions,
    const remote_user_directory::RemoteUserDirectory* directory, const MemberListRequest& request) {
  auto snapshot = snapshot_channel_member_list(registry, request.requester, request.requester_level, request.channel,
                                               request.utf8);
  if (!snapshot && snapshot.error() == ChannelMembershipError::InvalidChannel) {
    return std::unexpected(MemberListFailure::NoSuchChannel);
  }
  if (!snapshot) return std::unexpected(MemberListFailure::ChannelsFailed);
  if (const auto* refusal = std::get_if<MemberListRefusal>(&*snapshot)) {
    return std::unexpected(*refusal == MemberListRefusal::NoChannel ? MemberListFailure::NoSuchChannel
                                                                    : MemberListFailure::NotPermitted);
  }
  const auto& list = std::get<ChannelMemberListSnapshot>(*snapshot);
  std::vector<protocol::Bytes> frames;
  const auto channel_bytes = protocol::encode_client_text_owned(list.name, request.utf8);
  if (!channel_bytes) return frames;
  // Names already listed, folded: the first row of a name wins, so a user with several sessions
  // in the channel is listed once, from its first, and a linked member of a name listed locally
  // is left out.
  std::unordered_set<std::string> seen;
  seen.reserve(list.members.size());
  const auto add = [&](std::string_view name, std::uint64_t shares, std::uint8_t speed) {
    const auto encoded = protocol::encode_client_text_owned(name, request.utf8);
    if (!encoded) return;
    if (!seen.insert(encoding::lowercase_chars(name)).second) return;
    auto entry = protocol::encode_channel_user_list_entry(*channel_bytes, *encoded, shares, speed, request.max_payload);
    if (entry) frames.push_back(std::move(*entry));
  };
  const bool below_moderator = request.requester_level < kListModeratorLevel;
  for (const auto& member : list.members) {
    if (member.cloaked && below_moderator) continue;
    auto entry = sessions.snapshot_session(member.session);
    if (!entry) return std::unexpected(MemberListFailure::SessionsFailed);
    if (!*entry) continue;
    const std::uint64_t shares =
        list.anonymous ? 0 : sessions.share_count_of_session(member.session).value_or((*entry)->identity.stored_share_count);
    add(member.display_name, shares, (*entry)->identity.link_speed);
  }
  if (directory != nullptr) {
    if (auto linked = directory->collect_remote_channel_members(list.name)) {
      for (const auto& user : *linked) {
        if (user.cloak_copy != 0 && below_moderator) continue;
        if (seen.contains(encoding::lowercase_chars(user.nickname))) continue;
        auto shown = user_display_name_in_channel(registry, list.name, user.nickname, 1);
        add(shown ? *shown : user.nickname, list.anonymous ? 0 : remote_user_directory::shared_file_count(user),
            user.speed);
      }
    }
  }
  if (request.guild_members) {
    for (const auto& member : request.guild_members(list.name)) {
      if (member.cloaked && below_moderator) continue;
      add(member.nickname, list.anonymous ? 0 : member.share_count, member.link_speed);
    }
  }
  if (auto end = protocol::encode_channel_user_list_end(request.max_payload)) frames.push_back(std::move(*end));
  return frames;
}

}  // namespace korvane::channel_membership

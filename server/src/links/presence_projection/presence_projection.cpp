#include "links/presence_projection/presence_projection.hpp"

#include <algorithm>
#include <limits>

#include "name_key.hpp"
#include "links/persistence/guild_text_rules.hpp"

namespace korvane::presence_projection {
namespace {

constexpr std::uint8_t kMaxGuildLevel = 4;
constexpr std::uint8_t kMaxSpeed = 10;
constexpr std::uint8_t kSessionFlagBit = 0x02;

}  // namespace

bool insert_pair_once(PairSet& set, std::string first, std::string second) {
  auto inserted = set.with([&](auto& pairs) {
    return pairs.emplace(std::move(first), std::move(second)).second;
  });
  return inserted.value_or(false);
}

std::optional<GuildLinkUserEntry> build_guild_link_user_entry(std::string_view origin,
                                                              const GuildLinkUserSource& user) {
  if (!server_link_persistence::is_valid_guild_token(user.display_name)) return std::nullopt;
  if (user.level > kMaxGuildLevel) return std::nullopt;
  return GuildLinkUserEntry{
      .origin = std::string(origin),
      .display_name = user.display_name,
      .name_key = encoding::lowercase_chars(user.name_text),
      .count = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(user.count, std::numeric_limits<std::uint32_t>::max())),
      .total = static_cast<std::int64_t>(std::min<std::uint64_t>(
          user.total, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))),
      .flag = user.flag,
      .level = user.level,
      .speed = std::min(user.speed, kMaxSpeed),
  };
}

std::optional<GuildLinkUserEntry> build_guild_link_user_entry_from_session(
    std::string_view origin, const SessionPresenceView& session) {
  return build_guild_link_user_entry(
      origin, GuildLinkUserSource{
                  .display_name = session.name,
                  .name_text = session.name_text,
                  .count = session.count,
                  .total = session.total,
                  .flag = static_cast<std::uint8_t>((session.mode_byte & kSessionFlagBit) != 0),
                  .level = session.level,
                  .speed = session.speed,
              });
}

std::optional<GuildPresentation> build_guild_presentation(const SessionPresenceView& session,
                                                          const SessionIdBytes& peer_identity) {
  if (!session.presented_name) return std::nullopt;
  return GuildPresentation{
      .presented_name = *session.presented_name,
      .second_text = session.presented_second_text,
      .value32 = session.value32,
      .value = session.value,
      .flag_bit = session.flag_bit,
      .byte = session.byte,
      .peer_identity = peer_identity,
  };
}

const ChannelMemberEntry* next_channel_membership(ChannelMembershipWalk& walk) {
  while (walk.next_ != walk.end_) {
    const auto channel = walk.channels_.find(*walk.next_);
    ++walk.next_;
    if (channel == walk.channels_.end()) continue;
    for (const ChannelMemberEntry& member : channel->second) {
      if (member.session_id == walk.session_id_ && member.generation == walk.generation_) {
        return &member;
      }
    }
  }
  return nullptr;
}

}  // namespace korvane::presence_projection

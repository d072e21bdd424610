#include "state/channels/membership/channel_join.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/registered_channel.hpp"
#include "state/channels/membership/anonymous_aliases.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/texts/channel_frames.hpp"
#include "state/channels/membership/texts/channel_motd.hpp"
#include "state/channels/membership/member_levels.hpp"
#include "state/channels/membership/registry/registered_projection.hpp"
#include "message_types.hpp"
#include "messages/channels/channel_membership.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "wire_text.hpp"

namespace korvane::channel_membership {
namespace {

using channel_notifications::ChannelNotification;

constexpr std::uint16_t kJoinListEntryType = 408;

// The display name and key a join resolves to, and whether the channel exists.
struct ResolvedJoinName {
  std::string display;
  std::string key;
  bool exists = false;
};

std::expected<ResolvedJoinName, ChannelMembershipError> resolve_join_name(const ChannelRegistryState& state,
                                                                          const std::string& decoded,
                                                                          const std::string& key,
                                                                          const JoinChannelRequest& request) {
  if (const auto found = state.channels.find(key); found != state.channels.end()) {
    return ResolvedJoinName{found->second.name, key, true};
  }
  if (!request.may_create) return ResolvedJoinName{decoded, key, false};
  std::string candidate = channel::hash_prefixed_channel_name(decoded, request.prefix_hash);
  if (!channel::is_valid_channel_name(candidate)) return std::unexpected(ChannelMembershipError::InvalidChannel);
  auto candidate_key = channel::channel_key(candidate);
  if (!candidate_key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  if (const auto found = state.channels.find(*candidate_key); found != state.channels.end()) {
    return ResolvedJoinName{found->second.name, *candidate_key, true};
  }
  // A channel a user creates never holds control bytes: the space-separated frames that name it
  // would otherwise show lines that look like server notices.
  if (std::ranges::any_of(candidate, [](char c) { return (c >= 0x01 && c <= 0x1F) || c == 0x7F; })) {
    return std::unexpected(ChannelMembershipError::InvalidChannel);
  }
  return ResolvedJoinName{std::move(candidate), std::move(*candidate_key), false};
}

bool nick_present(const std::vector<ChannelMember>& members, std::string_view nick) {
  return std::ranges::any_of(members, [&](const ChannelMember& m) { return names_equal_folded(m.nickname, nick); });
}

// Admission into an existing channel (the joined count is the session's channel count).
std::expected<void, ChannelMembershipError> admit_into_existing(const ChannelRecord& channel,
                                                                 const ChannelMember& member,
                                                                 const channel::ChannelRuntimePolicy& policy,
                                                                 std::size_t joined) {
  if (member.level < channel.min_level) return std::unexpected(ChannelMembershipError::PermissionDenied);
  if (member.level <= kUserLevel && channel.bans.bans_user(member.nickname, member.address)) {
    return std::unexpected(ChannelMembershipError::PermissionDenied);
  }
  if (is_channel_operator(channel, member.nickname, member.level)) return {};
  std::uint64_t limit = channel.member_limit;
  if (channel.anonymous) limit = std::min<std::uint64_t>(limit, policy.anonymous_user_cap);
  if (!nick_present(channel.members, member.nickname) && !member.limit_exempt) {
    auto total = channel_population(channel);
    if (!total) return std::unexpected(total.error());
    if (*total >= limit) return std::unexpected(ChannelMembershipError::ChannelFull);
  }
  if (joined >= policy.max_channels_per_user) return std::unexpected(ChannelMembershipError::TooManyChannels);
  return {};
}

std::expected<void, ChannelMembershipError> admit_creation(const ChannelRegistryState& state,
                                                            const ChannelMember& member,
                                                            const channel::ChannelRuntimePolicy& policy,
                                                            bool may_create, std::size_t joined) {
  if (!may_create) return std::unexpected(ChannelMembershipError::DynamicCreateDenied);
  if (member.level < kModeratorLevel && !policy.allow_dynamic_create) {
    return std::unexpected(ChannelMembershipError::DynamicCreateDenied);
  }
  if (state.channels.size() >= policy.max_channels_total) {
    return std::unexpected(ChannelMembershipError::TooManyChannels);
  }
  if (member.level < kModeratorLevel && joined >= policy.max_channels_per_user) {
    return std::unexpected(ChannelMembershipError::TooManyChannels);
  }
  return {};
}

template <class T, class E>
std::expected<T, ChannelMembershipError> frame_or_encoding(std::expected<T, E> value) {
  if (!value) return std::unexpected(ChannelMembershipError::Encoding);
  return std::move(*value);
}

// The joiner's reply: 405, the member list (408 each, the joiner last), 409, 410, the MOTD
// lines and, when announced as operator, the operator notice.
struct JoinerView {
  const ChannelRecord* channel = nullptr;  // none for a new channel
  std::string display;
  std::string topic;
  std::string motd;
  ChannelPresenceEntry own;
  bool announced_operator = false;
};

// Only the 405 is fatal: a row, topic or notice that has no form in the joiner's encoding (a
// CP932 joiner and an emoji in a member's nick or the topic) is left out and counted, so one
// foreign text never locks a whole encoding out of a channel.
struct JoinerFrames {
  std::vector<protocol::Bytes> frames;
  std::size_t member_rows_end = 0;
  std::uint64_t skipped = 0;
};

std::expected<JoinerFrames, ChannelMembershipError> build_joiner_frames(
    const ChannelRegistry& registry, const JoinerView& view, const ChannelMember& joiner,
    const std::map<SessionHandle, std::string>& display_names, std::string_view server_alias) {
  const std::size_t limit = registry.payload_limit;
  const bool utf8 = joiner.utf8;
  const auto channel_bytes = protocol::encode_client_text_owned(view.display, utf8);
  if (!channel_bytes) return std::unexpected(ChannelMembershipError::Encoding);
  JoinerFrames out;
  auto& frames = out.frames;
  const auto keep = [&out](auto built) {
    if (built) {
      out.frames.push_back(std::move(*built));
    } else if (out.skipped < UINT64_MAX) {
      ++out.skipped;
    }
  };
  auto ack = frame_or_encoding(protocol::encode_channel_name_message(protocol::kChannelJoinAckType, *channel_bytes, limit));
  if (!ack) return std::unexpected(ack.error());
  frames.push_back(std::move(*ack));
  if (view.channel != nullptr) {
    // Folded nicks already listed: a set, so that a large channel is listed in linear time.
    ChannelKeySet listed = new_channel_key_set();
    listed.reserve(view.channel->members.size());
    const std::string joiner_folded = encoding::lowercase_chars(joiner.nickname);
    for (const auto& member : view.channel->members) {
      std::string folded = encoding::lowercase_chars(member.nickname);
      if (folded == joiner_folded) continue;
      if (!listed.insert(std::move(folded)).second) continue;
      if (joiner.level < kModeratorLevel && member.cloaked) continue;
      const auto shown = display_names.find(member.session);
      const ChannelPresenceEntry entry{shown != display_names.end() ? shown->second : member.nickname,
                                       view.channel->anonymous ? 0 : member.share_count, member.cloaked,
                                       member.link_speed};
      keep(build_channel_member_frame(kJoinListEntryType, view.display, entry, utf8, limit));
    }
  }
  out.member_rows_end = frames.size();
  keep(build_channel_member_frame(kJoinListEntryType, view.display, view.own, utf8, limit));
  keep(protocol::encode_channel_name_message(protocol::kChannelJoinListEndType, *channel_bytes, limit));
  const auto topic_bytes = protocol::encode_client_text_owned(view.topic, utf8);
  if (topic_bytes) {
    keep(protocol::encode_channel_topic(*channel_bytes, *topic_bytes, limit));
  } else {
    keep(std::optional<protocol::Bytes>{});
  }
  for (auto& line : build_channel_motd_frames(view.display, view.motd, utf8, limit)) frames.push_back(std::move(line));
  if (view.announced_operator) {
    keep(build_server_chanop_frame(registry.protocol_locale, view.display, server_alias, std::nullopt, utf8, limit));
  }
  return out;
}

// The members' notices: 406 and, when the joiner is announced as operator, the operator notice
// to members who are channel operators; a cloaked joiner is shown to members below Moderator
// only through that notice. Every frame is the same for members of one encoding, so each is
// built once per encoding and shared. A member whose frames cannot be encoded is skipped and
// counted.
struct MemberNotices {
  std::vector<ChannelNotification> notices;
  std::uint64_t skipped = 0;
};

MemberNotices build_member_notices(const ChannelRegistry& registry, const ChannelRecord& channel,
                                   const JoinerView& view, std::string_view server_alias) {
  using Built = std::expected<protocol::Bytes, ChannelMembershipError>;
  std::array<std::optional<Built>, 2> joined_frames;
  std::array<std::optional<Built>, 2> operator_frames;
  const auto joined_for = [&](bool utf8) -> const Built& {
    auto& slot = joined_frames[utf8 ? 1 : 0];
    if (!slot) {
      slot = build_channel_member_frame(protocol::kChannelMemberJoinedType, view.display, view.own, utf8,
                                        registry.payload_limit);
    }
    return *slot;
  };
  const auto operator_for = [&](bool utf8) -> const Built& {
    auto& slot = operator_frames[utf8 ? 1 : 0];
    if (!slot) {
      slot = build_server_chanop_frame(registry.protocol_locale, view.display, server_alias,
                                       std::string_view(view.own.nick), utf8, registry.payload_limit);
    }
    return *slot;
  };
  MemberNotices out;
  for (const auto& member : channel.members) {
    const bool member_operator = is_channel_operator(channel, member.nickname, member.level);
    ChannelNotification notification{{}, member.session, member.egress};
    bool skipped = false;
    if (!view.own.cloaked || member.level >= kModeratorLevel) {
      const Built& joined = joined_for(member.utf8);
      if (joined) {
        notification.frames.push_back(*joined);
      } else {
        skipped = true;
      }
    }
    if (!skipped && view.announced_operator && member_operator) {
      const Built& notice = operator_for(member.utf8);
      if (notice) {
        notification.frames.push_back(*notice);
      } else {
        skipped = true;
      }
    }
    if (skipped) {
      if (out.skipped < UINT64_MAX) ++out.skipped;
      continue;
    }
    if (!notification.frames.empty()) out.notices.push_back(std::move(notification));
  }
  return out;
}

std::expected<MembershipOutcome, ChannelMembershipError> join_locked(const ChannelRegistry& registry,
                                                                     ChannelRegistryState& state,
                                                                     const channel::RegisteredChannelList* registered,
                                                                     const channel::ChannelRuntimePolicy& policy,
                                                                     JoinChannelRequest& request,
                                                                     const std::string& decoded, const std::string& key) {
  if (registered != nullptr) {
    if (auto synced = project_registered_channels(state, *registered, registry.protocol_locale); !synced) {
      return std::unexpected(synced.error());
    }
  }
  auto resolved = resolve_join_name(state, decoded, key, request);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->display == "#") return std::unexpected(ChannelMembershipError::InvalidChannel);
  ChannelMember& member = request.member;
  const auto index = state.session_channels.find(member.session);
  if (index == state.session_channels.end()) return std::unexpected(ChannelMembershipError::StaleSession);
  if (index->second.contains(resolved->key)) return MembershipOutcome{};
  const std::size_t joined = index->second.size();

  const bool leech_identity = registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
  JoinerView view;
  view.display = resolved->display;
  std::map<SessionHandle, std::string> display_names;
  bool already_present = false;
  ChannelRecord* existing = nullptr;
  if (resolved->exists) {
    existing = &state.channels.find(resolved->key)->second;
    if (auto admitted = admit_into_existing(*existing, member, policy, joined); !admitted) {
      return std::unexpected(admitted.error());
    }
    already_present = nick_present(existing->members, member.nickname);
    assign_member_number(*existing, member.session, member.nickname);
    for (const auto& other : existing->members) {
      display_names.emplace(other.session, member_display_nick(*existing, other, leech_identity));
    }
    const bool counts_as_operator = is_channel_operator(*existing, member.nickname, member.level);
    view.channel = existing;
    view.topic = existing->topic;
    view.motd = existing->motd;
    view.own = ChannelPresenceEntry{member_display_nick(*existing, member, leech_identity),
                                    existing->anonymous ? 0 : member.share_count, member.cloaked, member.link_speed};
    view.announced_operator =
        counts_as_operator && (member.level < kModeratorLevel || request.announce_staff_operators);
  } else {
    if (auto admitted = admit_creation(state, member, policy, request.may_create, joined); !admitted) {
      return std::unexpected(admitted.error());
    }
    view.topic = protocol_text::render_protocol_text(protocol_text::Key::DYNAMIC_CHANNEL_TOPIC,
                                                     registry.protocol_locale, {{"channel_name", view.display}});
    view.motd = channel::render_default_channel_motd(registry.protocol_locale, view.display);
    view.own = ChannelPresenceEntry{member.nickname, member.share_count, member.cloaked, member.link_speed};
    view.announced_operator = member.level >= kModeratorLevel && request.announce_staff_operators;
  }

  MembershipOutcome outcome;
  if (existing != nullptr && !already_present) {
    auto told = build_member_notices(registry, *existing, view, request.server_alias);
    outcome.notices = std::move(told.notices);
    outcome.skipped = told.skipped;
  }
  auto frames = build_joiner_frames(registry, view, member, display_names, request.server_alias);
  if (!frames) return std::unexpected(frames.error());
  outcome.skipped = outcome.skipped > UINT64_MAX - frames->skipped ? UINT64_MAX : outcome.skipped + frames->skipped;
  outcome.created = existing == nullptr;
  if (existing == nullptr) {
    if (state.next_serial == UINT64_MAX) return std::unexpected(ChannelMembershipError::Storage);
    ChannelRecord created = new_dynamic_channel(view.display, state.next_serial++);
    created.topic = view.topic;
    created.motd = view.motd;
    existing = &state.channels.emplace(resolved->key, std::move(created)).first->second;
  }
  if (!already_present) log_channel_event_now(registry, view.display, view.own.nick, ChannelLogEventKind::Joined);
  outcome.level = member.level;
  outcome.frames = std::move(frames->frames);
  outcome.member_rows_end = frames->member_rows_end;
  outcome.channel = view.display;
  outcome.changed = true;
  outcome.sole_session = !already_present;
  existing->members.push_back(std::move(member));
  existing->member_addresses.reset();
  index->second.insert(resolved->key);
  ++state.revision;
  return outcome;
}

}  // namespace

std::expected<MembershipOutcome, ChannelMembershipError> join_channel(const ChannelRegistry& registry,
                                                                      const channel::RegisteredChannelList* registered,
                                                                      const channel::ChannelRuntimePolicy& policy,
                                                                      JoinChannelRequest request) {
  const auto decoded = protocol::decode_wire_text(request.name, request.member.utf8);
  if (!decoded || !channel::is_valid_channel_name(*decoded)) {
    return std::unexpected(ChannelMembershipError::InvalidChannel);
  }
  const auto key = channel::channel_key(*decoded);
  if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  auto joined = registry.state->with([&](ChannelRegistryState& state) {
    return join_locked(registry, state, registered, policy, request, *decoded, *key);
  });
  if (!joined) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*joined);
}

}  // namespace korvane::channel_membership

namespace korvane::channel_membership {

std::expected<MembershipOutcome, ChannelMembershipError> join_channel_with_state(
    const ChannelRegistry& registry, const channel::LoadedChannelState& loaded, JoinChannelRequest request) {
  return join_channel(registry, loaded.channels.get(), loaded.policy, std::move(request));
}

}  // namespace korvane::channel_membership

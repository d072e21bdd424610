#include "state/channels/membership/shared_channel_lookups.hpp"

#include <utility>

#include "state/channels/store/channel_name.hpp"

namespace korvane::channel_membership {
namespace {

constexpr std::uint8_t kConsoleLevel = 5;

bool excluded_from_sharing(const ChannelRecord& record) { return record.is_private || record.anonymous; }

}  // namespace

std::expected<std::optional<SharedChannelName>, ChannelMembershipError> find_channel_by_name(
    const ChannelRegistry& registry, std::string_view channel) {
  auto key = channel::channel_key(channel);
  if (!key) return std::optional<SharedChannelName>{};
  auto found = registry.state->with([&](ChannelRegistryState& state) -> std::optional<SharedChannelName> {
    const auto at = state.channels.find(*key);
    if (at == state.channels.end() || excluded_from_sharing(at->second)) return std::nullopt;
    return SharedChannelName{*key, at->second.name};
  });
  if (!found) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*found);
}

std::expected<std::vector<SharedChannelView>, ChannelMembershipError> list_shared_channels(
    const ChannelRegistry& registry) {
  auto listed = registry.state->with([](ChannelRegistryState& state) {
    std::vector<SharedChannelView> views;
    for (const auto& [key, record] : state.channels) {
      if (!excluded_from_sharing(record)) views.push_back(SharedChannelView{key, record.name, record.topic, {}});
    }
    return views;
  });
  if (!listed) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*listed);
}

std::expected<std::optional<SharedChannelView>, ChannelMembershipError> snapshot_channel_for_guild(
    const ChannelRegistry& registry, std::string_view channel) {
  auto key = channel::channel_key(channel);
  if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  auto copied = registry.state->with([&](ChannelRegistryState& state) -> std::optional<SharedChannelView> {
    const auto at = state.channels.find(*key);
    if (at == state.channels.end()) return std::nullopt;
    const ChannelRecord& record = at->second;
    SharedChannelView view{*key, record.name, record.topic, {}};
    for (const auto& member : record.members) {
      if (member.level >= kConsoleLevel) continue;
      view.members.push_back({member.nickname, record.anonymous ? 0 : member.share_count, member.link_speed});
    }
    return view;
  });
  if (!copied) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*copied);
}

}  // namespace korvane::channel_membership

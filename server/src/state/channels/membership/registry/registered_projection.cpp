#include "state/channels/membership/registry/registered_projection.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "state/channels/store/channel_name.hpp"
#include "state/channels/membership/anonymous_aliases.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::channel_membership {
namespace {

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

std::uint64_t mode_of(const channel::RegisteredChannel& entry) {
  std::uint64_t mode = kModeRegistered;
  if (entry.is_private) mode |= kModePrivate;
  if (entry.is_moderated) mode |= kModeModerated;
  if (entry.is_topic_changeable) mode |= kModeTopic;
  return mode;
}

void write_registered_fields(ChannelRecord& record, const channel::RegisteredChannel& entry,
                             protocol_text::ProtocolLocale locale) {
  record.name = entry.name;
  record.topic = entry.topic;
  record.motd = entry.motd;
  record.min_level = entry.min_level;
  record.member_limit = entry.member_limit;
  record.is_private = entry.is_private;
  record.operators = entry.operators;
  record.voices = entry.voices;
  record.mode = mode_of(entry);
  record.locally_registered = true;
  record.registered = true;
  record.anonymous_label = blank(entry.anonymous_label)
                               ? std::string(protocol_text::lookup_protocol_text(
                                     protocol_text::Key::ANONYMOUS_LABEL, locale))
                               : entry.anonymous_label;
  if (record.anonymous && !entry.is_anonymous) {
    record.anonymous = false;
    record.anonymous_numbers = new_anonymous_number_set();
    record.session_aliases.clear();
    record.name_aliases.clear();
  } else if (!record.anonymous && entry.is_anonymous) {
    record.anonymous = true;
    for (const auto& member : record.members) assign_member_number(record, member.session, member.nickname);
  }
}

bool unoccupied(const ChannelRecord& record) {
  return record.members.empty() &&
         std::all_of(record.linked_member_counts.begin(), record.linked_member_counts.end(),
                     [](const auto& entry) { return entry.second == 0; });
}

}  // namespace

std::expected<void, ChannelMembershipError> project_registered_channels(
    ChannelRegistryState& state, const channel::RegisteredChannelList& list,
    protocol_text::ProtocolLocale locale) {
  if (list.revision < state.synced_store_revision) return {};
  std::vector<std::string> keys;
  keys.reserve(list.channels.size());
  for (const auto& entry : list.channels) {
    auto key = channel::channel_key(entry.name);
    if (!key) return std::unexpected(ChannelMembershipError::Encoding);
    keys.push_back(std::move(*key));
  }
  for (std::size_t i = 0; i < list.channels.size(); ++i) {
    auto found = state.channels.find(keys[i]);
    if (found == state.channels.end()) {
      if (state.next_serial == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(ChannelMembershipError::Storage);
      }
      const std::uint64_t serial = state.next_serial++;
      found = state.channels.emplace(keys[i], new_dynamic_channel(list.channels[i].name, serial)).first;
    }
    write_registered_fields(found->second, list.channels[i], locale);
  }
  const std::set<std::string_view> listed(keys.begin(), keys.end());
  for (auto it = state.channels.begin(); it != state.channels.end();) {
    if (it->second.registered && !listed.contains(it->first) && unoccupied(it->second)) {
      it = state.channels.erase(it);
    } else {
      ++it;
    }
  }
  state.synced_store_revision = list.revision;
  return {};
}

std::expected<void, ChannelMembershipError> apply_registered_channels(
    const ChannelRegistry& registry, const channel::RegisteredChannelList& list) {
  auto applied = registry.state->with([&](ChannelRegistryState& state) {
    auto projected = project_registered_channels(state, list, registry.protocol_locale);
    if (projected) ++state.revision;
    return projected;
  });
  if (!applied) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return *applied;
}

}  // namespace korvane::channel_membership

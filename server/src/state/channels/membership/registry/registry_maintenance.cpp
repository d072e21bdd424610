#include "state/channels/membership/registry/registry_maintenance.hpp"

#include <vector>

#include "state/channels/store/channel_name.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "wire_text.hpp"

namespace korvane::channel_membership {
namespace {

constexpr std::size_t kMinTextBytes = 3;

}  // namespace

std::expected<void, ChannelMembershipError> register_session_channel_index(const ChannelRegistry& registry,
                                                                           const SessionHandle& session) {
  auto done = registry.state->with([&](ChannelRegistryState& state) {
    if (!state.session_channels.contains(session)) state.session_channels.emplace(session, new_channel_key_set());
  });
  if (!done) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return {};
}

bool note_server_join_refusal(const ChannelRegistry& registry, const SessionHandle& session, std::string_view channel,
                              ChannelMembershipError reason) {
  auto news = registry.state->with([&](ChannelRegistryState& state) {
    if (!state.session_channels.contains(session)) return true;
    auto& told = state.told_join_refusals[session];
    const auto at = told.find(channel);
    if (at != told.end() && at->second == reason) return false;
    told.insert_or_assign(std::string(channel), reason);
    return true;
  });
  return news.value_or(true);
}

void forget_server_join_refusal(const ChannelRegistry& registry, const SessionHandle& session,
                                std::string_view channel) {
  (void)registry.state->with([&](ChannelRegistryState& state) {
    const auto told = state.told_join_refusals.find(session);
    if (told == state.told_join_refusals.end()) return;
    if (const auto at = told->second.find(channel); at != told->second.end()) told->second.erase(at);
    if (told->second.empty()) state.told_join_refusals.erase(told);
  });
}

std::expected<void, ChannelMembershipError> set_member_share_count(const ChannelRegistry& registry,
                                                                   const SessionHandle& session,
                                                                   std::uint64_t share_count) {
  auto done = registry.state->with([&](ChannelRegistryState& state) {
    const auto keys = state.session_channels.find(session);
    if (keys == state.session_channels.end()) return;
    for (const auto& key : keys->second) {
      const auto record = state.channels.find(key);
      if (record == state.channels.end()) continue;
      for (auto& member : record->second.members) {
        if (member.session == session) member.share_count = share_count;
      }
    }
  });
  if (!done) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return {};
}

std::expected<CheckedChannelText, ChannelEmoteError> check_channel_emote(const ChannelRegistry& registry,
                                                                         const SessionHandle& session,
                                                                         const ChannelEmoteRequest& request) {
  if (request.refused) return std::unexpected(ChannelTextError::Refused);
  const auto name = protocol::decode_wire_text(request.channel, request.utf8);
  if (!name) return std::unexpected(ChannelTextError::Invalid);
  auto key = channel::channel_key(*name);
  if (!key) return std::unexpected(ChannelTextError::Invalid);
  const auto text = protocol::decode_wire_text(request.text, request.utf8);
  if (!text || !protocol::decode_wire_text(request.payload, request.utf8)) {
    return std::unexpected(ChannelTextError::Undecodable);
  }
  if (text->size() < kMinTextBytes) return std::unexpected(ChannelTextError::Invalid);
  auto cut = fit_text_to_wire_budget(*text, request.utf8, request.byte_limit);
  if (!cut) return std::unexpected(cut.error());
  auto display = registry.state->with([&](ChannelRegistryState& state) -> std::optional<std::string> {
    const auto record = state.channels.find(*key);
    if (record == state.channels.end()) return std::nullopt;
    for (const auto& member : record->second.members) {
      if (member.session == session) return record->second.name;
    }
    return std::nullopt;
  });
  if (!display) return std::unexpected(ChannelMembershipError::LockPoisoned);
  if (!*display || !passes_rtf_check(request.text, request.utf8, request.rtf_allowed)) {
    return std::unexpected(ChannelTextError::Invalid);
  }
  return CheckedChannelText{std::move(*key), std::move(**display), std::move(*cut)};
}

std::expected<bool, ChannelMembershipError> drop_unused_channel(const ChannelRegistry& registry,
                                                                std::string_view channel) {
  const auto key = channel::channel_key(channel);
  if (!key) return false;
  auto removed = registry.state->with([&](ChannelRegistryState& state) {
    const auto record = state.channels.find(*key);
    if (record == state.channels.end() || !record->second.members.empty() || record->second.registered) return false;
    state.channels.erase(record);
    ++state.revision;
    return true;
  });
  if (!removed) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return *removed;
}

std::expected<void, ChannelMembershipError> forget_linked_server_channels(const ChannelRegistry& registry,
                                                                          std::uint64_t link_id) {
  auto done = registry.state->with([&](ChannelRegistryState& state) {
    std::vector<std::string> touched;
    for (auto& [key, record] : state.channels) {
      if (record.linked_member_counts.erase(link_id) != 0) touched.push_back(key);
    }
    for (const auto& key : touched) {
      const auto record = state.channels.find(key);
      const ChannelRecord& channel = record->second;
      if (!channel.members.empty() || channel.registered) continue;
      bool counts_left = false;
      for (const auto& [link, count] : channel.linked_member_counts) counts_left = counts_left || count != 0;
      if (!counts_left) state.channels.erase(record);
    }
    if (!touched.empty()) ++state.revision;
  });
  if (!done) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return {};
}

}  // namespace korvane::channel_membership
